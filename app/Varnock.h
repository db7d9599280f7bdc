#pragma once
// The program as a library: the command line's run, the export that it does
// with its files and streams given by the caller, and a document read as
// -full reads it, whose layers come as images in memory one at a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ImageSink.h"

namespace varnock {

// The whole program: banner, options, load, layer walk. Returns the exit
// status.
int RunVarnock(int argc, const char* const* argv);

// The usage text, on `stream`.
void PrintUsage(std::FILE* stream);

// Where a document comes from: the file at `path`, or the `size` bytes at
// `bytes`, which the caller keeps alive and unchanged while they are read.
// `path` names the input in messages and the manifest either way, and is
// never taken for standard input.
struct Source {
    std::string path;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// A layer's samples at its document's depth, red, green, blue and alpha
// interleaved, in host byte order: uint16_t at 16 bits, float at 32 (light
// as stored: linear, not brought to sRGB as 8-bit output is).
struct Samples {
    int64_t left = 0;
    int64_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
    int depth = 16;
    std::vector<uint8_t> bytes;  // width * height * 4 samples of depth / 8 bytes each
};

// A failure, with the message the command line prints for it.
class Error : public std::runtime_error {
public:
    enum class Kind {
        kOptions,  // an option the command line refuses ("Invalid -j value: 0")
        kOpen,     // the input cannot be opened or is not a PSD file ("Error loading ...")
        kLayer,    // a layer's pixels lie beyond the end of the file, or past the buffer limit
        kOutput,   // a file the run was to write could not be written
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

    // kOpen: why the input was refused. Where the file system refused it,
    // the errno of the call that failed and its text; where its bytes are
    // no PSD file, errno 0 and what is wrong with them ("empty file").
    static Error Refused(const std::string& message, int systemError, const std::string& reason) {
        Error error(Kind::kOpen, message);
        error.systemError_ = systemError;
        error.reason_ = reason;
        return error;
    }
    // kLayer: the failed layer's index.
    static Error OfLayer(int32_t index, const std::string& message) {
        Error error(Kind::kLayer, message);
        error.layer_ = index;
        return error;
    }
    int systemError() const { return systemError_; }
    const std::string& reason() const { return reason_; }
    int32_t layer() const { return layer_; }  // -1: no layer's

private:
    Kind kind_;
    int systemError_ = 0;
    std::string reason_;
    int32_t layer_ = -1;
};

// A rectangle in document pixels, right and bottom exclusive.
struct Bounds {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool Empty() const { return right <= left || bottom <= top; }
};

// What an export did: the lines and messages it printed and its manifest
// (JSON, as -json writes it).
struct ExportResult {
    std::string messages;
    std::string manifest;
};

// What the caller sets beside the command line's options.
struct ExportHooks {
    ImageSink* images = nullptr;     // takes the images in place of their files
    bool describeRendering = false;  // the manifest tells what the renderer reads of each record
    bool nameEmptyLayers = false;    // a record without a name is "_" in file names
    std::FILE* echo = nullptr;       // where the lines and messages go as well
};

// The command line's export of `source` with `options` (its arguments
// before the input path) and `prefix`: the same files, lines and manifest,
// with the messages kept in the result. Throws Error for refused options
// (kOptions) and for a run that ends with status 1 (kOpen, kOutput: its
// last message), std::bad_alloc where memory runs out.
ExportResult Export(const std::vector<std::string>& options, const Source& source, const std::string& prefix,
                    const ExportHooks& hooks = {});

// A document read as -full reads it: its records at once, each layer's
// pixels when they are asked for. Any thread may ask; one at a time reads.
class Document {
public:
    // Reads the header and the records; throws Error (kOpen) where the
    // command line prints "Error loading". A layer with more pixels than
    // `maxLayerPixels` (0: the reader's own limit, 2^30 - 1) fails as one
    // past that limit does; the fuzzing harness lowers it.
    explicit Document(Source source, int64_t maxLayerPixels = 0);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Source& source() const { return source_; }
    uint16_t version() const;
    uint16_t channels() const;
    uint32_t width() const;
    uint32_t height() const;
    uint16_t depth() const;
    uint16_t colorMode() const;
    int32_t layerCount() const;
    // The document's ICC profile (image resource 1039) as stored; empty
    // where it has none.
    const std::vector<uint8_t>& iccProfile() const;

