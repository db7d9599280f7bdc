#include "app/LayerWalk.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/LayerExport.h"
#include "psd/PsdDocument.h"

namespace varnock {

namespace {

// One layer on its way from the reader to its file.
struct LayerJob {
    int32_t index = 0;
    char name[kNameBufferSize] = {};  // as printed in the layer line
    int64_t width = 0;
    int64_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    bool hidden = false;
    bool failed = false;    // not reached by the decode, or too large for a buffer
    bool exported = false;  // has a file to write
    ExportedLayer layer{};
    PixelBuffer pixels;
    PreparedLayer prepared;
    bool ready = false;  // prepared; guarded by the pipeline's mutex once workers run
};

void PrintLayerLine(const LayerJob& job) {
    if (job.failed) {
        std::printf("Layer %i: FAILED (%s)\n", job.index, job.name);
        return;
    }
    std::printf("Layer %i: \"%s\", width:%" PRId64 ", height:%" PRId64 ", x:%d, y:%d%s\n", job.index, job.name,
                job.width, job.height, job.left, job.top, job.hidden ? ", HIDDEN" : "");
}

// The line, then the file. Runs on the reading thread, in record order.
void CommitJob(const LayerJob& job, const Options& options) {
    PrintLayerLine(job);
    if (job.exported) CommitLayer(job.layer, job.prepared, options);
}

// Layers are prepared (encoded) on worker threads and committed (printed
// and written) on the reading thread strictly in record order, as one
// thread would do them. At most `workers` layers wait in the pipeline when
// Submit returns, so with the one the reader decodes next, no more than
// workers + 1 layers hold memory, however many the file has.
class ExportPipeline {
public:
    ExportPipeline(const Options& options, int workers) : options_(options), window_(static_cast<size_t>(workers)) {
        if (workers < 2) return;  // one thread: each layer is done before the next is read
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ExportPipeline(const ExportPipeline&) = delete;
    ExportPipeline& operator=(const ExportPipeline&) = delete;
    ~ExportPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Takes the next layer; `last` says that no layer follows it.
    void Submit(std::unique_ptr<LayerJob> job, bool last) {
        // Alone in the pipeline with nothing to read after it, a layer gains
        // nothing from a worker: it is written straight to its file, with no
        // copy of the encoded file in memory (the same bytes).
        if (threads_.empty() || (last && inFlight_.empty())) {
            if (job->exported) PrepareLayer(job->layer, options_, false, job->prepared);
            CommitJob(*job, options_);
            return;
        }
        LayerJob* queued = job.get();
        inFlight_.push_back(std::move(job));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued->exported) {
                queue_.push_back(queued);
            } else {
                queued->ready = true;
            }
        }
        if (queued->exported) work_.notify_one();
        CommitOldest(window_);
    }

    // Commits every layer still in the pipeline.
    void Finish() { CommitOldest(0); }

private:
    // Commits from the oldest layer on while layers are ready, and waits for
    // them while more than `keep` are in the pipeline.
    void CommitOldest(size_t keep) {
        while (!inFlight_.empty()) {
            const LayerJob& oldest = *inFlight_.front();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (inFlight_.size() > keep) {
                    done_.wait(lock, [&oldest] { return oldest.ready; });
                } else if (!oldest.ready) {
                    return;
                }
            }
            CommitJob(oldest, options_);
            inFlight_.pop_front();  // its buffer is released here, on this thread
        }
    }

    void Work() {
        for (;;) {
            LayerJob* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = queue_.front();
                queue_.pop_front();
            }
            PrepareLayer(job->layer, options_, true, job->prepared);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->ready = true;
            }
            done_.notify_one();
        }
    }

    const Options& options_;
    const size_t window_;
    std::deque<std::unique_ptr<LayerJob>> inFlight_;  // reading thread only

    std::mutex mutex_;
    std::condition_variable work_;  // a layer is queued, or the pipeline stops
    std::condition_variable done_;  // a layer is ready
    std::deque<LayerJob*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// What the export knows of a record before its pixels are decoded.
