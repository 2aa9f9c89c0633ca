// The memory and file streams the decoders read and write through: one
// table of reads, writes and seeks that both must follow alike, and the
// file stream's open failures.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TempDir.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

namespace {

using platform::TSeekOrigin;

enum class Op { Write, Read, ReadBuffer, Seek };

struct Step {
    Op op;
    std::string text;          // Write: what to write; Read: what must come back
    std::int64_t offset = 0;   // Read: how many to ask for; Seek: the offset
    TSeekOrigin origin = TSeekOrigin::soBeginning;
    std::int64_t position;     // where the stream must stand afterwards, -1: the step must throw
};

// Traced in order: "hello" leaves position 5; seek to 1, read "ell" to 4; end-2 is 3, so asking 10
// returns only "lo"; end+3 is 8, so writing "x" grows the stream to 9 with bytes 5 to 7 zero; 9-3
// is 6, so reading 5 returns those last three bytes; finally "J" replaces the first byte.
const Step kSteps[] = {
    {Op::Write, "hello", 0, {}, 5},
    {Op::Seek, "", 1, TSeekOrigin::soBeginning, 1},
    {Op::Read, "ell", 3, {}, 4},
    {Op::Seek, "", -2, TSeekOrigin::soEnd, 3},
    {Op::Read, "lo", 10, {}, 5},  // short at the end
    {Op::Read, "", 10, {}, 5},    // nothing after it
    {Op::ReadBuffer, "", 1, {}, -1},
    {Op::Seek, "", 3, TSeekOrigin::soEnd, 8},  // past the end
    {Op::Write, "x", 0, {}, 9},                // the gap reads as zero bytes
    {Op::Seek, "", -3, TSeekOrigin::soCurrent, 6},
    {Op::Read, std::string("\0\0x", 3), 5, {}, 9},
    {Op::Seek, "", -1, TSeekOrigin::soBeginning, -1},
    {Op::Seek, "", 0, TSeekOrigin::soBeginning, 0},
    {Op::Write, "J", 0, {}, 1},  // overwrites in place
};
// Built with an explicit length of 9 because a literal with embedded NULs would otherwise end at
// the first one.
const std::string kFinalBytes = std::string("Jello\0\0\0x", 9);

// make gives an empty stream; contents fetches the bytes after the run, from Bytes() for memory
// and by reading file "f" on disk for the file.
struct StreamKind {
    const char* name;
    std::function<std::unique_ptr<platform::TStream>(const testsupport::TempDir&)> make;
    std::function<std::string(platform::TStream&, const testsupport::TempDir&)> contents;
};

// Lets gtest print a parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const StreamKind& k) { return os << k.name; }

const StreamKind kKinds[] = {
    {"Memory", [](const testsupport::TempDir&) { return std::make_unique<platform::TMemoryStream>(); },
     [](platform::TStream& s, const testsupport::TempDir&) {
         // The cast holds only because this entry's make returns a TMemoryStream.
         return std::string(static_cast<platform::TMemoryStream&>(s).Bytes());
     }},
    {"File",
     [](const testsupport::TempDir& dir) {
         // A fresh TempDir per test means the file never exists beforehand.
         return std::make_unique<platform::TFileStream>(dir / "f", platform::TFileMode::fmCreate);
     },
     [](platform::TStream&, const testsupport::TempDir& dir) { return testsupport::ReadFile(dir / "f"); }},
};

class StreamTest : public testing::TestWithParam<StreamKind> {};

TEST_P(StreamTest, FollowsTheStepTable) {
    testsupport::TempDir dir;
    // dir is declared first so it outlives the stream, which locals destroy in reverse order.
    auto stream = GetParam().make(dir);
    int index = 0;
    for (const Step& step : kSteps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        auto run = [&]() -> std::string {
            // Sized by offset for Read and ReadBuffer; clamped to zero so a negative seek offset
            // gives an empty buffer.
            std::string got(static_cast<std::size_t>(step.offset > 0 ? step.offset : 0), '\0');
            switch (step.op) {
            case Op::Write: EXPECT_EQ(stream->Write(step.text.data(), step.text.size()), step.text.size()); break;
            // Resizing to the returned count turns a short read into "lo" and a read at the end
            // into "".
            case Op::Read: got.resize(stream->Read(got.data(), got.size())); return got;
            case Op::ReadBuffer: stream->ReadBuffer(got.data(), got.size()); break;
            case Op::Seek: EXPECT_EQ(stream->Seek(step.offset, step.origin), step.position); break;
            }
            // Write, ReadBuffer and Seek make their checks inside the switch and return the step's
            // own text, so the comparison below always matches for them.
            return step.text;
        };
        // A throwing step leaves the position unchecked; the table follows each one with a seek
        // from the end or the beginning, so no step depends on it.
        if (step.position < 0) {
            EXPECT_THROW(run(), platform::EFilerError);
            continue;
        }
        EXPECT_EQ(run(), step.text);
        EXPECT_EQ(stream->Position(), step.position);
    }
    EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(kFinalBytes.size()));
    EXPECT_EQ(GetParam().contents(*stream, dir), kFinalBytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The message must quote the path and add the system's reason; an exception of any other type
// escapes and fails the test.
TEST(FileStreamTest, OpenFailuresNameTheFile) {
    testsupport::TempDir dir;
    const std::string missing = dir / "missing";
    try {
        platform::TFileStream stream(missing, platform::TFileMode::fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const platform::EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // A missing folder is a create failure, a separate exception type from an open failure.
    EXPECT_THROW(platform::TFileStream(dir / "no/such/folder", platform::TFileMode::fmCreate),
                 platform::EFCreateError);
}

TEST(FileStreamTest, ReadOnlyRefusesWritesAndCreateTruncates) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", "old contents");
    {
        platform::TFileStream stream(dir / "f", platform::TFileMode::fmOpenRead);
        // 12 is the length of "old contents"; the inner scope closes this stream before fmCreate
        // reopens the file.
        EXPECT_EQ(stream.Size(), 12);
        EXPECT_THROW(stream.Write("x", 1), platform::EWriteError);
    }
    platform::TFileStream stream(dir / "f", platform::TFileMode::fmCreate);
    EXPECT_EQ(stream.Size(), 0);
}

// Cutting to 2 leaves position 4 beyond the end; growing to 3 adds a zero byte.
TEST(MemoryStreamTest, SetSizeCutsAndExtendsButKeepsThePosition) {
    platform::TMemoryStream stream("abcdef");
    stream.SetPosition(4);
    stream.SetSize(2);
    EXPECT_EQ(stream.Bytes(), "ab");
    EXPECT_EQ(stream.Position(), 4);
    stream.SetSize(3);
    EXPECT_EQ(stream.Bytes(), std::string("ab\0", 3));
    EXPECT_THROW(stream.SetSize(-1), platform::EFilerError);
}

}  // namespace
