// The library's entry points: the command line's export run with the
// caller's input stream, message buffer and image sink, and a document
// whose layers are decoded one at a time, in any order, on request.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/LayerExport.h"
#include "app/LayerWalk.h"
#include "app/Options.h"
#include "app/Varnock.h"
#include "psd/LayerTree.h"
#include "psd/PsdDocument.h"
#include "render/BlendModes.h"
#include "render/PathRaster.h"

namespace varnock {

namespace {

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// What the command line says of an input it cannot read as a PSD file.
Error LoadingError(const std::string& path) { return Error(Error::Kind::kOpen, "Error loading " + path); }

// The same, where the file system refused the file: the call's errno.
Error SystemLoadingError(const std::string& path, int systemError) {
    return Error::Refused("Error loading " + path, systemError, std::strerror(systemError));
}

// The source opened for reading: its bytes in memory as a stream, or its
// file. Throws Error (kOpen) as the command line says "Error loading".
Stream OpenSource(const Source& source) {
    std::FILE* stream = nullptr;
    if (source.bytes != nullptr) {
        // A stream over no bytes cannot be had, and no bytes are no PSD file.
        if (source.size == 0) throw Error::Refused("Error loading " + source.path, 0, "empty file");
        stream = fmemopen(const_cast<uint8_t*>(source.bytes), source.size, "rb");
    } else {
        stream = std::fopen(source.path.c_str(), "rb");
        if (stream == nullptr) throw SystemLoadingError(source.path, errno);
    }
    if (stream == nullptr) throw LoadingError(source.path);
    return Stream(stream, std::fclose);
}

// A signature's four bytes as text, those that are not printable ASCII as
// \xNN.
std::string Printable(const uint8_t* bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            text += escaped;
        }
    }
    return text;
}

// Why the header and records of `stream` could not be read, `stopped` the
// position the reader had reached: a directory (the system's reason), or
// what is wrong with the bytes.
Error WhyNotLoaded(std::FILE* stream, const std::string& path, int64_t stopped) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) return SystemLoadingError(path, EISDIR);
    const std::string message = "Error loading " + path;
    uint8_t header[6] = {};
    size_t got = 0;
    if (std::fseek(stream, 0, SEEK_SET) == 0) got = std::fread(header, 1, sizeof header, stream);
    if (got == 0) return Error::Refused(message, 0, "empty file");
    if (got < 4 || std::memcmp(header, "8BPS", 4) != 0) {
        const std::string signature = Printable(header, std::min<size_t>(got, 4));
        return Error::Refused(message, 0, "not a PSD file (signature '" + signature + "')");
    }
    const unsigned version = got == 6 ? (unsigned(header[4]) << 8 | header[5]) : 0;
    if (version != 1 && version != 2) {
        return Error::Refused(message, 0, "not a PSD or PSB file (version " + std::to_string(version) + ")");
    }
    int64_t size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
    if (size >= 0 && stopped >= size) {
        return Error::Refused(message, 0, "truncated: the header or layer records end past its " +
                                              std::to_string(size) + " bytes");
    }
    return Error::Refused(message, 0,
                          "damaged header or layer records (read up to byte " + std::to_string(stopped) + ")");
}

// Messages of a run, kept in memory.
class MessageBuffer {
public:
    MessageBuffer() : stream_(open_memstream(&text_, &length_)) {
        if (stream_ == nullptr) throw std::bad_alloc();
    }
    ~MessageBuffer() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(text_);
    }
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string Text() {
        std::fflush(stream_);
        return std::string(text_ != nullptr ? text_ : "", length_);
    }

private:
    char* text_ = nullptr;
    size_t length_ = 0;
    std::FILE* stream_;
};

// The message a refused command line prints after the banner.
std::string RefusalMessage(const CommandLine& line) {
    switch (line.action) {
        case CommandLineAction::kUnknownOption: return std::string("Unknown option: ") + line.unknownOption;
        case CommandLineAction::kInvalidValue:
            return std::string("Invalid ") + line.invalidOption + " value: " + line.invalidValue;
        case CommandLineAction::kInvalidList: return std::string("Invalid -only list: ") + line.invalidList;
        default: return "No input to export";
    }
}

