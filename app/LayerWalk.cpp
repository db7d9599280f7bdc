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
#include "app/Manifest.h"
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
    uint8_t opacity = 0;
    uint8_t blendKey[4] = {};
    bool failed = false;    // not reached by the decode, or too large for a buffer
    bool exported = false;  // has pixels and a rectangle to write
    bool selected = true;   // named by -only, or no -only given
    bool write = false;     // exported, selected and not -list: has a file to write
    ExportedLayer layer{};
    PixelBuffer pixels;
    PreparedLayer prepared;
    bool ready = false;  // prepared; guarded by the pipeline's mutex once workers run
};

void PrintLayerLine(const LayerJob& job, std::FILE* stream) {
    if (job.failed) {
        std::fprintf(stream, "Layer %i: FAILED (%s)\n", job.index, job.name);
        return;
    }
    std::fprintf(stream, "Layer %i: \"%s\", width:%" PRId64 ", height:%" PRId64 ", x:%d, y:%d%s\n", job.index,
                 job.name, job.width, job.height, job.left, job.top, job.hidden ? ", HIDDEN" : "");
}

// The manifest's entry for a layer once it is committed: `written` tells
// whether its file was written.
ManifestLayer DescribeOutcome(const LayerJob& job, bool mergedImage, bool written, const Options& options) {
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
    if (job.failed) {
        entry.status = LayerStatus::kFailed;
    } else if (!job.exported) {
        entry.status = LayerStatus::kEmpty;
    } else if (job.write) {
        entry.status = written ? LayerStatus::kWritten : LayerStatus::kError;
        if (job.prepared.pathFits) entry.file = job.prepared.path;
    } else {
        // Not written by choice: the path the layer would have had.
        entry.status = job.selected ? LayerStatus::kListed : LayerStatus::kSkipped;
        char path[kOutputPathSize];
        if (LayerOutputPath(path, job.layer, options)) entry.file = path;
    }
    return entry;
}

// Where committed layers are told of: the manifest, when one is asked for.
struct Outcomes {
    Manifest* manifest = nullptr;
    bool mergedImage = false;
};

// The line, then the file. Runs on the reading thread, in record order.
void CommitJob(const LayerJob& job, const Options& options, const Outcomes& outcomes) {
    PrintLayerLine(job, options.messages);
    const bool written = job.write && CommitLayer(job.layer, job.prepared, options);
    if (outcomes.manifest != nullptr) {
        outcomes.manifest->layers.push_back(DescribeOutcome(job, outcomes.mergedImage, written, options));
    }
}

// Layers are prepared (encoded) on worker threads and committed (printed
// and written) on the reading thread strictly in record order, as one
// thread would do them. At most `workers` layers wait in the pipeline when
// Submit returns, so with the one the reader decodes next, no more than
// workers + 1 layers hold memory, however many the file has.
class ExportPipeline {
public:
    ExportPipeline(const Options& options, const Outcomes& outcomes, int workers)
        : options_(options), outcomes_(outcomes), window_(static_cast<size_t>(workers)) {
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
            CommitJob(oldest, options_, outcomes_);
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
    const Outcomes outcomes_;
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
    job->opacity = record.opacity;
    std::memcpy(job->blendKey, record.blendKey, sizeof job->blendKey);
    job->failed = !reachable || !document.FitsBuffer(record);
    job->exported = !job->failed && Exportable(document, record);
    job->selected = !options.only || options.selection.Selects(index);
    job->write = job->exported && job->selected && !options.list;
    job->layer = DescribeLayer(index, record);
    const bool refused = job->write && LayerFileRefused(job->layer, options);
    // Only a layer that goes to a file needs its pixels; the others are only
    // passed over, which reaches the same layers after them as decoding does.
    if (reachable) reachable = document.ReadLayerChannelData(in, index, job->write && !refused);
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

// The manifest's header part, before any layer is committed.
std::unique_ptr<Manifest> DescribeDocument(const PsdDocument& document, const Options& options) {
    auto manifest = std::make_unique<Manifest>();
    manifest->input = options.inputPath;
    manifest->version = document.version;
    manifest->channels = document.channels;
    manifest->width = document.width;
    manifest->height = document.height;
    manifest->depth = document.depth;
    manifest->colorMode = document.colorMode;
    manifest->mergedImage = document.mergedImageOnly;
    manifest->full = document.full;
    manifest->layers.reserve(static_cast<size_t>(document.layerCount));
    return manifest;
}

// The record's name as a group's: the whole Unicode name where it has one.
std::string GroupName(const PsdLayer& record) {
    return record.hasUnicodeName ? record.unicodeName : std::string(record.name, strnlen(record.name, 32));
}

// -full: each layer's Unicode name and enclosing groups. Records run from the
// bottom of the stack to the top, and a group is a divider record (its end)
// below its layers and a group record above them; so from the top down, a
// group record opens a group and a divider closes it. Both get the groups
// around their own.
void DescribeGroups(const PsdDocument& document, Manifest& manifest) {
    std::vector<std::string> open;
    for (int32_t index = document.layerCount - 1; index >= 0; --index) {
        const PsdLayer& record = document.layers[index];
        if (record.sectionType == 3 && !open.empty()) open.pop_back();
        if (static_cast<size_t>(index) < manifest.layers.size()) {
            ManifestLayer& entry = manifest.layers[static_cast<size_t>(index)];
            if (record.hasUnicodeName) entry.unicodeName = record.unicodeName;
            entry.groupPath = open;
        }
        if (record.sectionType == 1 || record.sectionType == 2) open.push_back(GroupName(record));
    }
}

}  // namespace

// A TGA file is the pixels as they are: nothing to encode, so the threads
// would only add their hand-overs.
static int EncodingThreads(const Options& options) {
    if (options.tga) return 1;
    return options.jobs > 0 ? options.jobs : AvailableCpus();
}

int AvailableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxJobs);
}

int WalkLayers(const Options& options) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(options.inputPath, "rb"), std::fclose);
    auto document = std::make_unique<PsdDocument>();
    document->full = options.full;
    auto in = input ? std::make_unique<BigEndianReader>(input.get()) : nullptr;
    if (!in || !document->ReadUntilChannelData(*in)) {
        std::fprintf(options.messages, "Error loading %s\n", options.inputPath);
        return 1;
    }
    InputCopy copy;
    if (!options.list && OutputReplacesInput(*document, options, input.get()) && CopyInput(input.get(), copy)) {
        const int64_t position = in->Position();
        in = std::make_unique<BigEndianReader>(copy.stream.get());
        in->Seek(position);
    }

    std::unique_ptr<Manifest> manifest;
    if (options.manifestPath != nullptr) manifest = DescribeDocument(*document, options);
    {
        const Outcomes outcomes{manifest.get(), document->mergedImageOnly};
        ExportPipeline pipeline(options, outcomes, EncodingThreads(options));
        bool reachable = !in->AtEnd();
        for (int32_t index = 0; index < document->layerCount; ++index) {
            pipeline.Submit(ReadLayer(*document, *in, index, reachable, options), index + 1 == document->layerCount);
        }
        pipeline.Finish();
    }
    if (manifest && document->full && !document->mergedImageOnly) DescribeGroups(*document, *manifest);
    // Written once every layer is done: a run that libpng ends writes none.
    if (manifest && !WriteManifestFile(ManifestJson(*manifest), options.manifestPath)) {
        std::fprintf(options.messages, "Error saving manifest %s\n", options.manifestPath);
        return 1;
    }
    return 0;
}

}  // namespace varnock