    // The groups as the layers panel shows them and the renderer reads
    // them: a group is a group record with its divider; a record without
    // its other half is a layer of the group around it. Indices are the
    // records', bottom first; kNoGroup is the top level.
    static constexpr int32_t kNoGroup = -1;
    bool IsGroup(int32_t index) const;
    // The group around the record, or kNoGroup.
    int32_t Parent(int32_t index) const;
    // What `group` (or the top level) holds, bottom first; no dividers.
    std::vector<int32_t> Children(int32_t group) const;
    // The blend mode key the renderer reads for the record: a group's
    // divider block's where it carries one ("pass" for pass-through), and
    // "norm" for a key the renderer does not know, as it blends that.
    std::string BlendKey(int32_t index) const;
    // What the record covers: its rectangle; for one with none, its vector
    // mask's path; for a group, the union of what its layers that are not
    // hidden cover.
    Bounds LayerBounds(int32_t index) const;

    // The command line's export (as Export above) of the bytes this document
    // read: the open file, the caller's bytes or the copy of a pipe, never
    // the path anew, so that a file replaced there since is not read. Runs
    // that write no layer files (-list, or images to a sink) are what it is
    // for. Any thread may run one, beside LayerPixels and other exports.
    // Throws as Export does, and Error (kOpen) where the file was written to
    // since it was opened.
    ExportResult Export(const std::vector<std::string>& options, const std::string& prefix,
                        const ExportHooks& hooks = {}) const;

    // Layer `index`'s pixels as its -full layer file holds them, decoded now
    // over its record's rectangle; an empty image for a layer with a side of
    // 0 or less. Throws Error (kLayer) for a layer the command line calls
    // FAILED, std::out_of_range for an index out of range, std::bad_alloc
    // where memory runs out, Error (kOpen) where the file was written to
    // since it was opened.
    Image LayerPixels(int32_t index);
    // The same pixels decoded into the caller's `count` pixels at `out`,
    // which must be the layer's width times height (std::invalid_argument
    // otherwise): memory reused from layer to layer costs no fresh pages.
    // Throws as LayerPixels does.
    void LayerPixelsInto(int32_t index, uint32_t* out, size_t count);
    // The same layer's samples at the document's depth, for a 16- or 32-bit
    // RGB or grey document with layer records (grey repeated as red, green
    // and blue; a channel the layer lacks is 0, its alpha opaque). Throws as
    // LayerPixels does, and Error (kOptions) for any other document.
    Samples LayerSamples(int32_t index);

    // What layer `index`'s file holds under -full -render -groups: the layer
    // as the editor shows it alone, a group's record the group, over the
    // rectangle the rendering covers; an empty image where that run writes
    // no file for it (FAILED, or nothing to show). The renderer takes the
    // layers in record order: a pass goes on from the last layer asked for,
    // and starts again from the first for an earlier one, so that asking for
    // every layer in order renders the document once. The pass holds the
    // renderer's canvases until the last layer is asked for. Throws as LayerPixels
    // does, but for a FAILED layer. Any thread may ask; one at a time renders.
    Image LayerRendering(int32_t index);
    // Every layer's rendering as above, by index, in one pass.
    std::vector<Image> LayerRenderings();

private:
    struct Reading;
    struct RenderPass;
    // Layer `index`'s rendering, the pass taken on to it (or started again
    // for it); the caller holds the pass's lock.
    Image RenderUpTo(int32_t index);
    // LayerPixels, decoding into `count` pixels at `into` where it is not
    // null and the layer has that many.
    Image Decode(int32_t index, uint32_t* into, size_t count);
    // Throws Error (kOpen) where the file read is no longer the same size
    // and time: its bytes are then no longer those the records came from.
    void CheckUnchanged() const;
    Source source_;
    std::unique_ptr<Reading> reading_;
};

}  // namespace varnock