ExportedLayer DescribeLayer(int32_t index, const PsdLayer& record) {
    ExportedLayer layer{};
    layer.index = index;
    std::memcpy(layer.name, record.name, strnlen(record.name, kNameBufferSize - 1));
    if (record.Width() > 0 && record.Height() > 0 && record.Width() <= INT32_MAX && record.Height() <= INT32_MAX) {
        layer.x = record.left;
        layer.y = record.top;
        layer.width = static_cast<int>(record.Width());
        layer.height = static_cast<int>(record.Height());
    }
    return layer;
}

bool Exportable(const PsdDocument& document, const PsdLayer& record) {
    return document.FitsBuffer(record) && record.Width() > 0 && record.Height() > 0;
}

// Reads layer `index`'s channel data (or passes over them, for a layer whose
// file is refused whatever its pixels) and makes its job. `reachable` says
// whether the decode still reaches the layer, and is updated for the next.
std::unique_ptr<LayerJob> ReadLayer(PsdDocument& document, BigEndianReader& in, int32_t index, bool& reachable,
                                    const Options& options) {
    PsdLayer& record = document.layers[index];
    auto job = std::make_unique<LayerJob>();
    job->index = index;
    std::memcpy(job->name, record.name, strnlen(record.name, kNameBufferSize - 1));
    job->width = record.Width();
    job->height = record.Height();
    job->left = record.left;
    job->top = record.top;
    job->hidden = record.hidden != 0;
    job->failed = !reachable || !document.FitsBuffer(record);
    job->exported = !job->failed && Exportable(document, record);
    job->layer = DescribeLayer(index, record);
    const bool refused = job->exported && LayerFileRefused(job->layer, options);
    // Only a layer that goes to a file needs its pixels.
    if (reachable) reachable = document.ReadLayerChannelData(in, index, job->exported && !refused);
    job->pixels = std::move(record.pixels);
    job->layer.pixels = job->pixels ? job->pixels.data() : nullptr;
    return job;
}

// True when a layer's file would replace the input itself (a layer named
// like the file, with the input's extension). A whole-document reader would
// have read every layer before that; so must this one.
bool OutputReplacesInput(const PsdDocument& document, const Options& options, std::FILE* input) {
    struct stat inputStat {};
    if (fstat(fileno(input), &inputStat) != 0) return false;
    for (int32_t index = 0; index < document.layerCount; ++index) {
        const PsdLayer& record = document.layers[index];
        if (!Exportable(document, record)) continue;
        char path[kOutputPathSize];
        struct stat outputStat {};
        if (LayerOutputPath(path, DescribeLayer(index, record), options) && stat(path, &outputStat) == 0 &&
            outputStat.st_dev == inputStat.st_dev && outputStat.st_ino == inputStat.st_ino) {
            return true;
        }
    }
    return false;
}

// The whole input, read into memory and opened as a stream.
struct InputCopy {
    std::vector<char> bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{nullptr, std::fclose};
};

bool CopyInput(std::FILE* input, InputCopy& copy) {
    if (std::fseek(input, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(input);
    if (size <= 0 || std::fseek(input, 0, SEEK_SET) != 0) return false;
    copy.bytes.resize(static_cast<size_t>(size));
    if (std::fread(copy.bytes.data(), 1, copy.bytes.size(), input) != copy.bytes.size()) return false;
    copy.stream.reset(fmemopen(copy.bytes.data(), copy.bytes.size(), "rb"));
    return copy.stream != nullptr;
}

}  // namespace

int AvailableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxJobs);
}

int WalkLayers(const Options& options) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(options.inputPath, "rb"), std::fclose);
    auto document = std::make_unique<PsdDocument>();
    auto in = input ? std::make_unique<BigEndianReader>(input.get()) : nullptr;
    if (!in || !document->ReadUntilChannelData(*in)) {
        std::printf("Error loading %s\n", options.inputPath);
        return 1;
    }
    InputCopy copy;
    if (OutputReplacesInput(*document, options, input.get()) && CopyInput(input.get(), copy)) {
        const int64_t position = in->Position();
        in = std::make_unique<BigEndianReader>(copy.stream.get());
        in->Seek(position);
    }

    ExportPipeline pipeline(options, options.jobs > 0 ? options.jobs : AvailableCpus());
    bool reachable = !in->AtEnd();
    for (int32_t index = 0; index < document->layerCount; ++index) {
        pipeline.Submit(ReadLayer(*document, *in, index, reachable, options), index + 1 == document->layerCount);
    }
    pipeline.Finish();
    return 0;
}

}  // namespace varnock
