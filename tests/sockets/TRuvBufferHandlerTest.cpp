/*
 * Drives the send chain and its blocks through scripted steps and checks the block layout and the
 * unread bytes after each step. The chain holds an in-use list, whose head is the only block Peek
 * offers and Remove consumes, and a free list from which new writes take blocks before allocating.
 * The layout examples show a default block of 1460 bytes. Further tests cover both Peek overloads,
 * Remove's exceptions, one thread writing while another drains, and a single block's resize, read
 * and refill.
 */
#include "sockets/TRuvBufferHandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exposes the two lists, rendered as "used/size" per in-use block, oldest
// first, then the sizes of the free blocks: "1460/1460 80/1460 | free 1460".
class InspectableChain : public TRuvBufferHandler {
public:
    std::string State() {
        return Blocks(FInUseList, true) + " | free " + Blocks(FFreeList, false);
    }
    // All unread bytes in order, read without consuming.
    std::string Unread() {
        std::string bytes;
        for (TRuvBuffer* b = FInUseList.Head; b; b = b->Next()) {
            int len = 0;
            // A block whose Peek gives null adds nothing; the empty string keeps append from
            // reading through a null pointer.
            const char* data = static_cast<const char*>(b->Peek(len));
            bytes.append(data ? data : "", static_cast<std::size_t>(len));
        }
        return bytes;
    }

private:
    static std::string Blocks(const TRuvBufferLinkedList& list, bool withUsed) {
        std::string out;
        for (TRuvBuffer* b = list.Head; b; b = b->Next()) {
            if (!out.empty())
                out += ' ';
            if (withUsed)
                out += std::to_string(b->BufUsed()) + "/";
            out += std::to_string(b->BufSize());
        }
        // "-" marks an empty list, so the expected states always show both sides of the bar.
        return out.empty() ? "-" : out;
    }
};

enum class Op { Write, Remove, SetBufSize, DeleteAllData };

