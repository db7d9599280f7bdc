#pragma once

namespace varnock {

struct Options {
    bool metatofn = false;  // name files prefix, index, offset and name
    bool layernum = false;  // put the layer index before the name
    bool tga = false;       // write TGA instead of PNG
    const char* inputPath = nullptr;
    const char* prefix = "";
};

enum class CommandLineAction {
    kExport,         // an input path was given
    kUsage,          // no input path, or a request for help: usage text, status 0
    kUnknownOption,  // an unrecognised option: its name, the usage text, status 1
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::kUsage;
    Options options;
    const char* unknownOption = nullptr;
};

// Options come before the input path; "--" ends them. The argument after the
// input path is the prefix, whatever it looks like; any further ones are
// ignored.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace varnock
