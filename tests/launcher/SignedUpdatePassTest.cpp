// The update pass of a launcher with a key built in, against a fake update
// server that can change what it serves between two requests of a run:
// a release is taken only when it is signed, and nothing of one that is not
// reaches the work folder.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <map>

#include "FakeUpdateServer.h"
#include "LauncherTestSupport.h"
#include "TempDir.h"
#include "launcher/Ed25519.h"
#include "launcher/Sha256.h"

using namespace launchertest;
using launcher::Base64Encode;
using launcher::Ed25519PrivateKey;
using launcher::Sha256Hex;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

namespace {

const std::string kManifestPath = "/korvane-tessup/apps/update/download.ini";
const std::string kSignaturePath = kManifestPath + ".sig";
const std::string kDate1 = "Tue, 15 Nov 1994 12:45:26 GMT";
const std::string kDate2 = "Wed, 16 Nov 1994 08:00:00 GMT";
// This is the prefix of the message the user sees; the name of the refused file follows it.
const std::string kNotSigned = "The update is not signed correctly : ";

struct SignedUpdatePassTest : ::testing::Test {
    TempDir data;
    FakeUpdateServer server;
    ScopedEnv xdg{"XDG_DATA_HOME", data.str()};
    ScopedEnv host{"KORVANE_UPDATE_HOST", server.Host()};
    std::string work = data / "Korvane Tessup";
    // The private key is read from a PEM file. Each run is given its public key in base64 as the
    // key it must check against.
    const Ed25519PrivateKey key = Ed25519PrivateKey::FromPem(ReadFile(KT_TEST_SIGNING_KEY));
    const std::string notes = "first notes\n";
    const std::string zip = MakeZip({{"crm/start.sh", "#!/bin/sh\n"}});

    // A release of notes.txt and crm.zip with the given bodies' digests.
    std::string Release(int serial, const std::string& notesBody, const std::string& zipBody) const {
        // The keys in [sha256] match the keys in [download]. The serial goes into [manifest],
        // where the launcher compares it with the installed one, as the replay case shows.
        return "[download]\nnotes=" + server.Url("/notes.txt") + "\ncrm=" + server.Url("/crm.zip") +
               "\n[execute]\ncrm=crm/start.sh\n[sha256]\nnotes=" + Sha256Hex(notesBody) +
               "\ncrm=" + Sha256Hex(zipBody) + "\n[manifest]\nserial=" + std::to_string(serial) + "\n";
    }
    // Signs the exact manifest bytes; the signature is written as base64 with a trailing newline.
    std::string Signature(const std::string& manifest) const { return Base64Encode(key.Sign(manifest)) + "\n"; }
    // Serves manifest with its signature.
    void Publish(const std::string& manifest, const std::string& date) {
        // The manifest and its signature are served with the same date.
        server.Put(kManifestPath, {date, manifest});
        server.Put(kSignaturePath, {date, Signature(manifest)});
    }
    TestApplication& Run(int expectedExit) {
        // Each run gets a fresh TestApplication. It is kept alive in apps so that the reference
        // returned to the test stays usable. status stays -1 unless RunOnce sets it.
        apps.push_back(std::make_unique<TestApplication>());
        int status = -1;
        opened = RunOnce(*apps.back(), &status, Base64Encode(key.PublicKey()));
        EXPECT_EQ(status, expectedExit) << apps.back()->Output();
        return *apps.back();
    }
    // Every file of the work folder but the log, with its contents.
    std::map<std::string, std::string> WorkFolder() const {
        std::map<std::string, std::string> files;
        // Only regular files are listed, so the comparison is by file contents alone.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
            if (entry.is_regular_file() && entry.path().filename() != "launcher.log")
                files[entry.path().lexically_relative(work).string()] = ReadFile(entry.path().string());
        return files;
    }

