#include "app/LayerWalk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/BatchRun.h"
#include "app/ExportPipeline.h"
#include "app/ImageSink.h"
#include "app/LayerExport.h"
#include "app/Manifest.h"
#include "psd/ColourModes.h"
#include "psd/MemoryReclaim.h"
#include "psd/PsdDocument.h"
#include "render/ColourConversion.h"
#include "render/document/DocumentRenderer.h"
#include "writers/PngWriter.h"

namespace varnock {

using render::DocumentRenderer;
using render::RenderedImage;
using render::RenderRequest;

namespace {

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

// Whether each layer shows: not hidden itself, nor by a group around it (a
// group whose record is hidden), as the manifest's groups count them. From
// the top down, so that each group's record is reached before its contents.
std::vector<bool> VisibleLayers(const PsdDocument& document) {
    const LayerTree& tree = document.tree;
    std::vector<bool> visible(static_cast<size_t>(document.layerCount));
    for (int32_t index = document.layerCount - 1; index >= 0; --index) {
        const int32_t group = tree.EnclosingGroup(index);
        visible[static_cast<size_t>(index)] =
            document.layers[index].hidden == 0 && (group == LayerTree::kNone || visible[static_cast<size_t>(group)]);
    }
    return visible;
}

// A file without layer records: its merged image is the one layer, which
// -composite and -merged write as they are. Its pixels go to its own file,
// so they are copied when that file is written too (its encoding changes
// them in place).
void KeepMergedImage(LayerJob& job, PsdLayer& merged) {
    if (job.failed || !job.exported || !job.pixels) return;
    merged.top = job.top;
    merged.left = job.left;
    merged.bottom = static_cast<int32_t>(job.top + job.height);
    merged.right = static_cast<int32_t>(job.left + job.width);
    if (!job.write) {
        merged.pixels = std::move(job.pixels);
        return;
    }
    merged.pixels = PixelBuffer::Allocate(job.pixels.size(), 0);
    std::copy(job.pixels.data(), job.pixels.data() + job.pixels.size(), merged.pixels.data());
}

const char* KindName(LayerKind kind) {
    switch (kind) {
        case LayerKind::kPixel: return "pixel";
        case LayerKind::kGroup: return "group";
        case LayerKind::kGroupEnd: return "groupEnd";
        case LayerKind::kType: return "type";
        case LayerKind::kShape: return "shape";
        case LayerKind::kSmartObject: return "smartObject";
        case LayerKind::kAdjustment: return "adjustment";
        case LayerKind::kFill: return "fill";
    }
    return "pixel";
}

// The manifest's account of what the renderer reads of a record. The mask
// shown is the user's own: -3's where the record has two masks.
// What the renderer draws of the record by an approximation: dissolve (the
// record's mode, or an effect's that it draws), whose noise cannot be the
// editor's, and noise gradients (a gradient fill's or map's), drawn as a ramp.
std::vector<const char*> Approximations(const PsdDocument& document, const PsdLayer& record) {
    std::vector<const char*> approximate;
    const bool group = record.sectionType == 1 || record.sectionType == 2;
    const uint8_t* mode = group && record.hasSectionBlendKey ? record.sectionBlendKey : record.blendKey;
    const bool effectDissolves =
        record.effects.enabled && render::DrawsEffectsOf(record) &&
        std::any_of(record.effects.effects.begin(), record.effects.effects.end(), [&](const PsdEffect& effect) {
            return effect.enabled && std::memcmp(effect.blendKey, "diss", 4) == 0 && render::DrawsEffect(document, effect);
        });
    if (std::memcmp(mode, "diss", 4) == 0 || effectDissolves) approximate.push_back("dissolve");
    if ((record.hasGradientFill && record.gradientFill.gradient.noise) ||
        (record.hasGradientMap && record.gradientMap.noise)) {
        approximate.push_back("noiseGradient");
    }
    return approximate;
}

ManifestRendering DescribeRendering(const PsdDocument& document, const PsdLayer& record) {
    ManifestRendering rendering;
    rendering.kind = KindName(record.kind);
    rendering.approximate = Approximations(document, record);
    rendering.clipped = record.clipping != 0;
    rendering.fillOpacity = record.fillOpacity;
    const PsdMask& mask = record.realMask.present ? record.realMask : record.mask;
    if (mask.present) {
        rendering.mask = ManifestRect{mask.left, mask.top, mask.Width(), mask.Height()};
        rendering.maskEnabled = !mask.Disabled();
    }
    rendering.adjustment = record.kindKey;
    if (record.kind == LayerKind::kAdjustment) rendering.adjustmentRendered = render::AppliesAdjustment(record);
    if (record.effects.present) {
        const bool drawn = render::DrawsEffectsOf(record);
        for (const PsdEffect& effect : record.effects.effects) {
            const bool enabled = record.effects.enabled && effect.enabled;
            rendering.effects.push_back(
                {EffectKindName(effect.kind), enabled, enabled && drawn && render::DrawsEffect(document, effect)});
        }
    }
    return rendering;
}

// -trim, for a layer with no file to write: the rectangle and name its
// file would have had come from its pixels, which are then let go.
bool NeedsTrimMeasure(const LayerJob& job, const Options& options) {
    return options.trim && job.exported && !job.write;
}

void MeasureTrimOf(LayerJob& job) {
    if (!job.pixels) return;
    job.layer.pixels = job.pixels.data();
    job.measured = MeasureTrim(job.layer);
    job.cleared = !job.measured;
    job.layer.pixels = nullptr;
}

// A layer's file shows what the renderer made of it: the layer as the
// editor shows it (-render), or a group's record the group (-groups), over
// the rectangle the rendering covers.
void UseRendering(LayerJob& job, RenderedImage&& image, const Options& options) {
    const render::Rect& rect = image.rect;
    job.pixels = std::move(image.pixels);
    if (job.failed || rect.Width() > INT32_MAX || rect.Height() > INT32_MAX) return;
    const ManifestRect shown{rect.left, rect.top, rect.Width(), rect.Height()};
    if (job.rendering && !(shown == ManifestRect{job.left, job.top, job.width, job.height})) {
        job.rendering->rendered = shown;
    }
    job.left = rect.left;
    job.top = rect.top;
    job.width = rect.Width();
    job.height = rect.Height();
    job.layer.x = rect.left;
    job.layer.y = rect.top;
    job.layer.width = static_cast<int>(rect.Width());
    job.layer.height = static_cast<int>(rect.Height());
    job.exported = !rect.Empty();
    job.write = job.exported && job.selected && !options.list;
    if (NeedsTrimMeasure(job, options)) MeasureTrimOf(job);
    if (!job.write) job.pixels.Release();
}

}  // namespace

std::unique_ptr<LayerJob> ReadLayer(PsdDocument& document, BigEndianReader& in, int32_t index, bool& reachable,
                                    bool visible, const Options& options, DocumentRenderer* renderer,
                                    PsdLayer& merged) {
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
    job->selected = (!options.only || options.selection.Selects(index)) && (!options.visible || visible);
    job->write = job->exported && job->selected && !options.list;
    job->layer = DescribeLayer(index, record);
    const bool refused = job->write && LayerFileRefused(job->layer, options);
    // Only a layer that goes to a file needs its pixels; the others are only
    // passed over, which reaches the same layers after them as decoding does.
    // -composite and -merged of a file without layer records write its one
    // layer, the merged image, as it is.
    const bool imaged = renderer != nullptr ? renderer->Needs(index)
                                            : document.mergedImageOnly && (options.compositePath != nullptr ||
                                                                           options.mergedPath != nullptr);
    // The renderer reads the channels as stored; the pixels are for the
    // layer's own file, and for the merged image that stands for a file
    // without layer records.
    const bool planes = renderer != nullptr && imaged;
    const bool rendersAlone = planes && renderer->RendersAlone(index);
    const bool ownFile = job->write && !refused && !rendersAlone;
    const bool measured = NeedsTrimMeasure(*job, options) && !rendersAlone;
    const bool pixels = ownFile || measured || (imaged && renderer == nullptr);
    if (reachable) reachable = document.ReadLayerChannelData(in, index, pixels, planes);
    // Pixels that memory cannot hold fail the layer, as pixels too many for
    // a buffer do, and so does a merged image the file ends before.
    if (record.outOfMemory || record.noPixelData) {
        job->failed = true;
        job->exported = job->write = false;
    }
    job->pixels = std::move(record.pixels);
    if (measured && !job->failed) MeasureTrimOf(*job);
    if (document.mergedImageOnly && imaged) KeepMergedImage(*job, merged);
    if (!job->write) job->pixels.Release();  // decoded for the renderer only
    // Each of the renderer's options, -merged too, adds what the renderer
    // reads of the records to the manifest.
    if (!document.mergedImageOnly &&
        (renderer != nullptr || options.mergedPath != nullptr || options.describeRendering)) {
        job->rendering = DescribeRendering(document, record);
    }
    if (renderer != nullptr) {
        render::TakenRecord taken = renderer->Take(index, record);
        if (taken.image) UseRendering(*job, std::move(*taken.image), options);
        if (job->rendering && taken.effectsLeftOut) {
            for (ManifestEffect& effect : job->rendering->effects) effect.rendered = false;
        }
        if (taken.fileFailed) {
            job->failed = true;
            job->exported = job->write = false;
        }
    }
    job->layer.pixels = job->pixels ? job->pixels.data() : nullptr;
    return job;
}

namespace {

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

// Comp `index` of the document, and what it records of each layer that it
// records anything of.
ManifestComp DescribeComp(const PsdDocument& document, int32_t index) {
    const PsdLayerComp& comp = document.layerComps[static_cast<size_t>(index)];
    ManifestComp described;
    described.index = index;
    described.name = comp.name;
    described.id = comp.id;
    described.visibility = comp.CapturesVisibility();
    described.position = comp.CapturesPosition();
    described.appearance = comp.CapturesAppearance();
    for (int32_t layer = 0; layer < document.layerCount; ++layer) {
        const std::optional<PsdLayerInComp> state = LayerInComp(document.layers[layer].compSettings, comp.id);
        const bool moves = state && state->moved && comp.CapturesPosition();
        if (!state || (!comp.CapturesVisibility() && !moves)) continue;
        ManifestCompLayer entry;
        entry.index = layer;
        if (comp.CapturesVisibility()) entry.visible = state->visible;
        if (moves) entry.offset = std::make_pair(state->offsetX, state->offsetY);
        described.layers.push_back(entry);
    }
    return described;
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
    manifest->visibility = options.visible || options.full;
    for (size_t i = 0; i < document.layerComps.size(); ++i) {
        manifest->comps.push_back(DescribeComp(document, static_cast<int32_t>(i)));
    }
    manifest->trim = options.trim;
    manifest->layers.reserve(static_cast<size_t>(document.layerCount));
    return manifest;
}

// The record's name as a group's: the whole Unicode name where it has one.
std::string GroupName(const PsdLayer& record) {
    return record.hasUnicodeName ? record.unicodeName : std::string(record.name, strnlen(record.name, 32));
}

// -full: each layer's Unicode name and enclosing groups, as the tree reads
// them from the top down (where a group record without an end holds every
// record below it). An entry names only the outermost groups and points at
// the innermost one's record: a whole path per entry would take memory and
// manifest text in the square of the depth. From the top down, the groups
// around a record are the first of those around the record above it and
// that record itself, so the names are kept as a stack.
void DescribeGroups(const PsdDocument& document, Manifest& manifest) {
    const LayerTree& tree = document.tree;
    std::vector<std::string> names;  // of the outermost kGroupPathNames groups around the record
    for (int32_t index = document.layerCount - 1; index >= 0; --index) {
        const PsdLayer& record = document.layers[index];
        const int32_t depth = tree.EnclosingDepth(index);
        names.resize(std::min(names.size(), static_cast<size_t>(depth)));
        if (static_cast<size_t>(index) < manifest.layers.size()) {
            ManifestLayer& entry = manifest.layers[static_cast<size_t>(index)];
            if (record.hasUnicodeName) entry.unicodeName = record.unicodeName;
            entry.groupPath = names;
            entry.groupDepth = depth;
            if (depth > 0) entry.parent = tree.EnclosingGroup(index);
        }
        if (tree.IsGroupRecord(index) && names.size() < kGroupPathNames) names.push_back(GroupName(record));
    }
}

// An image of the run goes to its file, or to the library's sink.
bool WriteImage(ImageRole role, const char* path, int64_t left, int64_t top, int64_t width, int64_t height,
                PixelBuffer& pixels, const Options& options) {
    if (options.images == nullptr) return WriteImageFile(path, width, height, pixels.data(), options);
    if (!pixels || width <= 0 || height <= 0) return false;
    ConvertImage(pixels.data(), width, height, options);
    SwapRedBlue(pixels.data(), pixels.size());
    return options.images->Take(role, -1, Image{left, top, width, height, std::move(pixels)});
}

bool WriteLayerImage(ImageRole role, const char* path, PsdLayer& image, const Options& options) {
    return image.pixels &&
           WriteImage(role, path, image.left, image.top, image.Width(), image.Height(), image.pixels, options);
}

// -composite: the document rendered from its layers; a file without layer
// records has its merged image instead.
bool WriteComposite(const PsdDocument& document, DocumentRenderer* renderer, PsdLayer& merged,
                    const Options& options) {
    const ImageRole role = ImageRole::kComposite;
    if (document.mergedImageOnly) {
        if (options.mergedPath == nullptr || !merged.pixels) {
            return WriteLayerImage(role, options.compositePath, merged, options);
        }
        // -merged writes the same pixels next, and writing swaps their red
        // and blue in place: this file is written from a copy.
        try {
            PixelBuffer copy = PixelBuffer::Allocate(merged.pixels.size(), 0);
            std::copy(merged.pixels.data(), merged.pixels.data() + merged.pixels.size(), copy.data());
            return WriteImage(role, options.compositePath, merged.left, merged.top, merged.Width(), merged.Height(),
                              copy, options);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (renderer == nullptr) return false;
    std::optional<RenderedImage> image = renderer->Composite();
    if (!image) return false;
    const render::Rect& rect = image->rect;
    return WriteImage(role, options.compositePath, rect.left, rect.top, rect.Width(), rect.Height(), image->pixels,
                      options);
}

// -merged: the image the file stores after its layers, without rendering.
bool WriteMergedImage(PsdDocument& document, BigEndianReader& in, PsdLayer& merged, const Options& options) {
    if (!document.mergedImageOnly && !document.ReadMergedImage(in, merged)) return false;
    return WriteLayerImage(ImageRole::kMerged, options.mergedPath, merged, options);
}

// The stream the input comes from: the caller's, standard input for "-", or
// the file opened here. Only the last is closed when the run ends.
using InputStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
InputStream OpenInput(const Options& options) {
    const auto keep = [](std::FILE*) { return 0; };
    if (options.input != nullptr) return InputStream(options.input, keep);
    if (options.ReadsStandardInput()) return InputStream(stdin, keep);
    return InputStream(std::fopen(options.inputPath, "rb"), std::fclose);
}

// Why the input did not load: the system's message where it could not be
// opened or read, else what its first bytes are.
std::string LoadFailure(std::FILE* input, int openError, const BigEndianReader* in) {
    if (input == nullptr) return std::string("cannot open: ") + std::strerror(openError);
    if (std::ferror(input) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (in != nullptr && in->Position() == 0) return "empty";
    return "not a PSD file";
}

// "Error loading", and with -strict its reason on standard error and in
// the manifest, which then holds only the input and the reason.
int ReportLoadFailure(const std::string& reason, const Options& options) {
    std::fprintf(options.messages, "Error loading %s\n", options.inputPath);
    if (!options.strict) return 1;
    std::fprintf(stderr, "varnock: %s: %s\n", InputName(options), reason.c_str());
    if (options.manifestPath != nullptr) {
        std::fflush(stdout);
        if (!WriteManifestFile(LoadFailureJson(options.inputPath, reason), options.manifestPath)) {
            std::fprintf(options.messages, "Error saving manifest %s\n", options.manifestPath);
        }
    }
    return 1;
}

// -mkdir, once the input has loaded: a run that writes layer files makes
// their folder. One that cannot says why; its layers then fail to save.
void MakeOutputFolder(const Options& options) {
    if (!options.mkdir || options.list || options.images != nullptr || MakePrefixFolder(options.prefix)) return;
    std::fprintf(stderr, "varnock: cannot create %s: %s\n", options.prefix, std::strerror(errno));
}

// What -keep-profile and -srgb make of the document's profile: the chunks
// of its PNG files, the conversion of its pixels, and the manifest's note.
struct DocumentColour {
    PngColourChunks chunks;
    std::unique_ptr<render::ColourConversion> conversion;
    std::unique_ptr<render::PlanesToSrgb> planes;  // CMYK and Lab, converted as they are decoded
    std::string note;
};

// -keep-profile keeps a profile of an RGB or grayscale document that lcms2
// reads and that fits the mode; one it refuses is left out, with the reason.
std::string KeepProfile(const PsdDocument& document, PngColourChunks& chunks) {
    std::string reason;
    if (!render::ProfileFitsDocument(document.iccProfile, document.colorMode, reason)) return "none (" + reason + ")";
    const std::string name = IccChunkName(document.iccProfile.description);
    chunks.iccp = IccpChunkData(name, document.iccProfile.bytes);
    return chunks.iccp.empty() ? "none (profile too large for a PNG chunk)" : name + " kept";
}

void PrepareColour(PsdDocument& document, const Options& options, DocumentColour& colour) {
    if (options.srgb && (document.colorMode == kCmykMode || document.colorMode == kLabMode)) {
        colour.planes = render::PlanesToSrgb::Make(document.iccProfile, document.colorMode, colour.note);
        document.planeConversion = colour.planes.get();
        colour.chunks.srgb = colour.planes != nullptr;
        return;  // -keep-profile is for RGB and grey documents
    }
    if (options.srgb) {
        colour.conversion = render::ColourConversion::ToSrgb(document.iccProfile, document.colorMode, document.depth,
                                                                     colour.note);
        if (colour.conversion) {
            colour.chunks.srgb = true;
            return;
        }
    }
    if (!options.keepProfile) return;
    const std::string kept = KeepProfile(document, colour.chunks);
    // A profile that could not be used for the one has the same reason for
    // the other.
    if (colour.note.empty()) {
        colour.note = kept;
    } else if (!colour.chunks.iccp.empty()) {
        colour.note += "; " + kept;
    }
}

}  // namespace

const PsdLayerComp* FindComp(const PsdDocument& document, const char* nameOrIndex) {
    for (const PsdLayerComp& comp : document.layerComps) {
        if (comp.name == nameOrIndex) return &comp;
    }
    const char* end = nameOrIndex;
    while (*end >= '0' && *end <= '9' && end - nameOrIndex < 10) ++end;
    if (end == nameOrIndex || *end != '\0') return nullptr;
    const uint64_t index = std::strtoull(nameOrIndex, nullptr, 10);
    return index < document.layerComps.size() ? &document.layerComps[static_cast<size_t>(index)] : nullptr;
}

RenderRequest RenderRequestOf(const Options& options) {
    RenderRequest request;
    request.composite = options.compositePath != nullptr;
    request.layersAlone = options.render;
    request.groupsAlone = options.groups;
    request.threads = options.jobs > 0 ? options.jobs : DefaultJobCount();
    return request;
}

void PrepareReading(PsdDocument& document, const Options& options) {
    document.full = options.full;
    document.readSections = options.visible;
    document.readMasks = options.Renders();
    document.readPatterns = options.Renders();
    document.readProfile = options.keepProfile || options.srgb;
}

namespace {
int WalkDocument(PsdDocument& document, BigEndianReader& in, const Options& options);
}  // namespace

int WalkLayers(const Options& options) {
    errno = 0;
    InputStream input = OpenInput(options);
    const int openError = errno;
    auto document = std::make_unique<PsdDocument>();
    PrepareReading(*document, options);
    auto in = input ? std::make_unique<BigEndianReader>(input.get()) : nullptr;
    if (!in || !document->ReadUntilChannelData(*in)) {
        return ReportLoadFailure(LoadFailure(input.get(), openError, in.get()), options);
    }
    MakeOutputFolder(options);
    InputCopy copy;
    if (!options.list && options.images == nullptr && OutputReplacesInput(*document, options, input.get()) &&
        CopyInput(input.get(), copy)) {
        const int64_t position = in->Position();
        in = std::make_unique<BigEndianReader>(copy.stream.get());
        in->Seek(position);
    }
    if (!options.keepProfile && !options.srgb) return WalkDocument(*document, *in, options);
    DocumentColour colour;
    PrepareColour(*document, options, colour);
    Options coloured = options;
    coloured.pngColour = colour.chunks.Any() ? &colour.chunks : nullptr;
    coloured.conversion = colour.conversion.get();
    coloured.colourNote = &colour.note;
    return WalkDocument(*document, *in, coloured);
}

namespace {

// The layers, the renderer's images and the manifest of a document read up
// to its channel data.
int WalkDocument(PsdDocument& document, BigEndianReader& in, const Options& options) {
    // An unknown comp ends the run before anything is written.
    const PsdLayerComp* comp = options.comp != nullptr ? FindComp(document, options.comp) : nullptr;
    if (options.comp != nullptr && comp == nullptr) {
        std::fprintf(options.messages, "Error: no layer comp %s in %s\n", options.comp, options.inputPath);
        return 1;
    }
    std::unique_ptr<Manifest> manifest;
    if (options.MakesManifest()) manifest = DescribeDocument(document, options);
    if (manifest && options.colourNote != nullptr) manifest->colourManagement = *options.colourNote;
    const std::vector<bool> visible = VisibleLayers(document);
    std::unique_ptr<DocumentRenderer> renderer;
    if (options.Renders() && !document.mergedImageOnly) {
        RenderRequest request = RenderRequestOf(options);
        if (comp != nullptr) request.placements = render::CompPlacements(document, *comp);
        renderer = std::make_unique<DocumentRenderer>(document, request);
    }
    PsdLayer merged;  // a file without layer records: its one layer is the merged image
    BatchRun batch(options, document.layerCount);
    {
        const Outcomes outcomes{manifest.get(), document.mergedImageOnly, &batch};
        ExportPipeline pipeline(options, outcomes, options.EncodingThreads());
        bool reachable = !in.AtEnd();
        try {
            for (int32_t index = 0; index < document.layerCount; ++index) {
                std::unique_ptr<LayerJob> job;
                {
                    // Memory the layers waiting for their files hold is
                    // memory that one thread would have given back already.
                    const ReclaimingMemory reclaiming([&pipeline] { return pipeline.CommitWaiting(); });
                    job = ReadLayer(document, in, index, reachable, visible[static_cast<size_t>(index)], options,
                                    renderer.get(), merged);
                }
                pipeline.Submit(std::move(job), index + 1 == document.layerCount);
            }
        } catch (const std::bad_alloc&) {
            // The layers before are written, as one thread would have
            // written them by now; then the run ends.
            pipeline.Finish();
            throw;
        }
        pipeline.Finish();
    }
    int status = 0;
    if (options.compositePath != nullptr && !WriteComposite(document, renderer.get(), merged, options)) {
        std::fprintf(options.messages, "Error saving composite %s\n", options.compositePath);
        status = 1;
    }
    if (options.mergedPath != nullptr && !WriteMergedImage(document, in, merged, options)) {
        std::fprintf(options.messages, "Error saving merged image %s\n", options.mergedPath);
        status = 1;
    }
    if (manifest && document.full && !document.mergedImageOnly) DescribeGroups(document, *manifest);
    if (manifest && manifest->visibility) {
        for (size_t i = 0; i < manifest->layers.size() && i < visible.size(); ++i) {
            manifest->layers[i].visible = visible[i];
        }
    }
    // Written once every layer is done: a run that libpng ends writes none.
    // The lines go out first, in case the manifest's path leads to the same
    // place (/dev/stdout).
    if (manifest) std::fflush(stdout);
    if (manifest && options.manifestText != nullptr) {
        *options.manifestText = ManifestJson(*manifest);
        return batch.Status(status);
    }
    if (manifest && !WriteManifestFile(ManifestJson(*manifest), options.manifestPath)) {
        std::fprintf(options.messages, "Error saving manifest %s\n", options.manifestPath);
        return 1;
    }
    return batch.Status(status);
}

}  // namespace

}  // namespace varnock
