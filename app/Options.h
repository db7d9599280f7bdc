#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace varnock {

class ImageSink;
struct PngColourChunks;
namespace render {
class ColourConversion;
}

// The most encoding threads -j may ask for.
constexpr int kMaxJobs = 256;

// The layers that -only names: ranges of indices, both ends included. With
// no range given, every layer is selected.
struct LayerSelection {
    std::vector<std::pair<int32_t, int32_t>> ranges;

    bool Selects(int32_t index) const;
};

// Parses an -only list, "3", "0,2,5", "4-9" or "1,4-6", into `selection`,
// adding to the ranges it holds. Numbers are decimal digits only, up to
// INT32_MAX; a range goes upwards. False, leaving `selection` as it was, for
// anything else.
[[nodiscard]] bool ParseLayerList(const char* text, LayerSelection& selection);

struct Options {
    bool metatofn = false;  // name files prefix, index, offset and name
    bool layernum = false;  // put the layer index before the name
    bool tga = false;       // write TGA instead of PNG
    bool full = false;      // read every layer as the file describes it
    int jobs = 0;           // threads that encode layers; 0: one per CPU the process may use
    int compressionLevel = -1;  // zlib level of PNG files, the lossless effort of WebP files; -1: the library's default
    const char* inputPath = nullptr;
    const char* prefix = "";
    const char* manifestPath = nullptr;  // -json: where the manifest goes; "-": standard output
    bool list = false;                   // print the layer lines only, write no layer files
    bool only = false;                   // write only the layers in `selection`
    LayerSelection selection;
    bool visible = false;  // write only the layers that show: not hidden, not in a hidden group
    bool utf8 = false;     // keep UTF-8 characters in output names
    // The renderer's options; each implies `full`.
    const char* compositePath = nullptr;  // -composite: the document rendered from its layers
    const char* mergedPath = nullptr;     // -merged: the merged image the file stores
    bool render = false;                  // -render: each layer file as the editor shows the layer
    bool groups = false;                  // -groups: each group's record gets a file of the group
    // -comp: the layer comp the renderer shows the layers as, by its name or
    // its 0-based index in the document's list; implies `full`.
    const char* comp = nullptr;
    // The options for batch runs.
    bool strict = false;     // status 2 when any layer is FAILED or its file not written
    bool mkdir = false;      // create the prefix's folder, and its parents, when the prefix ends in '/'
    bool unique = false;     // a layer never replaces the file an earlier layer of the run took
    bool progress = false;   // the layers done and the time left, on standard error
    bool withInput = false;  // each layer line begins with the input's name
    // The arguments after the prefix that look like options; ignored.
    std::vector<const char*> misplacedOptions;
    bool trim = false;  // -trim: each layer file cropped to its pixels with alpha above 0
    bool webp = false;  // -webp or -q: write WebP instead of PNG
    int webpQuality = -1;  // -q: the lossy quality, 0-100; -1: lossless
    // Colour profiles: -keep-profile puts the document's profile into every
    // PNG; -srgb converts every image from it to sRGB (and implies `full`).
    bool keepProfile = false;
    bool srgb = false;
    // What the walk makes of them for the document it reads: the chunks of
    // every PNG, and the conversion of every image's pixels. None: as before.
    const PngColourChunks* pngColour = nullptr;
    const render::ColourConversion* conversion = nullptr;
    const std::string* colourNote = nullptr;  // the manifest's colourManagement
    // Where the banner, the usage text, the layer lines and every message
    // but libpng's go: standard output, or standard error when the manifest
    // takes standard output.
    std::FILE* messages = stdout;
    // What the library sets in place of the command line's files and
    // streams. `input`: the stream to read, instead of opening inputPath
    // (which still names it in messages and the manifest). `images`: where
    // the layer files, the composite and the merged image go instead of
    // files. `manifestText`: the manifest goes there, as with -json but
    // kept in memory. `describeRendering`: the manifest's entries carry
    // what the renderer reads of each record, as with the renderer's
    // options, without rendering.
    std::FILE* input = nullptr;
    ImageSink* images = nullptr;
    std::string* manifestText = nullptr;
    bool describeRendering = false;
    // The library's: a record without a name is "_" in file names, not the
    // hidden ".png" the command line writes for it.
    bool nameEmptyLayers = false;

    bool WritesManifestToStdout() const;
    // Whether the run makes a manifest: -json, or the library's text.
    bool MakesManifest() const { return manifestPath != nullptr || manifestText != nullptr; }
    // Whether the input path names standard input: "-", as a file named
    // "-" is "./-".
    bool ReadsStandardInput() const;
    // Whether any layer is composited: -composite, -render or -groups.
    bool Renders() const { return compositePath != nullptr || render || groups; }
    // The threads that encode layers: -j, or DefaultJobCount() without it; 1
    // for TGA files, which are the pixels as they are and have nothing to
    // encode.
    int EncodingThreads() const;
};

// The number of CPUs this process may run on, 1 to kMaxJobs: -j's default.
int DefaultJobCount();

enum class CommandLineAction {
    kExport,         // an input path was given
    kUsage,          // no input path, or a request for help: usage text, status 0
    kUnknownOption,  // an unrecognised option: its name, the usage text, status 1
    kInvalidValue,   // an option's value out of range or missing: the usage text, status 1
    kInvalidList,    // a malformed -only list: the list, the usage text, status 1
    kVersion,        // --version: the banner alone, status 0
    kConflict,       // two options that exclude each other: both names, the usage text, status 1
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::kUsage;
    Options options;
    const char* unknownOption = nullptr;
    // For kInvalidValue: the option ("-j") and the value as given ("" when
    // the arguments ended).
    const char* invalidOption = nullptr;
    const char* invalidValue = nullptr;
    // For kInvalidList: the list as given ("" when the arguments ended).
    const char* invalidList = nullptr;
    // For kConflict: the two options, in the order of the usage text.
    const char* conflictingOptions[2] = {nullptr, nullptr};
};

// Whether `value`, given to an option that names a file to write, can be
// that file. Refused: a value that begins with '-' (but "-" alone, standard
// output), which is the next argument where the name was left out; an
// existing file that begins with the PSD signature "8BPS"; and the input
// itself, the same file by any path (or the same path while it does not
// exist).
bool IsOutputFileValue(const char* value, const char* inputPath);

// Options come before the input path; "--" ends them. -j and -z take a
// number, as the next argument or joined ("-j4"); -json and -only take the
// next argument, whatever it looks like. The argument after the input path
// is the prefix, whatever it looks like; any further ones are ignored.
// Reading stops at the first option that ends the run (-h, --help,
// --version or an error), so the options after it play no part. With an
// input path, the -json file is then checked by IsOutputFileValue. -tga and
// WebP (-webp, or -q, which implies it) name two formats for the same files:
// given together they are refused, whichever comes first.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace varnock
