#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnock {

// What became of one layer, as the manifest tells it.
enum class LayerStatus {
    kWritten,  // its file was written
    kEmpty,    // no pixels to write: a width or height of 0 or less
    kFailed,   // the file ends before its pixels, or they are too many for a buffer or for memory (the FAILED line)
    kError,    // its file could not be written ("Error saving layer")
    kSkipped,  // not named by -only
    kListed,   // -list: would be written
};

const char* LayerStatusName(LayerStatus status);

// A rectangle of the document: left, top, width, height.
struct ManifestRect {
    int64_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const ManifestRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// What the renderer's options add to a layer's entry: the record's kind
// (pixel, group, groupEnd, type, shape, smartObject, adjustment, fill),
// its clipping and fill opacity, its user mask (rectangle, and whether it
// is enabled), and the rectangle its file shows where that is not the
// record's (a group's contents).
// A layer effect: its kind ("dropShadow", ...), whether the layer style
// turns it on, and whether the renderer draws it.
struct ManifestEffect {
    const char* kind = "";
    bool enabled = false;
    bool rendered = false;
};

struct ManifestRendering {
    const char* kind = "pixel";
    // What the renderer draws of the record by an approximation of the
    // editor's own ("dissolve": its noise is not the editor's).
    std::vector<const char*> approximate;
    // An adjustment or fill layer's block key ("levl", "GdFl", ...), and
    // for an adjustment layer whether the renderer applies it.
    std::string adjustment;
    std::optional<bool> adjustmentRendered;
    std::vector<ManifestEffect> effects;
    bool clipped = false;
    uint8_t fillOpacity = 255;
    std::optional<ManifestRect> mask;
    bool maskEnabled = false;
    std::optional<ManifestRect> rendered;
};

// One layer as printed in its line, with the record's other fields.
struct ManifestLayer {
    int32_t index = 0;
    std::string name;  // the bytes printed in the layer line
    int32_t left = 0;
    int32_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool hidden = false;
    bool visible = true;  // not hidden, nor inside a hidden group
    std::optional<uint8_t> opacity;  // none for the merged image, which has no record
    std::optional<std::string> blendKey;  // the record's four bytes; none for the merged image
    LayerStatus status = LayerStatus::kEmpty;
    std::optional<std::string> file;  // the output path, written or that would have been
    std::optional<std::string> reason;  // kError: why the file was not written
    std::optional<ManifestRect> trimmed;  // -trim: the rectangle of the file, written or that would have been
    // -full only: the record's whole Unicode name (UTF-8), if it has one;
    // the names of the outermost kGroupPathNames groups that enclose the
    // layer, outermost first; how many groups enclose it; and the index of
    // the innermost one's record, from which any depth can be rebuilt.
    std::optional<std::string> unicodeName;
    std::vector<std::string> groupPath;
    int32_t groupDepth = 0;
    std::optional<int32_t> parent;
    std::optional<ManifestRendering> rendering;
};

// A layer comp as the manifest lists it: its place in the document's list,
// name (the bytes as read), id, what it records of the layers, and for each
// layer it records something of, that layer's visibility and offset.
struct ManifestCompLayer {
    int32_t index = 0;
    std::optional<bool> visible;
    std::optional<std::pair<int32_t, int32_t>> offset;  // x, y
};
struct ManifestComp {
    int32_t index = 0;
    std::string name;
    int64_t id = 0;
    bool visibility = false;
    bool position = false;
    bool appearance = false;
    std::vector<ManifestCompLayer> layers;
};

// The most group names a manifest entry lists: real files nest a few levels,
// and a whole path per layer would grow with the square of the depth.
constexpr size_t kGroupPathNames = 32;

// The input and every layer, in record order.
struct Manifest {
    std::string input;  // the path as given
    uint16_t version = 0;
    uint16_t channels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t depth = 0;
    uint16_t colorMode = 0;
    bool mergedImage = false;  // no layer section: the one layer is the merged image
    bool full = false;         // read with -full: the layers carry unicodeName and the group fields
    bool visibility = false;   // -visible or -full: the layers carry visible
    std::vector<ManifestComp> comps;  // -full: the layer comps, where the document has any
    bool trim = false;         // -trim: the layers carry trimmed
    // -keep-profile, -srgb: which profile the images carry or were converted
    // from, or "none (why)".
    std::optional<std::string> colourManagement;
    std::vector<ManifestLayer> layers;
};

// The length of the valid UTF-8 sequence at `s` (of `left` bytes, at least
// 1), or 0 when the bytes there are not one: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* s, size_t left);

// Bytes as JSON string content: valid UTF-8 sequences stay as they are, and
// every byte of an invalid one becomes the character of the same value (as
// if the byte were Latin-1). The result is always valid UTF-8.
std::string BytesToUtf8(const char* bytes, size_t length);
inline std::string BytesToUtf8(const std::string& bytes) { return BytesToUtf8(bytes.data(), bytes.size()); }

// The manifest as a JSON document, indented, ending in a newline.
std::string ManifestJson(const Manifest& manifest);

// The manifest of an input that did not load: the tool, the input and why.
std::string LoadFailureJson(const std::string& input, const std::string& reason);

// Writes `text` to `path` so that no reader ever sees part of it, as an
// AtomicFile flushed to the disk before its rename: a symbolic link is
// followed, and a device, a pipe or a socket is written to as it is. "-"
// writes to standard output instead. Returns whether it was written.
[[nodiscard]] bool WriteManifestFile(const std::string& text, const char* path);

}  // namespace varnock