    std::vector<std::unique_ptr<TestApplication>> apps;
    std::vector<Opened> opened;
};

TEST_F(SignedUpdatePassTest, ASignedReleaseIsTakenWithItsSignatureFetchedBeside) {
    server.Put("/notes.txt", {kDate1, notes});
    server.Put("/crm.zip", {kDate1, zip});
    Publish(Release(3, notes, zip), kDate1);
    TestApplication& app = Run(0);
    Lines log = server.Log();
    // Seven requests are expected: HEAD and GET of the manifest, GET of the signature, and GET
    // plus HEAD for each of the two files. Sorting within the two ranges makes the check
    // independent of order inside them; only the first HEAD has a fixed place.
    ASSERT_EQ(log.size(), 7u);
    std::sort(log.begin() + 1, log.begin() + 3);
    std::sort(log.begin() + 3, log.end());
    EXPECT_EQ(log, (Lines{"HEAD " + kManifestPath, "GET " + kManifestPath, "GET " + kSignaturePath, "GET /crm.zip",
                          "GET /notes.txt", "HEAD /crm.zip", "HEAD /notes.txt"}));
    EXPECT_EQ(app.messages, Lines{});
    EXPECT_EQ(ReadFile(work + "/notes.txt"), notes);
    EXPECT_TRUE(std::filesystem::exists(work + "/crm/start.sh"));
    // The version file records the manifest's Last-Modified line and the serial of the signed
    // manifest.
    EXPECT_EQ(ReadFile(work + "/Curr_download_Version.ini"),
              "[version]\nver=Last-Modified: " + kDate1 + "\n[manifest]\nserial=3\n");
    EXPECT_EQ(opened, (std::vector<Opened>{{"crm/start.sh", "", work}}));
    EXPECT_NE(app.Output().find("updates must be signed with the key " + Base64Encode(key.PublicKey())),
              std::string::npos);
    EXPECT_NE(app.Output().find("signature of " + server.Url(kManifestPath) + " verified, serial 3"),
              std::string::npos)
        << app.Output();
}

// After a good release, each of these serves one that must not be taken:
// the message says so once, the work folder stays exactly as it was, the
// old manifest's programs start, and the run ends with status 1.
TEST_F(SignedUpdatePassTest, WhatIsNotSignedCorrectlyChangesNothing) {
    const std::string release2 = Release(2, notes, zip);
    // release3 carries serial 3, above release2's serial 2. The trailing comment line gives it
    // different bytes and so a different signature.
    const std::string release3 = Release(3, notes, zip) + "; release 3\n";
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::string message;
        std::string logged;  // a part of the log line that says why
    } cases[] = {
        {"a manifest edited after signing",
         [&] { server.Put(kManifestPath, {kDate2, release2 + "[execute]\nx=evil.sh\n"}); },
         kNotSigned + "download.ini", "the signature does not match the manifest"},
        {"a manifest replaced between the signature and the manifest request",
         [&] {
             Publish(release3, kDate2);
             // When the signature is requested, the manifest is swapped for one that lists other
             // notes. A manifest fetched afterwards then no longer matches the signature that was
             // fetched.
             server.OnRequest = [&](const std::string& request) {
                 if (request == "GET " + kSignaturePath)
                     server.Put(kManifestPath, {kDate2, Release(3, "other notes\n", zip)});
             };
         },
         kNotSigned + "download.ini", "the signature does not match the manifest"},
        {"no signature", [&] {
             Publish(release3, kDate2);
             // The signature answers 404, which refuses the release.
             server.Put(kSignaturePath, {kDate2, "", 404});
         },
         kNotSigned + "download.ini", "download.ini.sig failed: 404"},
        {"a signature by another key",
         [&] {
             Publish(release3, kDate2);
             server.Put(kSignaturePath, {kDate2, Base64Encode(Ed25519PrivateKey::Generate().Sign(release3))});
         },
         kNotSigned + "download.ini", "the signature does not match the manifest"},
        {"a signature file that never ends",
         [&] {
             Publish(release3, kDate2);
             // This is 4 MiB of 'A', far beyond the 1024 bytes the log line names as the limit.
             server.Put(kSignaturePath, {kDate2, std::string(4 << 20, 'A')});
         },
         kNotSigned + "download.ini", "the signature file holds more than 1024 bytes"},
        {"a garbage signature",
         [&] {
             Publish(release3, kDate2);
             server.Put(kSignaturePath, {kDate2, "<html>Please log in</html>"});
         },
         kNotSigned + "download.ini", "no base64 Ed25519 signature"},
        {"an older release replayed", [&] { Publish(Release(1, notes, zip), kDate2); },
         kNotSigned + "download.ini", "serial 1 is older than serial 2"},
        {"a file changed on the server", [&] { server.Put("/notes.txt", {kDate2, "evil notes\n"}); },
         kNotSigned + "notes.txt", "differs from the signed manifest's " + Sha256Hex(notes)},
        {"an archive changed on the server",
         [&] { server.Put("/crm.zip", {kDate2, MakeZip({{"crm/start.sh", "#!/bin/sh\nevil\n"}})}); },
         kNotSigned + "crm.zip", "differs from the signed manifest's " + Sha256Hex(zip)},
        {"a signature that cannot be fetched",
         [&] {
             Publish(release3, kDate2);
             // This case differs from the others: the user sees a download failure instead of the
             // signature message, while the log still names the signature request.
             server.Put(kSignaturePath, {kDate2, "", 200, true});
         },
         "Unable to download file : download.ini", "download.ini.sig failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty work folder, and a first run installs release2. before is
        // the state that the refused second run must keep.
        std::filesystem::remove_all(work);
        server.OnRequest = nullptr;
        server.Put("/notes.txt", {kDate1, notes});
        server.Put("/crm.zip", {kDate1, zip});
        Publish(release2, kDate1);
        Run(0);
        const auto before = WorkFolder();
        c.serve();
        TestApplication& app = Run(1);
        // The request hook is reset right after the run so that it cannot act on the next case's
        // requests.
        server.OnRequest = nullptr;
        EXPECT_EQ(app.messages, Lines{c.message});
        EXPECT_NE(app.Output().find(c.logged), std::string::npos) << app.Output();
        EXPECT_EQ(WorkFolder(), before);
        // opened is the second run's result, so the old manifest's program still starts after a
        // refusal.
        EXPECT_EQ(opened, (std::vector<Opened>{{"crm/start.sh", "", work}}));
    }
}

// A refused release is tried again at the next start, and taken once the
// server serves it consistently.
TEST_F(SignedUpdatePassTest, ARefusedReleaseIsTakenOnceItIsSignedCorrectly) {
    server.Put("/notes.txt", {kDate1, notes});
    server.Put("/crm.zip", {kDate1, zip});
    const std::string release = Release(1, notes, zip);
    server.Put(kManifestPath, {kDate1, release});
    // The signature covers different text, so the first run refuses: no manifest, no version file,
    // and nothing opened.
    server.Put(kSignaturePath, {kDate1, Signature(release + "; another one")});
    Run(1);
    EXPECT_FALSE(std::filesystem::exists(work + "/download.ini"));
    EXPECT_FALSE(std::filesystem::exists(work + "/Curr_download_Version.ini"));
    EXPECT_EQ(opened, std::vector<Opened>{});
    Publish(release, kDate1);
    // The log is cleared so that NewLog shows only the second run's requests, among them the
    // signature fetch.
    server.ClearLog();
    Run(0);
    const Lines log = ManifestFirst(server.NewLog());
    EXPECT_NE(std::find(log.begin(), log.end(), "GET " + kSignaturePath), log.end());
    EXPECT_EQ(ReadFile(work + "/download.ini"), release);
    EXPECT_EQ(ReadFile(work + "/notes.txt"), notes);
}

// An entry without a digest is not even fetched; the others are.
TEST_F(SignedUpdatePassTest, AnEntryWithoutADigestIsNotFetched) {
    server.Put("/notes.txt", {kDate1, notes});
    server.Put("/crm.zip", {kDate1, zip});
    server.Put("/extra.txt", {kDate1, "extra"});
    // Only the first of two sections of one name counts.
    Publish(Release(1, notes, zip) + "[download]\nextra=" + server.Url("/extra.txt") + "\n", kDate1);
    EXPECT_EQ(Run(0).messages, Lines{});
    const std::string manifest = "[download]\nextra=" + server.Url("/extra.txt") + "\nnotes=" +
                                 server.Url("/notes.txt") + "\n[sha256]\nnotes=" + Sha256Hex(notes) +
                                 "\nEXTRA=" + std::string(63, '0') + "\n[manifest]\nserial=2\n";
    Publish(manifest, kDate2);
    server.ClearLog();
    TestApplication& app = Run(1);
    // The files of the release in place are asked for their versions beside
    // the manifest; of the new one, nothing without a digest is fetched.
    EXPECT_EQ(ManifestFirst(server.NewLog()), (Lines{"HEAD " + kManifestPath, "GET " + kManifestPath,
                                                     "GET " + kSignaturePath, "HEAD /crm.zip", "HEAD /extra.txt",
                                                     "HEAD /notes.txt"}));
    // Only extra.txt is named, and nothing of it is written, not even its version file.
    EXPECT_EQ(app.messages, Lines{kNotSigned + "extra.txt"});
    EXPECT_NE(app.Output().find("refused " + server.Url("/extra.txt") + ": the signed manifest gives no SHA-256"),
              std::string::npos)
        << app.Output();
    EXPECT_FALSE(std::filesystem::exists(work + "/extra.txt"));
    EXPECT_FALSE(std::filesystem::exists(work + "/Curr_extra_Version.ini"));
}

}  // namespace
