#include "render/RowWorkers.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace varnock::render {
namespace {

// Below this many samples a job is done on the caller: waking threads
// would cost more than it saves.
constexpr int64_t kSamplesWorthSharing = 64 * 1024;
// Bands per thread: enough that threads finishing early take more.
constexpr int32_t kBandsPerThread = 4;

// Set while a thread works a band: rows it asks for in turn are its own.
thread_local bool inBand = false;

}  // namespace

RowWorkers::RowWorkers(int threads) {
    for (int i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            break;  // the threads started so far share the work
        }
    }
}

RowWorkers::~RowWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void RowWorkers::ForRows(int32_t top, int32_t bottom, int64_t samplesPerRow, const Work& work) {
    if (top >= bottom) return;
    const int64_t rows = int64_t(bottom) - top;
    if (workers_.empty() || inBand || rows < 2 || rows * std::max<int64_t>(samplesPerRow, 1) < kSamplesWorthSharing) {
        work(top, bottom);
        return;
    }
    Job job;
    job.work = &work;
    job.bottom = bottom;
    job.band = int32_t(std::max<int64_t>(1, rows / (int64_t(threads()) * kBandsPerThread)));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        next_.store(top);
        error_ = nullptr;
        open_ = true;
        ++generation_;
    }
    wake_.notify_all();
    RunBands(job);
    std::exception_ptr error;
    {
        // Every band is taken: no worker joins now, and those in it finish.
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;
        done_.wait(lock, [this] { return busy_ == 0; });
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

void RowWorkers::Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (open_ && generation_ != seen); });
        if (stop_) return;
        seen = generation_;
        ++busy_;
        const Job job = job_;
        lock.unlock();
        RunBands(job);
        lock.lock();
        if (--busy_ == 0) done_.notify_all();
    }
}

void RowWorkers::RunBands(const Job& job) {
    inBand = true;
    for (;;) {
        const int64_t top = next_.fetch_add(job.band);
        if (top >= job.bottom) break;
        const int32_t bottom = int32_t(std::min<int64_t>(top + job.band, job.bottom));
        try {
            (*job.work)(int32_t(top), bottom);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
    inBand = false;
}

}  // namespace varnock::render
