// SHA-256 digests of bytes and of files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "TempDir.h"
#include "launcher/Sha256.h"

using launcher::Sha256Hex;
using launcher::Sha256HexOfFile;
using testsupport::TempDir;

namespace {

TEST(Sha256Test, KnownDigests) {
    // FIPS 180-2's examples.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, AFileIsDigestedWholeAcrossItsBlocks) {
    TempDir dir;
    // The sizes are empty, 65536 bytes, and three times that plus 17. Each file's digest is
    // compared with the in-memory digest of the same bytes.
    for (const std::size_t size : {std::size_t(0), std::size_t(65536), std::size_t(65536 * 3 + 17)}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 256);
        testsupport::WriteFile(dir / "file", bytes);
        EXPECT_EQ(Sha256HexOfFile(dir / "file"), Sha256Hex(bytes)) << size;
    }
    // A missing path and a folder both throw runtime_error instead of returning a digest.
    EXPECT_THROW(Sha256HexOfFile(dir / "missing"), std::runtime_error);
    EXPECT_THROW(Sha256HexOfFile(dir.str()), std::runtime_error) << "a folder is no file";
}

}  // namespace
