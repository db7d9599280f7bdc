#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/LayerExport.h"
#include "app/Manifest.h"
#include "app/Options.h"
#include "psd/PixelBuffer.h"

namespace varnock {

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
    bool failed = false;    // not reached by the decode, or too large for a buffer or for memory
    bool exported = false;  // has pixels and a rectangle to write
    bool selected = true;   // named by -only, or no -only given
    bool write = false;     // exported, selected and not -list: has a file to write
    // -trim, for a layer with no file to write: `layer` holds the rectangle
    // its file would have had (`measured`), or it has no pixel with alpha
    // (`cleared`).
    bool measured = false;
    bool cleared = false;
    std::optional<ManifestRendering> rendering;  // with the renderer's options
    ExportedLayer layer{};
    PixelBuffer pixels;
    PreparedLayer prepared;
    bool ready = false;  // prepared; guarded by the pipeline's mutex once workers run
};

class BatchRun;

// Where committed layers are told of: the manifest, when one is asked for.
struct Outcomes {
    Manifest* manifest = nullptr;
    bool mergedImage = false;
    BatchRun* batch = nullptr;  // the options for batch runs, where the run has them
};

// Starts a worker thread running `body`. Throws std::system_error when the
// system gives no more threads (a process limit, or no address space for a
// stack), as std::thread does. Tests put in one that fails on purpose.
using WorkerStarter = std::thread (*)(std::function<void()> body);
extern WorkerStarter startWorkerThread;

// Layers are prepared (encoded) on worker threads and committed (printed
// and written) on the reading thread strictly in record order, as one
// thread would do them. At most `workers` layers wait in the pipeline when
// Submit returns, so with the one the reader decodes next, no more than
// workers + 1 layers hold memory, however many the file has. The workers
// start with the first layer that has a file to encode: a run that encodes
// nothing (-list) starts none.
class ExportPipeline {
public:
    ExportPipeline(const Options& options, const Outcomes& outcomes, int workers);
    ExportPipeline(const ExportPipeline&) = delete;
    ExportPipeline& operator=(const ExportPipeline&) = delete;
    ~ExportPipeline();

    // Takes the next layer; `last` says that no layer follows it.
    void Submit(std::unique_ptr<LayerJob> job, bool last);
    // Commits every layer still in the pipeline.
    void Finish() { CommitOldest(0); }
    // Finish, for memory that runs out while the next layer is read: the
    // layers waiting give theirs back. False when none waits.
    bool CommitWaiting() {
        if (inFlight_.empty()) return false;
        Finish();
        return true;
    }

private:
    // Commits from the oldest layer on while layers are ready, and waits for
    // them while more than `keep` are in the pipeline.
    void CommitOldest(size_t keep);
    // Starts the worker threads, as many as the system gives up to the
    // number asked for; with none, each layer is done on the reading thread.
    void StartWorkers();
    // Starts threads until `count` run or a start fails; returns how many run.
    size_t StartThreads(size_t count);
    // Stops and joins every worker, once the queued layers are prepared.
    void StopThreads();
    // A worker thread: prepares queued layers until the pipeline stops.
    void Work();

    const Options& options_;
    const Outcomes outcomes_;
    const int workers_;  // asked for
    bool started_ = false;
    size_t window_ = 0;
    std::deque<std::unique_ptr<LayerJob>> inFlight_;  // reading thread only

    std::mutex mutex_;
    std::condition_variable work_;  // a layer is queued, or the pipeline stops
    std::condition_variable done_;  // a layer is ready
    std::deque<LayerJob*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};


}  // namespace varnock
