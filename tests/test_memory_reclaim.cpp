// Memory given back when an allocation fails: only on the thread that holds
// a ReclaimingMemory, and through operator new's handler for as long as any
// thread holds one, also when walks on several threads overlap. A failed
// operator new calls the handler; the tests call it as operator new would.

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <thread>

#include "psd/MemoryReclaim.h"

namespace varnock {
namespace {

// What a failed operator new does once: the handler, which either gives
// memory back (the allocation is tried again) or throws.
bool HandlerGaveMemoryBack() {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return false;
    try {
        handler();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TEST(MemoryReclaimThreads, OnlyTheHoldingThreadReclaimsAndTheHandlerIsPutBack) {
    const std::new_handler before = std::get_new_handler();
    int calls = 0;
    {
        const ReclaimingMemory reclaiming([&calls] { return ++calls < 3; });
        EXPECT_TRUE(HandlerGaveMemoryBack());
        EXPECT_TRUE(HandlerGaveMemoryBack());
        EXPECT_FALSE(HandlerGaveMemoryBack());  // nothing left to give
        EXPECT_EQ(calls, 3);
        std::thread other([] { EXPECT_FALSE(ReclaimMemory()); });
        other.join();
        EXPECT_EQ(calls, 3);
    }
    EXPECT_FALSE(ReclaimMemory());
    EXPECT_EQ(std::get_new_handler(), before);
}

// Two walks on two threads: the first ends while the second still reads,
// and the second's operator new still reclaims.
TEST(MemoryReclaimThreads, TheHandlerStaysWhileAnyThreadReclaims) {
    const std::new_handler before = std::get_new_handler();
    std::promise<void> secondStarted, firstEnded;
    std::thread first([&] {
        {
            const ReclaimingMemory reclaiming([] { return false; });
            secondStarted.get_future().wait();
        }
        firstEnded.set_value();
    });
    int calls = 0;
    std::thread second([&] {
        const ReclaimingMemory reclaiming([&calls] { return ++calls == 1; });
        secondStarted.set_value();
        firstEnded.get_future().wait();
        EXPECT_TRUE(HandlerGaveMemoryBack());
        EXPECT_FALSE(HandlerGaveMemoryBack());
    });
    first.join();
    second.join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::get_new_handler(), before);
}

}  // namespace
}  // namespace varnock
