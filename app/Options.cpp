#include "app/Options.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace varnock {

bool LayerSelection::Selects(int32_t index) const {
    for (const auto& range : ranges) {
        if (index >= range.first && index <= range.second) return true;
    }
    return false;
}

bool Options::WritesManifestToStdout() const { return manifestPath != nullptr && std::strcmp(manifestPath, "-") == 0; }

bool Options::ReadsStandardInput() const {
    return input == nullptr && inputPath != nullptr && std::strcmp(inputPath, "-") == 0;
}

int Options::EncodingThreads() const {
    if (tga) return 1;
    return jobs > 0 ? jobs : DefaultJobCount();
}

int DefaultJobCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxJobs);
}

namespace {

// A run of decimal digits at `text` up to INT32_MAX; moves `text` past it.
// False when there is no digit or the number is larger.
bool TakeIndex(const char*& text, int32_t& value) {
    if (*text < '0' || *text > '9') return false;
    int64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > INT32_MAX) return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

bool ParseLayerList(const char* text, LayerSelection& selection) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (;;) {
        int32_t first = 0;
        if (!TakeIndex(text, first)) return false;
        int32_t last = first;
        if (*text == '-') {
            ++text;
            if (!TakeIndex(text, last) || last < first) return false;
        }
        ranges.emplace_back(first, last);
        if (*text == '\0') break;
        if (*text != ',') return false;
        ++text;
    }
    selection.ranges.insert(selection.ranges.end(), ranges.begin(), ranges.end());
    return true;
}

namespace {

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

void TakePaths(CommandLine& line, int argc, const char* const* argv, int first) {
    if (first >= argc) return;  // nothing to export: usage
    line.action = CommandLineAction::kExport;
    line.options.inputPath = argv[first];
    if (first + 1 < argc) line.options.prefix = argv[first + 1];
    for (int i = first + 2; i < argc; ++i) {
        if (argv[i][0] == '-') line.options.misplacedOptions.push_back(argv[i]);
    }
}

// A decimal number of digits only, within low..high; -1 otherwise.
int ParseNumber(const char* text, int low, int high) {
    int32_t value = 0;
    if (!TakeIndex(text, value) || *text != '\0' || value < low || value > high) return -1;
    return value;
}

// An option with a number: "-j 4" or "-j4". Moves `i` past the value it
// took; false, with the action set, for a value that is missing or out of
// range.
bool TakeNumber(CommandLine& line, int argc, const char* const* argv, int& i, const char* option, int low,
                int high, int& value) {
    const size_t nameLength = std::strlen(option);
    const char* text = argv[i] + nameLength;
    if (*text == '\0') text = ++i < argc ? argv[i] : "";
    value = ParseNumber(text, low, high);
    if (value >= 0) return true;
    line.action = CommandLineAction::kInvalidValue;
    line.invalidOption = option;
    line.invalidValue = text;
    return false;
}

// The option alone, or joined to a number; "-jobs" stays an unknown option.
bool IsNumberOption(const char* argument, const char* option) {
    const size_t length = std::strlen(option);
    if (std::strncmp(argument, option, length) != 0) return false;
    return argument[length] == '\0' || (argument[length] >= '0' && argument[length] <= '9');
}

// The argument after an option that takes one, moving `i` to it; "" when the
// arguments end.
const char* TakeArgument(int argc, const char* const* argv, int& i) { return ++i < argc ? argv[i] : ""; }

// An option that names a file, such as "-json m.json": false, with the
// action set, when the arguments end before the name.
bool TakeFileArgument(CommandLine& line, int argc, const char* const* argv, int& i, const char* option,
                      const char*& path) {
    path = TakeArgument(argc, argv, i);
    if (*path != '\0') return true;
    line.action = CommandLineAction::kInvalidValue;
    line.invalidOption = option;
    line.invalidValue = path;
    path = nullptr;
    return false;
}

CommandLine ParseArguments(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            TakePaths(line, argc, argv, i);
            return line;
        }
        if (Is(argument, "-metatofn")) {
            line.options.metatofn = true;
        } else if (Is(argument, "-layernum")) {
            line.options.layernum = true;
        } else if (Is(argument, "-tga")) {
            line.options.tga = true;
        } else if (Is(argument, "-full")) {
            line.options.full = true;
        } else if (IsNumberOption(argument, "-j")) {
            if (!TakeNumber(line, argc, argv, i, "-j", 1, kMaxJobs, line.options.jobs)) return line;
        } else if (IsNumberOption(argument, "-z")) {
            if (!TakeNumber(line, argc, argv, i, "-z", 0, 9, line.options.compressionLevel)) return line;
        } else if (Is(argument, "-json")) {
            if (!TakeFileArgument(line, argc, argv, i, "-json", line.options.manifestPath)) return line;
        } else if (Is(argument, "-composite")) {
            if (!TakeFileArgument(line, argc, argv, i, "-composite", line.options.compositePath)) return line;
        } else if (Is(argument, "-merged")) {
            if (!TakeFileArgument(line, argc, argv, i, "-merged", line.options.mergedPath)) return line;
        } else if (Is(argument, "-render")) {
            line.options.render = true;
        } else if (Is(argument, "-groups")) {
            line.options.groups = true;
        } else if (Is(argument, "-comp")) {
            if (!TakeFileArgument(line, argc, argv, i, "-comp", line.options.comp)) return line;
        } else if (Is(argument, "-list")) {
            line.options.list = true;
        } else if (Is(argument, "-only")) {
            const char* list = TakeArgument(argc, argv, i);
            if (!ParseLayerList(list, line.options.selection)) {
                line.action = CommandLineAction::kInvalidList;
                line.invalidList = list;
                return line;
            }
            line.options.only = true;
        } else if (Is(argument, "-visible")) {
            line.options.visible = true;
        } else if (Is(argument, "-utf8")) {
            line.options.utf8 = true;
        } else if (Is(argument, "-strict")) {
            line.options.strict = true;
        } else if (Is(argument, "-mkdir")) {
            line.options.mkdir = true;
        } else if (Is(argument, "-unique")) {
            line.options.unique = true;
        } else if (Is(argument, "-progress")) {
            line.options.progress = true;
        } else if (Is(argument, "-with-input")) {
            line.options.withInput = true;
        } else if (Is(argument, "-trim")) {
            line.options.trim = true;
        } else if (Is(argument, "-webp")) {
            line.options.webp = true;
        } else if (IsNumberOption(argument, "-q")) {
            if (!TakeNumber(line, argc, argv, i, "-q", 0, 100, line.options.webpQuality)) return line;
        } else if (Is(argument, "-keep-profile")) {
            line.options.keepProfile = true;
        } else if (Is(argument, "-srgb")) {
            line.options.srgb = true;
        } else if (Is(argument, "--version")) {
            line.action = CommandLineAction::kVersion;
            return line;
        } else if (Is(argument, "--")) {
            TakePaths(line, argc, argv, i + 1);
            return line;
        } else if (Is(argument, "-h") || Is(argument, "--help")) {
            return line;
        } else {
            line.action = CommandLineAction::kUnknownOption;
            line.unknownOption = argument;
            return line;
        }
    }
    return line;
}

