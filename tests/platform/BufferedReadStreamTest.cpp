/*
 * Checks TBufferedReadStream, which reads a wrapped stream in blocks of kBlockSize, by comparing
 * every read against the random source bytes it wraps.
 */
#include "platform/BufferedReadStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/MemoryStream.h"

namespace {

using platform::TSeekOrigin;

// Random seeks and reads of every size, near and far, across block borders
// and past the end, must give exactly what the source holds there.
TEST(BufferedReadStream, ReadsWhatTheSourceHoldsWhereverItIsAsked) {
    std::mt19937 random(5);
    // Three whole blocks plus 123 bytes, so the last block is partial.
    std::string data(3 * platform::TBufferedReadStream::kBlockSize + 123, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    platform::TBufferedReadStream stream(std::make_unique<platform::TMemoryStream>(data));
    const auto size = static_cast<std::int64_t>(data.size());
    EXPECT_EQ(stream.Size(), size);
    std::int64_t position = 0;
    for (int step = 0; step < 5000; ++step) {
        switch (random() % 4) {
        // Positions reach size + 9, past the end, where a read must return 0 bytes.
        case 0: position = random() % (size + 10); break;                              // anywhere
        case 1: position = std::max<std::int64_t>(0, position - random() % 100); break;  // a little back
        default: break;                                                                // where it is
        }
        ASSERT_EQ(stream.Seek(position, TSeekOrigin::soBeginning), position);
        // One read in three spans up to two blocks; the rest are under 64 bytes.
        const std::size_t count = random() % 3 == 0 ? random() % (2 * platform::TBufferedReadStream::kBlockSize) : random() % 64;
        std::string got(count, '\0');
        const std::size_t read = stream.Read(got.data(), count);
        // The expected count is what remains, clamped to 0..count: at size - 5 with a count of 20
        // it is 5.
        const std::size_t expected = static_cast<std::size_t>(std::clamp<std::int64_t>(size - position, 0, count));
        ASSERT_EQ(read, expected) << "at " << position << ", " << count << " bytes";
        ASSERT_EQ(got.substr(0, read), data.substr(std::min<std::size_t>(position, data.size()), read));
        position += static_cast<std::int64_t>(read);
        ASSERT_EQ(stream.Position(), position);
    }
    EXPECT_EQ(stream.Seek(-10, TSeekOrigin::soEnd), size - 10);
    // Seeking before the start throws, and the stream refuses writes.
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), platform::EFilerError);
    EXPECT_THROW(stream.Write("x", 1), platform::EWriteError);
}

}  // namespace
