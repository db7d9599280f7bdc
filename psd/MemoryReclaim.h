#pragma once
// Memory the program holds and can give back when an allocation fails: the
// layers that wait in the export pipeline for their files. One thread reads
// the file and decodes its layers while others encode the layers before; a
// layer whose memory those layers hold gets it once they are written, as it
// would with one thread, where they are written before it is read.

#include <functional>
#include <new>

namespace varnock {

// While one lives, an allocation on its thread that fails asks `reclaim` to
// give back what it can and is tried again for as long as it does; `reclaim`
// returns whether it gave back anything. Allocations on other threads, and
// those that `reclaim` itself makes, fail as they would without it.
// operator new takes part through the new-handler, which is set while any
// lives and put back after the last.
class ReclaimingMemory {
public:
    explicit ReclaimingMemory(std::function<bool()> reclaim);
    ~ReclaimingMemory();
    ReclaimingMemory(const ReclaimingMemory&) = delete;
    ReclaimingMemory& operator=(const ReclaimingMemory&) = delete;

private:
    std::function<bool()> reclaim_;
    std::function<bool()>* outer_;  // the thread's reclaim before this one
};

// For a place that allocates by itself (mmap, calloc): true when memory was
// given back, so that the allocation is worth trying again.
bool ReclaimMemory();

}  // namespace varnock
