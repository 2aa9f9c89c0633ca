#include "sockets/WSocketLibrary.h"

#include <gtest/gtest.h>

namespace {

// Each test starts and ends with no socket alive, the library stopped and
// the default version 1.1 requested.
class WSocketLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WSocketGCount(), 0);
        UnloadSocketLibrary();
        ASSERT_FALSE(WSocketIsDLLLoaded());
    }
    void TearDown() override {
        while (WSocketGCount() > 0)
            WSocketRelease();
        UnloadSocketLibrary();
        SetReqVerLow(1);
        SetReqVerHigh(1);
    }

    // What a socket component does over its life: a reference from its
    // constructor, the library started by its first socket call, and the
    // unload attempt from its destructor.
    static void CreateAndUseSocket() {
        WSocketAddRef();
        LoadSocketLibrary();
    }
    static void DestroySocket() {
        if (WSocketRelease() < 1)
            UnloadSocketLibrary();
    }
};

TEST_F(WSocketLibraryTest, LastSocketUnloadsAndNextSocketLoadsAgain) {
    CreateAndUseSocket();
    CreateAndUseSocket();
    EXPECT_EQ(WSocketGCount(), 2);
    EXPECT_TRUE(WSocketIsDLLLoaded());

    DestroySocket();
    EXPECT_TRUE(WSocketIsDLLLoaded());
    DestroySocket();
    EXPECT_EQ(WSocketGCount(), 0);
    EXPECT_FALSE(WSocketIsDLLLoaded());

    CreateAndUseSocket();
    EXPECT_TRUE(WSocketIsDLLLoaded());
    DestroySocket();
}

TEST_F(WSocketLibraryTest, CallReferenceKeepsTheLibraryDuringTheCall) {
    CreateAndUseSocket();
    {
        TSocketLibraryRef call;
        DestroySocket();
        EXPECT_TRUE(WSocketIsDLLLoaded()) << "unloaded while a call held a reference";
    }
    EXPECT_EQ(WSocketGCount(), 0);
}

TEST_F(WSocketLibraryTest, VersionChangesOnlyBeforeStart) {
    EXPECT_EQ(GetReqVerLow(), 1);
    EXPECT_EQ(GetReqVerHigh(), 1);
    EXPECT_EQ(WSocketStartedVersion(), 0);

    EXPECT_TRUE(SetReqVerHigh(2));
    CreateAndUseSocket();
    EXPECT_EQ(WSocketStartedVersion(), 0x0201);

    EXPECT_FALSE(SetReqVerHigh(1)) << "changed while started";
    EXPECT_FALSE(SetReqVerLow(0)) << "changed while started";
    EXPECT_TRUE(SetReqVerHigh(2)) << "the same value is no change";
    EXPECT_EQ(GetReqVerHigh(), 2);
    EXPECT_EQ(GetReqVerLow(), 1);

    DestroySocket();
    EXPECT_TRUE(SetReqVerHigh(1));
    EXPECT_EQ(GetReqVerHigh(), 1);
}

}  // namespace
