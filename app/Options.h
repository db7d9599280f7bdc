#pragma once

namespace varnock {

// The most encoding threads -j may ask for.
constexpr int kMaxJobs = 256;

struct Options {
    bool metatofn = false;  // name files prefix, index, offset and name
    bool layernum = false;  // put the layer index before the name
    bool tga = false;       // write TGA instead of PNG
    int jobs = 0;           // threads that encode layers; 0: one per CPU the process may use
    int compressionLevel = -1;  // zlib level of PNG files; -1: libpng's default
    const char* inputPath = nullptr;
    const char* prefix = "";
};

enum class CommandLineAction {
    kExport,         // an input path was given
    kUsage,          // no input path, or a request for help: usage text, status 0
    kUnknownOption,  // an unrecognised option: its name, the usage text, status 1
    kInvalidValue,   // an option's value out of range or missing: the usage text, status 1
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::kUsage;
    Options options;
    const char* unknownOption = nullptr;
    // For kInvalidValue: the option ("-j") and the value as given ("" when
    // the arguments ended).
    const char* invalidOption = nullptr;
    const char* invalidValue = nullptr;
};

// Options come before the input path; "--" ends them. -j and -z take a
// number, as the next argument or joined ("-j4"). The argument after the
// input path is the prefix, whatever it looks like; any further ones are
// ignored.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace varnock