struct Step {
    Op op;
    int arg;
    const char* state;  // expected InspectableChain::State() afterwards
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Each Write's total is split across full blocks from the tail on: in BufSizeAffectsOnlyNewBlocks,
// 1500 bytes first top up the existing 100/1460 block with 1360, and the other 140 go to new
// 100-byte blocks as 100 and 40.
const Scenario kScenarios[] = {
    {"WriteFillsWholeBlocks", {{Op::Write, 3000, "1460/1460 1460/1460 80/1460 | free -"}}},
    {"NewDataGoesBehindTheConsumedFront",
     {{Op::Write, 1000, "1000/1460 | free -"},
      {Op::Remove, 600, "400/1460 | free -"},
      {Op::Write, 500, "860/1460 40/1460 | free -"}}},
    {"EmptiedHeadIsReusedFromItsStart",
     {{Op::Write, 100, "100/1460 | free -"},
      {Op::Remove, 100, "- | free 1460"},
      {Op::Write, 50, "50/1460 | free -"}}},
    {"RemoveStopsAtTheHeadBlock",
     {{Op::Write, 2000, "1460/1460 540/1460 | free -"},
      {Op::Remove, 5000, "540/1460 | free 1460"},
      {Op::Remove, 0, "540/1460 | free 1460"}}},
    {"FullTailLeadsToANewBlock",
     {{Op::Write, 1460, "1460/1460 | free -"},
      {Op::Write, 1, "1460/1460 1/1460 | free -"}}},
    {"BufSizeAffectsOnlyNewBlocks",
     {{Op::Write, 100, "100/1460 | free -"},
      {Op::SetBufSize, 100, "100/1460 | free -"},
      {Op::Write, 1500, "1460/1460 100/100 40/100 | free -"},
      {Op::Remove, 1460, "100/100 40/100 | free 1460"},
      {Op::DeleteAllData, 0, "- | free 100 100 1460"},
      {Op::Write, 200, "100/100 100/100 | free 1460"}}},
    {"NonPositiveBufSizeMeansDefault",
     {{Op::SetBufSize, 0, "- | free -"}, {Op::Write, 2000, "1460/1460 540/1460 | free -"}}},
    {"WriteOfNothingTakesNoBlock", {{Op::Write, 0, "- | free -"}, {Op::Write, -5, "- | free -"}}},
};

class SendChainScenario : public testing::TestWithParam<Scenario> {};

// Runs each step, checks the block layout, and checks that the unread bytes
// are exactly what was written minus what was removed, in order.
TEST_P(SendChainScenario, KeepsLayoutAndBytes) {
    InspectableChain chain;
    std::string expectedBytes;
    // Letters run on from step to step, cycling a to z, so a lost, repeated or reordered byte
    // changes Unread.
    char next = 'a';
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        case Op::Write: {
            std::string data;
            for (int i = 0; i < step.arg; ++i, next = next == 'z' ? 'a' : char(next + 1))
                data += next;
            chain.Write(data.data(), step.arg);
            expectedBytes += data;
            break;
        }
        case Op::Remove: {
            // Remove never goes past the head block, so the model drops only min(arg, head
            // length): removing 5000 from 1460 plus 540 drops 1460.
            int headLen = 0;
            chain.Peek(headLen);
            chain.Remove(step.arg);
            expectedBytes.erase(0, static_cast<std::size_t>(std::min(step.arg, headLen)));
            break;
        }
        case Op::SetBufSize:
            chain.SetBufSize(step.arg);
            break;
        case Op::DeleteAllData:
            chain.DeleteAllData();
            expectedBytes.clear();
            break;
        }
        // State, Unread and IsEmpty are checked after every step, not only at the end.
        EXPECT_EQ(chain.State(), step.state);
        EXPECT_EQ(chain.Unread(), expectedBytes);
        EXPECT_EQ(chain.IsEmpty(), expectedBytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SendChainScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(SendChain, PeekOffersTheHeadBlockOnly) {
    TRuvBufferHandler chain;
    const std::string data(2000, 'x');
    chain.Write(data.data(), 2000);

    int len = 0;
    // The pointer overload returns the data and sets the length; the length overload sets the data
    // and returns the length. Both must see the same head block.
    TWSocketData byLen = chain.Peek(len);
    TWSocketData byData = nullptr;
    EXPECT_EQ(chain.Peek(byData), 1460);
    EXPECT_EQ(len, 1460);
    EXPECT_EQ(byLen, byData);
}

TEST(SendChain, EmptyChainPeeksNothing) {
    TRuvBufferHandler chain;
    // Starting values that are not 0 and not null show which outputs Peek writes on an empty chain
    // and which it leaves untouched.
    int len = 99;
    EXPECT_EQ(chain.Peek(len), nullptr);
    EXPECT_EQ(len, 0);
    int marker = 0;
    TWSocketData data = &marker;
    EXPECT_EQ(chain.Peek(data), 0);
    EXPECT_EQ(data, &marker) << "Data must be left alone";
}

TEST(SendChain, RemoveRejectsBadRequests) {
    struct Case {
        const char* what;
        int written;
        int len;
        const char* message;
    };
    // The negative case writes 10 bytes first, so its message comes from the length check and not
    // from the empty chain; on an empty chain even a length of 0 throws.
    const Case cases[] = {
        {"negative length", 10, -3, "TRuvBufferHandler.Remove: Invalid Len -3"},
        {"empty chain", 0, 1, "TRuvBufferHandler.Remove: nothing to remove"},
        {"empty chain, length 0", 0, 0, "TRuvBufferHandler.Remove: nothing to remove"},
    };
    for (const Case& c : cases) {
        TRuvBufferHandler chain;
        const std::string data(static_cast<std::size_t>(c.written), 'x');
        chain.Write(data.data(), c.written);
        try {
            chain.Remove(c.len);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

// One thread queues while the owner drains, as a socket does when another
// thread sends: every byte arrives once and in order.
TEST(SendChain, QueueFromOneThreadWhileAnotherDrains) {
    TRuvBufferHandler chain;
    std::string sent;
    // Pieces of 1 to 3000 bytes with a changing letter, to about 300000 bytes, so that blocks fill
    // at uneven offsets.
    for (int i = 0; sent.size() < 300000; ++i)
        sent.append(std::string(static_cast<std::size_t>(1 + (i * 7919) % 3000), char('A' + i % 26)));

    std::thread producer([&] {
        std::size_t pos = 0;
        for (int i = 0; pos < sent.size(); ++i) {
            const int n = static_cast<int>(std::min<std::size_t>(1 + (i * 104729) % 4000, sent.size() - pos));
            chain.Write(sent.data() + pos, n);
            pos += static_cast<std::size_t>(n);
        }
    });
    std::string received;
    while (received.size() < sent.size()) {
        int len = 0;
        const char* data = static_cast<const char*>(chain.Peek(len));
        // A length of 0 means the producer has not written yet; the drain waits and peeks again.
        if (len == 0) {
            std::this_thread::yield();
            continue;
        }
        const int taken = std::max(1, len / 2);  // a partial send, like a full socket buffer
        received.append(data, static_cast<std::size_t>(taken));
        chain.Remove(taken);
    }
    producer.join();
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(chain.IsEmpty());
}

TEST(RuvBuffer, ResizeKeepsTheUnreadBytes) {
    TRuvBuffer block(16);
    block.Write("0123456789", 10);
    char head[3];
    EXPECT_EQ(block.Read(head, 3), 3);

    // The unread bytes keep their offset: 3 consumed plus 7 unread end at byte 10, so after
    // resizing to 12 only 2 bytes of free end remain, as the next write shows.
    block.SetBufSize(12);
    EXPECT_EQ(block.BufSize(), 12);
    EXPECT_EQ(block.BufUsed(), 7);
    int len = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(block.Peek(len)), 7), "3456789");
    EXPECT_EQ(block.Write("abcdef", 6), 2) << "only the free end of 12 bytes takes data";
    // A size of 5 is below the 7 unread bytes plus the 2 just written; the throw leaves the block
    // as it was, with 9 bytes used.
    EXPECT_THROW(block.SetBufSize(5), std::invalid_argument);
    EXPECT_EQ(block.BufUsed(), 9);
}

TEST(RuvBuffer, DrainedBlockRefillsFromItsStart) {
    TRuvBuffer block(8);
    block.Write("abcdefgh", 8);
    EXPECT_EQ(block.Write("x", 1), 0) << "full";
    char out[8];
    EXPECT_EQ(block.Read(out, 100), 8);
    EXPECT_EQ(block.Read(out, 1), 0);
    // Reads and removes on a drained block return 0 instead of failing.
    EXPECT_EQ(block.Remove(1), 0);

    // Writes 8 bytes from offset 2 of the source; all 8 fit because the drained block starts again
    // at its first byte.
    EXPECT_EQ(block.Write("ABCDEFGHIJ", 2, 8), 8);
    int len = 0;
    const char* data = static_cast<const char*>(block.Peek(len));
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(len)), "CDEFGHIJ");
}

}  // namespace