// The last line of `messages` that reports an error: what a failed run
// says of itself.
std::string LastError(const std::string& messages) {
    std::string error = "Error";
    for (size_t from = 0; from < messages.size();) {
        size_t end = messages.find('\n', from);
        if (end == std::string::npos) end = messages.size();
        if (messages.compare(from, 5, "Error") == 0) error = messages.substr(from, end - from);
        from = end + 1;
    }
    return error;
}

// The command line's export with `options`, `path` and `prefix`, reading
// the stream that `open` gives once the options are accepted.
ExportResult RunExport(const std::vector<std::string>& options, const std::string& path, const std::string& prefix,
                       const ExportHooks& hooks, const std::function<Stream()>& open) {
    std::vector<const char*> argv{"varnock"};
    for (const std::string& option : options) argv.push_back(option.c_str());
    argv.push_back("--");
    argv.push_back(path.c_str());
    argv.push_back(prefix.c_str());
    CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (line.action != CommandLineAction::kExport) throw Error(Error::Kind::kOptions, RefusalMessage(line));

    Stream input = open();
    MessageBuffer messages;
    ExportResult result;
    Options& run = line.options;
    run.input = input.get();
    run.messages = messages.stream();
    run.images = hooks.images;
    run.manifestText = &result.manifest;
    run.describeRendering = hooks.describeRendering;
    run.nameEmptyLayers = hooks.nameEmptyLayers;
    const int status = WalkLayers(run);
    result.messages = messages.Text();
    if (hooks.echo != nullptr) std::fwrite(result.messages.data(), 1, result.messages.size(), hooks.echo);
    // -strict's status 2 is a run that went to its end: the manifest tells
    // of each layer.
    if (status == 1) {
        const std::string error = LastError(result.messages);
        const bool loading = error.rfind("Error loading", 0) == 0;
        throw Error(loading ? Error::Kind::kOpen : Error::Kind::kOutput, error);
    }
    return result;
}

// A stream of its own over an open file, from its first byte: it reads with
// pread at a position of its own, so that several read the file side by
// side and the descriptor's position (another stream's) is left alone.
class FileAtOwnPosition {
public:
    static Stream Open(int descriptor) {
        auto* file = new FileAtOwnPosition(descriptor);
        const cookie_io_functions_t functions{Read, nullptr, Seek, Close};
        std::FILE* stream = fopencookie(file, "rb", functions);
        if (stream == nullptr) {
            delete file;
            throw std::bad_alloc();
        }
        return Stream(stream, std::fclose);
    }

private:
    explicit FileAtOwnPosition(int descriptor) : descriptor_(descriptor) {}

    static ssize_t Read(void* cookie, char* buffer, size_t size) {
        auto& file = *static_cast<FileAtOwnPosition*>(cookie);
        const ssize_t got = pread(file.descriptor_, buffer, size, file.position_);
        if (got > 0) file.position_ += got;
        return got;
    }
    static int Seek(void* cookie, off64_t* offset, int whence) {
        auto& file = *static_cast<FileAtOwnPosition*>(cookie);
        off64_t base = 0;
        if (whence == SEEK_CUR) base = file.position_;
        if (whence == SEEK_END) {
            struct stat status {};
            if (fstat(file.descriptor_, &status) != 0) return -1;
            base = status.st_size;
        }
        // base is never negative: neither sum can overflow.
        if (*offset < 0 ? base + *offset < 0 : base > std::numeric_limits<off64_t>::max() - *offset) {
            errno = EINVAL;
            return -1;
        }
        file.position_ = base + *offset;
        *offset = file.position_;
        return 0;
    }
    static int Close(void* cookie) {
        delete static_cast<FileAtOwnPosition*>(cookie);
        return 0;
    }

    int descriptor_;
    off64_t position_ = 0;
};