// Whether the file at `path` begins with the PSD signature; false for
// anything but a regular file, which is never read (a pipe would wait).
bool BeginsWithPsdSignature(const char* path) {
    struct stat file {};
    if (stat(path, &file) != 0 || !S_ISREG(file.st_mode)) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char signature[4] = {};
    const bool psd = read(fd, signature, sizeof signature) == 4 && std::memcmp(signature, "8BPS", 4) == 0;
    close(fd);
    return psd;
}

// Refuses the value of an option that names an output file, as an invalid
// value, and forgets it.
void CheckOutputFileValue(CommandLine& line, const char* option, const char*& value) {
    if (value == nullptr || IsOutputFileValue(value, line.options.inputPath)) return;
    line.action = CommandLineAction::kInvalidValue;
    line.invalidOption = option;
    line.invalidValue = value;
    value = nullptr;
}

void CheckImageFileValue(CommandLine& line, const char* option, const char*& value) {
    if (line.action != CommandLineAction::kExport || value == nullptr) return;
    if (Is(value, "-")) {
        line.action = CommandLineAction::kInvalidValue;
        line.invalidOption = option;
        line.invalidValue = value;
        value = nullptr;
        return;
    }
    CheckOutputFileValue(line, option, value);
}

// -tga and WebP are two formats for the same files.
void CheckOneImageFormat(CommandLine& line) {
    const Options& options = line.options;
    if (line.action != CommandLineAction::kExport || !options.tga) return;
    if (!options.webp && options.webpQuality < 0) return;
    line.action = CommandLineAction::kConflict;
    line.conflictingOptions[0] = "-tga";
    line.conflictingOptions[1] = options.webp ? "-webp" : "-q";
}

}  // namespace

bool IsOutputFileValue(const char* value, const char* inputPath) {
    if (Is(value, "-")) return true;
    if (value[0] == '-' || Is(value, inputPath) || BeginsWithPsdSignature(value)) return false;
    struct stat output {}, input {};
    return stat(value, &output) != 0 || stat(inputPath, &input) != 0 || output.st_dev != input.st_dev ||
           output.st_ino != input.st_ino;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line = ParseArguments(argc, argv);
    // The input path comes after the options: the files they name are
    // checked against it here, before anything is opened.
    if (line.action == CommandLineAction::kExport) {
        CheckOutputFileValue(line, "-json", line.options.manifestPath);
        // An image goes to a file: standard output carries the lines.
        CheckImageFileValue(line, "-composite", line.options.compositePath);
        CheckImageFileValue(line, "-merged", line.options.mergedPath);
    }
    CheckOneImageFormat(line);
    Options& options = line.options;
    if (options.webpQuality >= 0) options.webp = true;  // a quality asks for lossy WebP
    if (options.compositePath != nullptr || options.mergedPath != nullptr || options.render || options.groups ||
        options.comp != nullptr) {
        options.full = true;  // the renderer, and the layer comps, read the file as it describes itself
    }
    if (options.srgb) options.full = true;  // the colour values as stored, in the document's mode
    line.options.messages = line.options.WritesManifestToStdout() ? stderr : stdout;
    return line;
}

}  // namespace varnock
