// What a launcher with a key built in takes: the signature of the
// manifest's exact bytes, its serial against the one taken before, and the
// digests it gives.
#include <gtest/gtest.h>

#include <limits>

#include "TempDir.h"
#include "launcher/Ed25519.h"
#include "launcher/Sha256.h"
#include "launcher/SignedUpdates.h"

using launcher::Base64Encode;
using launcher::Ed25519PrivateKey;
using launcher::SignedUpdates;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Tests the checks a launcher built with a public update key applies to a downloaded manifest:
// CheckManifest verifies a detached Ed25519 signature over the file's exact bytes, then compares
// its serial with the one accepted before, reporting the serial it took. Other tests cover
// per-file digest lookup and checking, and how the accepted serial is read back and recorded
// beside the manifest's version. The fixture makes a fresh key pair per test, builds the checker
// from the base64 public key, and writes each manifest under test to one file in a temporary
// folder before checking it.
const std::string kRelease = "[download]\ncrm=http://upd/files/crm.zip\n[execute]\ncrm=crm/start.sh\n";

// Members initialise in declaration order, so key exists before signing is built from its public
// key, and dir exists before manifest names a path inside it.
struct SignedUpdatesTest : ::testing::Test {
    TempDir dir;
    const Ed25519PrivateKey key = Ed25519PrivateKey::Generate();
    const SignedUpdates signing{Base64Encode(key.PublicKey())};
    const std::string manifest = dir / "download.ini";

    // A signature file as a server would serve it: base64 of the raw signature and a line end; the
    // by overload lets a case sign with a key the checker does not hold.
    std::string Signature(const std::string& bytes, const Ed25519PrivateKey& by) const {
        return Base64Encode(by.Sign(bytes)) + "\n";
    }
    std::string Signature(const std::string& bytes) const { return Signature(bytes, key); }
    // The reason the manifest bytes with signature are refused, "" when taken.
    std::string Check(const std::string& bytes, const std::string& signature, std::uint64_t accepted = 0,
                      std::uint64_t* serial = nullptr) {
        WriteFile(manifest, bytes);
        // taken starts at a value no case expects, so a taken case that finds its expected serial
        // shows CheckManifest really wrote it.
        std::uint64_t taken = 12345;
        std::string problem = signing.CheckManifest(manifest, signature, accepted, taken);
        if (serial)
            *serial = taken;
        return problem;
    }
};

// The checker accepts blanks and line ends around the signature; any other change to the text, or
// a well-formed signature of other bytes or by another key, is refused. Refusals are matched by a
// part of the message, so the rest of it may carry detail.
TEST_F(SignedUpdatesTest, TheSignatureMustBeOfTheseBytesByThisKey) {
    const std::string good = Signature(kRelease);
    // bare is the signature with no line end; good is bare followed by one.
    const std::string bare = Base64Encode(key.Sign(kRelease));
    struct Case {
        const char* what;
        std::string bytes, signature;
        std::string refusal;  // a part of the reason; "" when taken
    } cases[] = {
        {"a good signature", kRelease, good, ""},
        {"without a line end", kRelease, bare, ""},
        {"with blanks and CR LF around it", kRelease, "  " + bare + " \r\n\r\n", ""},
        {"a manifest edited after signing", kRelease + "[execute]\nx=evil.sh\n", good, "does not match"},
        {"one byte changed", "[download]\ncrm=http://upd/files/crm.zIp\n[execute]\ncrm=crm/start.sh\n", good,
         "does not match"},
        {"a UTF-8 byte-order mark added", "\xef\xbb\xbf" + kRelease, good, "does not match"},
        {"the signature of another manifest", kRelease, Signature("[download]\n"), "does not match"},
        {"a signature by another key", kRelease, Signature(kRelease, Ed25519PrivateKey::Generate()),
         "does not match"},
        {"a truncated signature", kRelease, bare.substr(0, 84), "no base64 Ed25519 signature"},
        {"a signature cut at a multiple of four", kRelease, bare.substr(0, 80), "no base64 Ed25519 signature"},
        {"a longer signature", kRelease, Base64Encode(key.Sign(kRelease) + "xyz"), "no base64 Ed25519 signature"},
        {"a line break inside", kRelease, bare.substr(0, 44) + "\n" + bare.substr(44), "no base64 Ed25519 signature"},
        {"garbage", kRelease, "<html>404 Not Found</html>\n", "no base64 Ed25519 signature"},
        {"an empty signature file", kRelease, "", "no base64 Ed25519 signature"},
        {"binary bytes", kRelease, key.Sign(kRelease), "no base64 Ed25519 signature"},
    };
    // accepted stays 0 here, so the serial check passes and only the signature can cause a
    // refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problem = Check(c.bytes, c.signature);
        if (c.refusal.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
    }
}

