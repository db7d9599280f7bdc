#include "psd/MemoryReclaim.h"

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

}  // namespace

ReclaimingMemory::ReclaimingMemory(std::function<bool()> reclaim)
    : reclaim_(std::move(reclaim)), outer_(currentReclaim), previousHandler_(std::set_new_handler(OnNewFailure)) {
    currentReclaim = &reclaim_;
}

ReclaimingMemory::~ReclaimingMemory() {
    currentReclaim = outer_;
    // Another walk's handler is the same function: it stays for that walk.
    if (previousHandler_ != OnNewFailure) std::set_new_handler(previousHandler_);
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