// What identifies a file's contents for as long as nothing writes to it.
bool SameContents(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

ExportResult Export(const std::vector<std::string>& options, const Source& source, const std::string& prefix,
                    const ExportHooks& hooks) {
    return RunExport(options, source.path, prefix, hooks, [&] { return OpenSource(source); });
}

// What a document keeps for reading its layers: the stream (or a copy of a
// stream that cannot seek), the records, and where each layer's channel
// data begin, as the walk reaches them one after another. The file stays
// open, so that one replaced or renamed at its path is not read; one
// written to in place is refused, as its bytes are no longer those read.
struct Document::Reading {
    std::mutex mutex;
    Stream stream{nullptr, std::fclose};
    std::vector<uint8_t> copy;
    bool readsFile = false;  // the stream is the file itself, not bytes in memory
    struct stat opened {};
    PsdDocument psd;
    std::unique_ptr<BigEndianReader> in;
    std::vector<int64_t> start;
    std::vector<bool> reachable;
    std::mutex renderMutex;
    std::unique_ptr<RenderPass> pass;
    LayerTree tree;

    // A stream of its own over the bytes read: the open file, the caller's
    // bytes or the copy of a pipe.
    Stream OpenAgain(const Source& source) const {
        if (readsFile) return FileAtOwnPosition::Open(fileno(stream.get()));
        Source bytes = source;
        if (!copy.empty()) {
            bytes.bytes = copy.data();
            bytes.size = copy.size();
        }
        return OpenSource(bytes);
    }
};

// The layers read and rendered as -full -render -groups reads them, up to
// `next`: the walk's own steps over a stream and records of the pass's own.
struct Document::RenderPass {
    std::vector<const char*> argv;
    Options options;
    Stream stream{nullptr, std::fclose};
    PsdDocument psd;
    std::unique_ptr<BigEndianReader> in;
    std::unique_ptr<render::DocumentRenderer> renderer;
    PsdLayer merged;
    bool reachable = false;
    int32_t next = 0;
};

namespace {

// The whole of a stream that cannot seek (a pipe named by its path), read
// into `copy`, and a stream over that.
Stream CopyStream(std::FILE* stream, std::vector<uint8_t>& copy, const std::string& path) {
    uint8_t chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) copy.insert(copy.end(), chunk, chunk + got);
    if (copy.empty()) throw Error::Refused("Error loading " + path, 0, "empty file");
    Source bytes;
    bytes.path = path;
    bytes.bytes = copy.data();
    bytes.size = copy.size();
    return OpenSource(bytes);
}

}  // namespace

Document::Document(Source source, int64_t maxLayerPixels)
    : source_(std::move(source)), reading_(std::make_unique<Reading>()) {
    Reading& r = *reading_;
    r.stream = OpenSource(source_);
    if (std::fseek(r.stream.get(), 0, SEEK_SET) != 0) r.stream = CopyStream(r.stream.get(), r.copy, source_.path);
    r.readsFile = source_.bytes == nullptr && r.copy.empty() && fstat(fileno(r.stream.get()), &r.opened) == 0;
    r.psd.full = true;
    r.psd.readProfile = true;
    if (maxLayerPixels > 0) r.psd.maxLayerPixels = maxLayerPixels;
    r.in = std::make_unique<BigEndianReader>(r.stream.get());
    if (!r.psd.ReadUntilChannelData(*r.in)) throw WhyNotLoaded(r.stream.get(), source_.path, r.in->Position());
    r.tree = LayerTree(r.psd.layers.get(), r.psd.layerCount);
    const auto count = static_cast<size_t>(r.psd.layerCount);
    r.start.resize(count);
    r.reachable.resize(count);
    bool reachable = !r.in->AtEnd();
    for (int32_t index = 0; index < r.psd.layerCount; ++index) {
        r.start[size_t(index)] = r.in->Position();
        r.reachable[size_t(index)] = reachable;
        if (reachable) reachable = r.psd.ReadLayerChannelData(*r.in, index, false);
    }
}

Document::~Document() = default;

uint16_t Document::version() const { return reading_->psd.version; }
uint16_t Document::channels() const { return reading_->psd.channels; }
uint32_t Document::width() const { return reading_->psd.width; }
uint32_t Document::height() const { return reading_->psd.height; }
uint16_t Document::depth() const { return reading_->psd.depth; }
uint16_t Document::colorMode() const { return reading_->psd.colorMode; }
const std::vector<uint8_t>& Document::iccProfile() const { return reading_->psd.iccProfile.bytes; }
int32_t Document::layerCount() const { return reading_->psd.layerCount; }

