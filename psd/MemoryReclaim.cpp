#include "psd/MemoryReclaim.h"

#include <mutex>
#include <new>
#include <utility>

namespace varnock {

namespace {

// The reclaim of the thread's innermost ReclaimingMemory, and whether it
// runs now.
thread_local std::function<bool()>* currentReclaim = nullptr;
thread_local bool reclaiming = false;

void OnNewFailure() {
    if (!ReclaimMemory()) throw std::bad_alloc();
}

// The new-handler is the process's: it is set while any thread has a
// ReclaimingMemory (walks run side by side in a library caller), and the
// one before is put back when the last ends.
std::mutex handlerMutex;
int handlerUsers = 0;
std::new_handler handlerBefore = nullptr;

void UseHandler() {
    const std::lock_guard<std::mutex> lock(handlerMutex);
    if (handlerUsers++ == 0) handlerBefore = std::set_new_handler(OnNewFailure);
}

void ReleaseHandler() {
    const std::lock_guard<std::mutex> lock(handlerMutex);
    if (--handlerUsers == 0) std::set_new_handler(handlerBefore);
}

}  // namespace

ReclaimingMemory::ReclaimingMemory(std::function<bool()> reclaim)
    : reclaim_(std::move(reclaim)), outer_(currentReclaim) {
    UseHandler();
    currentReclaim = &reclaim_;
}

ReclaimingMemory::~ReclaimingMemory() {
    currentReclaim = outer_;
    ReleaseHandler();
}

bool ReclaimMemory() {
    if (currentReclaim == nullptr || reclaiming) return false;
    reclaiming = true;
    bool freed = false;
    try {
        freed = (*currentReclaim)();
    } catch (...) {
        reclaiming = false;
        throw;
    }
    reclaiming = false;
    return freed;
}

}  // namespace varnock
