/*
 * Keeps the running state of one export and the small path helpers around it. For -unique, the
 * pipeline asks UniquePath for a free path first and calls Took once the file is written, or at
 * once when only listing. Failures are noted before LayerDone counts the layer. That count and the
 * start time give the progress estimate.
 */
#include "app/BatchRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varnock {

// The options are held by reference and must outlive the run. The clock starts here, so time spent
// before the first layer counts in the estimate.
BatchRun::BatchRun(const Options& options, int32_t layerCount)
    : options_(options),
      layerCount_(layerCount),
      terminal_(options.progress && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

namespace {

// The path with "~N" put before its extension: the last '.' of its last
// component, which every layer file's name ends with.
bool AddIndex(char (&path)[kOutputPathSize], int32_t index) {
    const std::string whole = path;
    const size_t slash = whole.rfind('/');
    size_t dot = whole.rfind('.');
    // A dot in a folder name is no extension: "a.b/c" with index 3 becomes "a.b/c~3".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = whole.size();
    const std::string marked = whole.substr(0, dot) + "~" + std::to_string(index) + whole.substr(dot);
    if (marked.size() >= kOutputPathSize) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path, marked.c_str(), marked.size() + 1);
    return true;
}

}  // namespace

bool BatchRun::UniquePath(char (&path)[kOutputPathSize], int32_t index) const {
    // Each round lengthens the path, so the loop ends at a free name or one that no longer fits:
    // "a.png", "a~3.png", "a~3~3.png".
    while (taken_.count(path) != 0) {
        if (!AddIndex(path, index)) return false;
    }
    return true;
}

void BatchRun::LayerNotWritten(int32_t index, const std::string& reason) {
    anyFailed_ = true;
    if (!options_.strict) return;
    // The library keeps its messages: the reasons go with them.
    std::FILE* stream = options_.input != nullptr ? options_.messages : stderr;
    if (terminal_) std::fputs("\r\033[K", stderr);  // the progress bar gives way to the message
    std::fprintf(stream, "varnock: %s: layer %d: %s\n", InputName(options_), index, reason.c_str());
}

void BatchRun::LayerDone() {
    ++done_;
    if (!options_.progress) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Average time per layer times the layers left: 3 of 12 done in 6 s gives 18 s. Counting first
    // keeps the divisor above zero.
    PrintProgress(elapsed / done_ * (layerCount_ - done_));
}

void BatchRun::PrintProgress(double secondsLeft) const {
    const long left = static_cast<long>(secondsLeft + 0.5);
    const char* input = InputName(options_);
    if (!terminal_) {
        std::fprintf(stderr, "varnock: %s: %d/%d layers, %lds left\n", input, done_, layerCount_, left);
        return;
    }
    constexpr int kBarWidth = 30;
    // Multiplied in 64 bits, then rounded down: 5 of 12 fills 12 of 30 cells. The bar relies on
    // done_ not passing layerCount_.
    const int filled = static_cast<int>(static_cast<int64_t>(done_) * kBarWidth / layerCount_);
    char bar[kBarWidth + 1];
    std::memset(bar, '#', static_cast<size_t>(filled));
    std::memset(bar + filled, '.', static_cast<size_t>(kBarWidth - filled));
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r\033[K%s [%s] %d/%d, %lds left", input, bar, done_, layerCount_, left);
    if (done_ == layerCount_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

const char* InputName(const Options& options) { return options.inputPath != nullptr ? options.inputPath : "-"; }

bool MakePrefixFolder(const char* prefix) {
    const std::string folder = prefix;
    if (folder.empty() || folder.back() != '/') return true;
    // Each folder on the way, from the first: an existing one is passed.
    for (size_t end = folder.find('/', 1); end != std::string::npos; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0777) == 0) continue;
        if (errno != EEXIST) return false;
        struct stat found {};
        if (stat(part.c_str(), &found) != 0) return false;
        // mkdir reports EEXIST for a plain file too, so the type decides; stat follows links, so a
        // link to a folder passes.
        if (!S_ISDIR(found.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

}  // namespace varnock
