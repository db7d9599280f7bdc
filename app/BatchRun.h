#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "app/LayerExport.h"
#include "app/Options.h"

namespace varnock {

// What a run keeps for the options that scripts lean on: the files its
// layers took (-unique), whether any layer went wrong (-strict), and how
// far it has come (-progress). Told of each layer as it is committed, on
// the reading thread in record order, so it is the same for any -j.
class BatchRun {
public:
    BatchRun(const Options& options, int32_t layerCount);

    // -unique: a path an earlier layer took gets "~N" before its extension,
    // N the layer's index (again, should that too be taken). False, leaving
    // the path empty, when it then no longer fits.
    [[nodiscard]] bool UniquePath(char (&path)[kOutputPathSize], int32_t index) const;
    // The path is a layer's file from here on.
    void Took(const char* path) { taken_.insert(path); }

    // A layer that is FAILED.
    void LayerFailed() { anyFailed_ = true; }
    // A layer whose file was not written, and why; with -strict the reason
    // goes to standard error.
    void LayerNotWritten(int32_t index, const std::string& reason);
    // A layer committed, whatever became of it: -progress counts it.
    void LayerDone();

    // -strict's status: 2 when any layer went wrong, else `status`.
    int Status(int status) const { return options_.strict && anyFailed_ && status == 0 ? 2 : status; }

private:
    void PrintProgress(double secondsLeft) const;

    const Options& options_;
    const int32_t layerCount_;
    bool anyFailed_ = false;
    std::set<std::string> taken_;
    int32_t done_ = 0;
    bool terminal_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Where the input's name goes in messages: the path as given, "-" for
// standard input.
const char* InputName(const Options& options);

// -mkdir: makes the prefix's folder and its parents, where the prefix ends
// in '/'. False, with errno set, when a folder could not be made.
[[nodiscard]] bool MakePrefixFolder(const char* prefix);

}  // namespace varnock