namespace {

void CheckIndex(int32_t index, int32_t count) {
    if (index < 0 || index >= count) throw std::out_of_range("no layer " + std::to_string(index));
}

// What a record that is no group covers: its rectangle, or where it has
// none (a shape layer with a path alone), its vector mask's path.
Bounds LeafBounds(const PsdLayer& record) {
    Bounds own{record.left, record.top, record.right, record.bottom};
    if (!own.Empty() || !record.vectorMask.present || record.vectorMask.Disabled()) return own;
    const render::Rect path = render::PathBounds(record.vectorMask);
    return Bounds{path.left, path.top, path.right, path.bottom};
}

// What the command line says of a layer it cannot read.
Error LayerFailed(int32_t index, const PsdLayer& record) {
    return Error::OfLayer(index, "Layer " + std::to_string(index) + ": FAILED (" +
                                     std::string(record.name, strnlen(record.name, 32)) + ")");
}

Bounds Union(const Bounds& a, const Bounds& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return Bounds{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom)};
}

}  // namespace

bool Document::IsGroup(int32_t index) const {
    CheckIndex(index, layerCount());
    return reading_->tree.Role(index) == TreeRole::kGroup;
}

int32_t Document::Parent(int32_t index) const {
    CheckIndex(index, layerCount());
    return reading_->tree.Parent(index);
}

std::vector<int32_t> Document::Children(int32_t group) const {
    if (group != kNoGroup && !IsGroup(group)) return {};
    return reading_->tree.Children(group);
}

std::string Document::BlendKey(int32_t index) const {
    CheckIndex(index, layerCount());
    const PsdLayer& record = reading_->psd.layers[index];
    const bool divides = IsGroup(index) && record.hasSectionBlendKey;
    const uint8_t* key = divides ? record.sectionBlendKey : record.blendKey;
    // As the renderer takes it: a key it does not know blends as normal.
    const auto mode = render::BlendModeFromKey(std::string_view(reinterpret_cast<const char*>(key), 4));
    return std::string(render::BlendModeKey(mode));
}

Bounds Document::LayerBounds(int32_t index) const {
    CheckIndex(index, layerCount());
    const PsdLayer* records = reading_->psd.layers.get();
    if (!IsGroup(index)) return LeafBounds(records[index]);
    // Groups nest as deep as a file says: a stack, not recursion.
    Bounds shown;
    std::vector<int32_t> pending = Children(index);
    while (!pending.empty()) {
        const int32_t child = pending.back();
        pending.pop_back();
        if (records[child].hidden) continue;
        if (!IsGroup(child)) {
            shown = Union(shown, LeafBounds(records[child]));
            continue;
        }
        const std::vector<int32_t> inside = Children(child);
        pending.insert(pending.end(), inside.begin(), inside.end());
    }
    return shown;
}

void Document::CheckUnchanged() const {
    const Reading& r = *reading_;
    struct stat now {};
    if (r.readsFile && (fstat(fileno(r.stream.get()), &now) != 0 || !SameContents(now, r.opened))) {
        throw Error(Error::Kind::kOpen, source_.path + " changed after it was opened");
    }
}

ExportResult Document::Export(const std::vector<std::string>& options, const std::string& prefix,
                              const ExportHooks& hooks) const {
    CheckUnchanged();
    const Reading& r = *reading_;
    return RunExport(options, source_.path, prefix, hooks, [&] { return r.OpenAgain(source_); });
}

Image Document::LayerPixels(int32_t index) { return Decode(index, nullptr, 0); }

namespace {

// The caller's memory lent to the reader for one decode, taken back from
// the reader and the record however the decode ends; the reading's lock is
// held throughout.
class LentPixels {
public:
    LentPixels(PsdDocument& psd, PsdLayer& record, uint32_t* memory, size_t count) : psd_(psd), record_(record) {
        psd_.borrowedPixels = memory;
        psd_.borrowedCount = count;
    }
    ~LentPixels() {
        psd_.borrowedPixels = nullptr;
        psd_.borrowedCount = 0;
        record_.pixels.Release();  // frees nothing of the caller's
    }
    LentPixels(const LentPixels&) = delete;
    LentPixels& operator=(const LentPixels&) = delete;

private:
    PsdDocument& psd_;
    PsdLayer& record_;
};

}  // namespace

