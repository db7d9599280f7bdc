#include "app/ExportPipeline.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/BatchRun.h"
#include "app/ImageSink.h"

namespace varnock {

namespace {

void PrintLayerLine(const LayerJob& job, const Options& options) {
    std::FILE* stream = options.messages;
    if (options.withInput) std::fprintf(stream, "%s: ", InputName(options));
    if (job.failed) {
        std::fprintf(stream, "Layer %i: FAILED (%s)\n", job.index, job.name);
        return;
    }
    std::fprintf(stream, "Layer %i: \"%s\", width:%" PRId64 ", height:%" PRId64 ", x:%d, y:%d%s\n", job.index,
                 job.name, job.width, job.height, job.left, job.top, job.hidden ? ", HIDDEN" : "");
}

// The manifest's entry for a layer once it is committed: `written` tells
// whether its file was written.
ManifestLayer DescribeOutcome(const LayerJob& job, bool mergedImage, bool written, const std::string& reason,
                              const Options& options, BatchRun* batch) {
    ManifestLayer entry;
    entry.index = job.index;
    entry.name = job.name;
    entry.left = job.left;
    entry.top = job.top;
    entry.width = job.width;
    entry.height = job.height;
    entry.hidden = job.hidden;
    if (!mergedImage) {
        entry.opacity = job.opacity;
        entry.blendKey = std::string(reinterpret_cast<const char*>(job.blendKey), sizeof job.blendKey);
    }
    entry.rendering = job.rendering;
    if (job.failed) {
        entry.status = LayerStatus::kFailed;
    } else if (!job.exported) {
        entry.status = LayerStatus::kEmpty;
    } else if (job.write && job.prepared.transparent) {
        entry.status = LayerStatus::kEmpty;  // -trim found no pixel to keep
    } else if (job.write) {
        entry.status = written ? LayerStatus::kWritten : LayerStatus::kError;
        if (job.prepared.pathFits) entry.file = job.prepared.path;
        if (!written) entry.reason = reason;
        const ExportedLayer& cropped = job.layer;
        if (options.trim) entry.trimmed = ManifestRect{cropped.x, cropped.y, cropped.width, cropped.height};
    } else if (job.cleared) {
        entry.status = LayerStatus::kEmpty;  // as when written: -trim finds no pixel to keep
    } else {
        // Not written by choice: the path the layer would have had.
        entry.status = job.selected ? LayerStatus::kListed : LayerStatus::kSkipped;
        char path[kOutputPathSize];
        bool fits = LayerOutputPath(path, job.layer, options);
        // -list names the files as a run that writes them would.
        if (fits && job.selected && batch != nullptr && options.unique) {
            fits = batch->UniquePath(path, job.index);
            if (fits) batch->Took(path);
        }
        if (fits) entry.file = path;
        const ExportedLayer& cropped = job.layer;
        if (job.measured) entry.trimmed = ManifestRect{cropped.x, cropped.y, cropped.width, cropped.height};
    }
    return entry;
}

// A prepared layer's pixels, handed to the library's sink in place of its
// file.
bool HandOver(LayerJob& job, const Options& options) {
    const ExportedLayer& layer = job.layer;
    if (!job.pixels) return false;
    return options.images->Take(ImageRole::kLayer, job.index,
                                Image{layer.x, layer.y, layer.width, layer.height, std::move(job.pixels)});
}

// The layer's file, and why it was not written.
bool WriteJob(LayerJob& job, const Options& options, BatchRun* batch, std::string& reason) {
    if (options.images != nullptr) {
        if (HandOver(job, options)) return true;
        reason = "no pixels to hand over";
        return false;
    }
    PreparedLayer& prepared = job.prepared;
    const bool unique = batch != nullptr && options.unique && prepared.pathFits;
    if (unique) prepared.pathFits = batch->UniquePath(prepared.path, job.index);
    const bool written = CommitLayer(job.layer, prepared, options, &reason);
    if (unique && written) batch->Took(prepared.path);
    return written;
}

// The line, then the file. Runs on the reading thread, in record order.
void CommitJob(LayerJob& job, const Options& options, const Outcomes& outcomes) {
    PrintLayerLine(job, options);
    std::string reason;
    const bool written = job.write && WriteJob(job, options, outcomes.batch, reason);
    if (outcomes.batch != nullptr) {
        if (job.failed) outcomes.batch->LayerFailed();
        if (job.write && !written) outcomes.batch->LayerNotWritten(job.index, reason);
    }
    if (outcomes.manifest != nullptr) {
        outcomes.manifest->layers.push_back(
            DescribeOutcome(job, outcomes.mergedImage, written, reason, options, outcomes.batch));
    }
    if (outcomes.batch != nullptr) outcomes.batch->LayerDone();
}

}  // namespace

WorkerStarter startWorkerThread = [](std::function<void()> body) { return std::thread(std::move(body)); };

ExportPipeline::ExportPipeline(const Options& options, const Outcomes& outcomes, int workers)
    : options_(options), outcomes_(outcomes), workers_(workers) {}

void ExportPipeline::StartWorkers() {
    started_ = true;
    if (workers_ < 2) return;  // one thread: each layer is done before the next is read
    const size_t wanted = static_cast<size_t>(workers_);
    threads_.reserve(wanted);
    const size_t started = StartThreads(wanted);
    // A start failed: the process is out of threads, or of address space for
    // their stacks. Half of those it got are given back, so that the layers'
    // buffers and the encoders' memory still have room; the output is the
    // same for any number of threads, none included.
    if (started < wanted) {
        StopThreads();
        StartThreads(started / 2);
    }
    window_ = threads_.size();
}

size_t ExportPipeline::StartThreads(size_t count) {
    try {
        while (threads_.size() < count) threads_.push_back(startWorkerThread([this] { Work(); }));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads_.size();
}

void ExportPipeline::StopThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
}

ExportPipeline::~ExportPipeline() { StopThreads(); }

void ExportPipeline::Submit(std::unique_ptr<LayerJob> job, bool last) {
    // Alone in the pipeline with nothing to read after it, a layer gains
    // nothing from a worker: it is written straight to its file, with no
    // copy of the encoded file in memory (the same bytes).
    const bool alone = last && inFlight_.empty();
    if (job->write && !alone && !started_) StartWorkers();
    if (threads_.empty() || alone) {
        if (job->write) PrepareLayer(job->layer, options_, false, job->prepared);
        CommitJob(*job, options_, outcomes_);
        return;
    }
    LayerJob* queued = job.get();
    inFlight_.push_back(std::move(job));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued->write) {
            queue_.push_back(queued);
        } else {
            queued->ready = true;
        }
    }
    if (queued->write) work_.notify_one();
    CommitOldest(window_);
}

void ExportPipeline::CommitOldest(size_t keep) {
    while (!inFlight_.empty()) {
        LayerJob& oldest = *inFlight_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inFlight_.size() > keep) {
                done_.wait(lock, [&oldest] { return oldest.ready; });
            } else if (!oldest.ready) {
                return;
            }
        }
        CommitJob(oldest, options_, outcomes_);
        inFlight_.pop_front();  // its buffer is released here, on this thread
    }
}

void ExportPipeline::Work() {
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

}  // namespace varnock
