/*
 * Checks that WriteBuffer keeps calling Write after partial writes until every byte is taken, and
 * throws EWriteError once a Write call takes nothing. ShortWriteStream produces those partial
 * writes by capping each call and the running total.
 */
#include "platform/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Takes at most `room` bytes in all and at most `step` bytes a call.
class ShortWriteStream : public platform::TStream {
public:
    ShortWriteStream(std::size_t room, std::size_t step) : room_(room), step_(step) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* aBuffer, std::size_t aCount) override {
        // Takes the smallest of the request, the step and the room left. For example, with room 4
        // and step 3, the first call takes "012", the next takes min(7, 3, 1) = 1 byte, and the
        // one after takes 0. The stored bytes never exceed room_, so the subtraction cannot wrap.
        const std::size_t n = std::min({aCount, step_, room_ - bytes.size()});
        bytes.append(static_cast<const char*>(aBuffer), n);
        return n;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return 0; }
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes.size()); }
    std::string bytes;

private:
    std::size_t room_, step_;
};

TEST(Stream, WriteBufferGoesOnAfterShortWritesAndFailsWhenNothingIsTaken) {
    ShortWriteStream slow(100, 3);
    slow.WriteBuffer("0123456789", 10);
    EXPECT_EQ(slow.bytes, "0123456789");

    ShortWriteStream full(4, 3);
    // The "0123" check shows that bytes accepted before the call that took nothing stay written.
    EXPECT_THROW(full.WriteBuffer("0123456789", 10), platform::EWriteError);
    EXPECT_EQ(full.bytes, "0123");
}

}  // namespace