Image Document::Decode(int32_t index, uint32_t* into, size_t count) {
    Reading& r = *reading_;
    if (index < 0 || index >= r.psd.layerCount) throw std::out_of_range("no layer " + std::to_string(index));
    CheckUnchanged();
    const std::lock_guard<std::mutex> lock(r.mutex);
    PsdLayer& record = r.psd.layers[index];
    const LentPixels lent(r.psd, record, into, count);
    const auto failed = [index, &record] { return LayerFailed(index, record); };
    if (!r.reachable[size_t(index)] || !r.psd.FitsBuffer(record)) throw failed();
    Image image;
    image.left = record.left;
    image.top = record.top;
    if (record.Width() <= 0 || record.Height() <= 0) return image;
    r.in->Seek(r.start[size_t(index)]);
    record.outOfMemory = false;
    record.noPixelData = false;
    r.psd.ReadLayerChannelData(*r.in, index, true);
    if (record.noPixelData) throw failed();
    if (record.outOfMemory || !record.pixels) {
        record.LosePixels();
        throw std::bad_alloc();
    }
    image.width = record.Width();
    image.height = record.Height();
    image.pixels = std::move(record.pixels);
    SwapRedBlue(image.pixels.data(), image.pixels.size());
    return image;
}

void Document::LayerPixelsInto(int32_t index, uint32_t* out, size_t count) {
    Reading& r = *reading_;
    CheckIndex(index, r.psd.layerCount);
    const PsdLayer& shape = r.psd.layers[index];
    const int64_t pixels = std::max<int64_t>(shape.Width(), 0) * std::max<int64_t>(shape.Height(), 0);
    if (count != static_cast<uint64_t>(pixels)) throw std::invalid_argument("out does not hold the layer's pixels");
    Image image = Decode(index, count > 0 ? out : nullptr, count);
    // A buffer of its own where the caller's was not taken: copied.
    if (image.pixels && image.pixels.data() != out) std::copy_n(image.pixels.data(), count, out);
}

namespace {

constexpr uint16_t kGreyMode = 1;
constexpr uint16_t kRgbMode = 3;

// Sample `i` of a big-endian plane of `depth` bits, as the host stores it,
// into `out`; `fallback` where the plane is not the rectangle's size.
void PutSample(const std::vector<uint8_t>& plane, size_t expected, size_t i, int depth, const uint8_t* fallback,
               uint8_t* out) {
    const size_t size = size_t(depth / 8);
    if (plane.size() != expected) {
        std::memcpy(out, fallback, size);
        return;
    }
    const uint8_t* in = plane.data() + i * size;
    if (depth == 16) {
        const uint16_t value = uint16_t(in[0] << 8 | in[1]);
        std::memcpy(out, &value, size);
    } else {
        const uint32_t value = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
        std::memcpy(out, &value, size);  // the float's bits
    }
}

// The stored planes as interleaved RGBA samples.
void InterleavePlanes(const StoredPlanes& stored, bool grey, Samples& samples) {
    const size_t count = size_t(samples.width) * size_t(samples.height);
    const size_t size = size_t(samples.depth / 8);
    const size_t expected = count * size;
    const uint16_t opaque16 = 0xffff;
    const float opaque32 = 1.0f;
    const uint8_t zero[4] = {};
    const auto* opaque = samples.depth == 16 ? reinterpret_cast<const uint8_t*>(&opaque16)
                                             : reinterpret_cast<const uint8_t*>(&opaque32);
    samples.bytes.assign(count * 4 * size, 0);
    uint8_t* out = samples.bytes.data();
    for (size_t i = 0; i < count; ++i, out += 4 * size) {
        for (size_t c = 0; c < 3; ++c) {
            PutSample(stored.colour[grey ? 0 : c], expected, i, samples.depth, zero, out + c * size);
        }
        PutSample(stored.alpha, expected, i, samples.depth, opaque, out + 3 * size);
    }
}

}  // namespace