// The serial is read from a [manifest] section, with no regard to letter case in section or key
// names; an absent serial counts as 0, the first serial key and the first such section win, and a
// serial elsewhere is ignored. A serial equal to the accepted one is taken, so checking the same
// release again passes. Blanks and leading zeros are allowed, but signs, hex, exponents, trailing
// letters, an empty value or anything past the 64-bit maximum are refused.
TEST_F(SignedUpdatesTest, AnOlderSerialIsRefusedAndAMalformedOneToo) {
    const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
    struct Case {
        std::string section;  // what follows kRelease
        std::uint64_t accepted;
        std::string refusal;  // a part of the reason; "" when taken
        // Only checked when refusal is empty; a refused case leaves it unread.
        std::uint64_t serial;  // when taken
    } cases[] = {
        {"", 0, "", 0},
        {"[manifest]\nserial=7\n", 0, "", 7},
        {"[manifest]\nserial=7\n", 7, "", 7},
        {"[manifest]\nserial=7\n", 8, "serial 7 is older than serial 8", 0},
        {"", 1, "serial 0 is older than serial 1", 0},
        {"[manifest]\nserial= 0009 \n", 0, "", 9},
        {"[Manifest]\nSERIAL=5\n", 0, "", 5},
        {"[manifest]\nserial=3\nserial=9\n", 3, "", 3},
        {"[manifest]\nserial=9\n[manifest]\nserial=1\n", 9, "", 9},
        {"[sha256]\nserial=9\n", 1, "serial 0 is older", 0},
        {"[manifest]\nserial=" + max + "\n", 5, "", std::numeric_limits<std::uint64_t>::max()},
        {"[manifest]\nserial=18446744073709551616\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=99999999999999999999999999\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=-1\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=+5\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=5abc\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=0x10\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=1e3\n", 0, "is not a whole number", 0},
        {"[manifest]\nserial=\n", 0, "is not a whole number", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + " after " + std::to_string(c.accepted));
        const std::string bytes = kRelease + c.section;
        std::uint64_t serial = 0;
        // Each case signs its own bytes, so only the serial can be at fault.
        const std::string problem = Check(bytes, Signature(bytes), c.accepted, &serial);
        if (c.refusal.empty()) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(serial, c.serial);
        } else {
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
        }
    }
}

TEST_F(SignedUpdatesTest, AHugeManifestOrABadKeyIsRefusedBeforeAnythingIsRead) {
    // A correctly signed manifest more than kMaxManifestSize bytes long, so only its size can be
    // refused.
    const std::string huge = kRelease + "; " + std::string(launcher::kMaxManifestSize, 'x') + "\n";
    EXPECT_NE(Check(huge, Signature(huge)).find("larger than"), std::string::npos);
    std::uint64_t serial = 0;
    // 'abc' and 'AAAA' are too short for an Ed25519 public key, and the third encodes 31 bytes,
    // one short of the 32 such a key needs.
    for (const std::string& badKey : {std::string("abc"), std::string("AAAA"), Base64Encode(std::string(31, 'k'))}) {
        WriteFile(manifest, kRelease);
        EXPECT_NE(SignedUpdates(badKey).CheckManifest(manifest, Signature(kRelease), 0, serial).find("update key"),
                  std::string::npos)
            << badKey;
    }
    EXPECT_NE(signing.CheckManifest(dir / "missing.ini", Signature(kRelease), 0, serial).find("cannot read"),
              std::string::npos);
    // An empty key makes signatures optional; any key given makes them required.
    EXPECT_FALSE(SignedUpdates("").Required());
    EXPECT_TRUE(signing.Required());
}

// ManifestDigest looks up keys of the [sha256] section as case-insensitively as the manifest's
// other keys and returns lower-case hex; only the first key of a name and the first section of
// that name count, and a value that is not exactly 64 hex digits gives an empty result.
TEST_F(SignedUpdatesTest, DigestsAreLookedUpLikeEveryKeyOfTheManifest) {
    const std::string upper(64, 'A'), lower(64, 'a'), other(64, 'b');
    WriteFile(manifest, "[download]\ncrm=u1\nDoc=u2\nnotes=u3\nshort=u4\n"
                        "[sha256]\nCRM=" + upper + "\ndoc=" + lower + "\ndoc=" + other +
                        "\nnotes=" + std::string(63, 'a') + "g\nshort=" + std::string(63, 'a') + "\n"
                        "[sha256]\nmore=" + lower + "\n");
    struct Case {
        const char* key;
        std::string digest;
    } cases[] = {
        {"crm", lower},       // another letter case, and upper-case hex
        {"Doc", lower},       // the first of two
        {"notes", ""},        // not hex
        {"short", ""},        // 63 digits
        {"more", ""},         // in a second section of that name
        {"missing", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::ManifestDigest(manifest, c.key), c.digest) << c.key;
}

// An empty result means the file matches; a mismatch message names both the digest the file has
// and the one it was expected to have.
TEST_F(SignedUpdatesTest, AFileIsTakenOnlyWithItsDigest) {
    WriteFile(dir / "notes.txt", "first notes\n");
    const std::string digest = launcher::Sha256Hex("first notes\n");
    EXPECT_EQ(launcher::FileDigestProblem(dir / "notes.txt", digest), "");
    const std::string problem = launcher::FileDigestProblem(dir / "notes.txt", launcher::Sha256Hex("other"));
    EXPECT_NE(problem.find(digest), std::string::npos) << problem;
    EXPECT_NE(problem.find(launcher::Sha256Hex("other")), std::string::npos) << problem;
}

// AcceptedSerial gives 0 when no file or no readable serial is there; RecordAcceptedSerial appends
// a [manifest] section after the version section, leaving the version line as it was.
TEST_F(SignedUpdatesTest, TheSerialTakenIsKeptBesideTheManifestsVersion) {
    const std::string versionFile = dir / "Curr_download_Version.ini";
    EXPECT_EQ(launcher::AcceptedSerial(versionFile), 0u) << "no record yet";
    WriteFile(versionFile, "[version]\nver=Last-Modified: x\n");
    launcher::RecordAcceptedSerial(versionFile, 42);
    EXPECT_EQ(launcher::AcceptedSerial(versionFile), 42u);
    EXPECT_EQ(ReadFile(versionFile), "[version]\nver=Last-Modified: x\n[manifest]\nserial=42\n");
    WriteFile(versionFile, "[manifest]\nserial=forty-two\n");
    EXPECT_EQ(launcher::AcceptedSerial(versionFile), 0u) << "an unreadable record counts as none";
}

}  // namespace
