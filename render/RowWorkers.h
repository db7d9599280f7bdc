#pragma once
// Rows of an image worked on by several threads at once. A row is always
// worked whole by one thread, exactly as one thread alone would work it, so
// the result is the same for any number of threads.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnock::render {

class RowWorkers {
public:
    using Work = std::function<void(int32_t top, int32_t bottom)>;

    // `threads` counts the calling thread: 1 or less starts none. Where the
    // system gives fewer threads than asked, those it gives do the work.
    explicit RowWorkers(int threads);
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    // The threads that work rows, the caller's included.
    [[nodiscard]] int threads() const { return int(workers_.size()) + 1; }

    // Calls `work` on bands of rows that cover [top, bottom) once each, on
    // the caller and the workers, and returns once every band is done.
    // `samplesPerRow` keeps work too small to share on the caller. A band
    // that throws does not stop the others; the first exception is thrown
    // here once all are done. Work that asks for rows in turn gets them on
    // its own thread.
    void ForRows(int32_t top, int32_t bottom, int64_t samplesPerRow, const Work& work);

private:
    struct Job {
        const Work* work = nullptr;
        int32_t bottom = 0;
        int32_t band = 1;
    };
    void Serve();
    void RunBands(const Job& job);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job is open, or the workers stop
    std::condition_variable done_;  // the last worker left the job
    Job job_;
    uint64_t generation_ = 0;
    bool open_ = false;  // workers may still join the job
    int busy_ = 0;       // workers in the job
    bool stop_ = false;
    std::atomic<int64_t> next_{0};  // the first row of the next band to take
    std::exception_ptr error_;
};

// ForRows on `workers`, or every row on the caller when there are none.
inline void ForRows(RowWorkers* workers, int32_t top, int32_t bottom, int64_t samplesPerRow,
                    const RowWorkers::Work& work) {
    if (workers != nullptr) {
        workers->ForRows(top, bottom, samplesPerRow, work);
    } else if (top < bottom) {
        work(top, bottom);
    }
}

// Calls work(begin, end) over slices of [0, count) on the workers: for
// loops whose samples stand alone.
template <class Work>
void ForSamples(RowWorkers* workers, size_t count, const Work& work) {
    constexpr size_t kSlice = 16384;
    const size_t slices = (count + kSlice - 1) / kSlice;
    if (slices > size_t(INT32_MAX)) {
        work(size_t(0), count);
        return;
    }
    ForRows(workers, 0, int32_t(slices), int64_t(kSlice), [&](int32_t first, int32_t last) {
        work(size_t(first) * kSlice, std::min(count, size_t(last) * kSlice));
    });
}

// A separable filter's two passes over a plane of width x height: every
// row, then every column, each pass's lines on the workers. `line` takes
// the line's first sample (its offset in the plane), its length, the
// stride between its samples and a scratch vector of its thread.
template <class Line>
void ForRowsThenColumns(RowWorkers* workers, int64_t width, int64_t height, const Line& line) {
    ForRows(workers, 0, int32_t(height), width, [&](int32_t first, int32_t last) {
        std::vector<double> scratch;
        for (int64_t y = first; y < last; ++y) line(y * width, width, 1, scratch);
    });
    ForRows(workers, 0, int32_t(width), height, [&](int32_t first, int32_t last) {
        std::vector<double> scratch;
        for (int64_t x = first; x < last; ++x) line(x, height, width, scratch);
    });
}

}  // namespace varnock::render