Samples Document::LayerSamples(int32_t index) {
    Reading& r = *reading_;
    CheckIndex(index, r.psd.layerCount);
    const bool deep = r.psd.depth == 16 || r.psd.depth == 32;
    const bool modeHasRgba = r.psd.colorMode == kRgbMode || r.psd.colorMode == kGreyMode;
    if (!deep || !modeHasRgba || r.psd.mergedImageOnly) {
        throw Error(Error::Kind::kOptions, "samples at the document's depth are for the layers of 16- and 32-bit "
                                           "RGB and grey documents");
    }
    CheckUnchanged();
    const std::lock_guard<std::mutex> lock(r.mutex);
    PsdLayer& record = r.psd.layers[index];
    const auto failed = [index, &record] { return LayerFailed(index, record); };
    if (!r.reachable[size_t(index)] || !r.psd.FitsBuffer(record)) throw failed();
    Samples samples;
    samples.left = record.left;
    samples.top = record.top;
    samples.depth = r.psd.depth;
    if (record.Width() <= 0 || record.Height() <= 0) return samples;
    r.in->Seek(r.start[size_t(index)]);
    record.outOfMemory = false;
    record.noPixelData = false;
    r.psd.ReadLayerChannelData(*r.in, index, false, true);
    StoredPlanes stored = std::move(record.stored);
    record.stored = StoredPlanes();
    if (record.noPixelData) throw failed();
    if (record.outOfMemory) throw std::bad_alloc();
    samples.width = record.Width();
    samples.height = record.Height();
    InterleavePlanes(stored, r.psd.colorMode == kGreyMode, samples);
    return samples;
}

Image Document::RenderUpTo(int32_t index) {
    Reading& r = *reading_;
    if (!r.pass || r.pass->next > index) {
        auto pass = std::make_unique<RenderPass>();
        pass->argv = {"varnock", "-full", "-render", "-groups", "--", source_.path.c_str(), ""};
        CommandLine line = ParseCommandLine(static_cast<int>(pass->argv.size()), pass->argv.data());
        pass->options = line.options;
        pass->stream = r.OpenAgain(source_);
        PrepareReading(pass->psd, pass->options);
        pass->psd.maxLayerPixels = r.psd.maxLayerPixels;
        pass->in = std::make_unique<BigEndianReader>(pass->stream.get());
        if (!pass->psd.ReadUntilChannelData(*pass->in)) throw LoadingError(source_.path);
        if (!pass->psd.mergedImageOnly) {
            pass->renderer = std::make_unique<render::DocumentRenderer>(pass->psd, RenderRequestOf(pass->options));
        }
        pass->reachable = !pass->in->AtEnd();
        r.pass = std::move(pass);
    }
    RenderPass& pass = *r.pass;
    std::unique_ptr<LayerJob> job;
    try {
        // A layer not asked for is rendered all the same: the layers above
        // it are composited over it.
        while (pass.next <= index) {
            job = ReadLayer(pass.psd, *pass.in, pass.next, pass.reachable, true, pass.options, pass.renderer.get(),
                            pass.merged);
            ++pass.next;
        }
    } catch (...) {
        r.pass.reset();  // the renderer is part way through a layer
        throw;
    }
    // Past the last layer the pass can only start again: its canvases go.
    if (pass.next == pass.psd.layerCount) r.pass.reset();
    // The image the walk hands to a sink in place of the layer's file.
    Image image;
    if (!job->write || !job->pixels) return image;
    const ExportedLayer& layer = job->layer;
    SwapRedBlue(job->pixels.data(), job->pixels.size());
    return Image{layer.x, layer.y, layer.width, layer.height, std::move(job->pixels)};
}

Image Document::LayerRendering(int32_t index) {
    Reading& r = *reading_;
    if (index < 0 || index >= r.psd.layerCount) throw std::out_of_range("no layer " + std::to_string(index));
    CheckUnchanged();
    const std::lock_guard<std::mutex> lock(r.renderMutex);
    return RenderUpTo(index);
}

std::vector<Image> Document::LayerRenderings() {
    Reading& r = *reading_;
    CheckUnchanged();
    const std::lock_guard<std::mutex> lock(r.renderMutex);
    r.pass.reset();
    std::vector<Image> images;
    images.reserve(static_cast<size_t>(r.psd.layerCount));
    for (int32_t index = 0; index < r.psd.layerCount; ++index) images.push_back(RenderUpTo(index));
    return images;
}

}  // namespace varnock
