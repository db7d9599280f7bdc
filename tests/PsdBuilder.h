#pragma once
// Builds PSD files byte by byte for tests: header, the two skipped sections,
// layer records with every field under the test's control, raw, RLE and ZIP
// channel data, and merged images. Everything is big-endian, as in the file.
// Options for what -full reads (PSB lengths, layers in an Lr16/Lr32/Layr
// block, additional information blocks, image resources) default to the
// plain PSD layout, byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace varnock::test {

using Bytes = std::vector<uint8_t>;

// Appends big-endian numbers and raw bytes.
class ByteWriter {
public:
    ByteWriter& U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); return *this; }
    ByteWriter& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    ByteWriter& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    ByteWriter& U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }
    // A length field: 8 bytes where a PSB widens it, 4 otherwise.
    ByteWriter& Length(uint64_t v, bool wide) { return wide ? U64(v) : U32(static_cast<uint32_t>(v)); }
    ByteWriter& Append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
    ByteWriter& Append(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); return *this; }
    ByteWriter& Fill(size_t n, uint8_t v) { bytes_.insert(bytes_.end(), n, v); return *this; }
    size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
};

// PackBits, as Photoshop writes it: repeat runs of 2 to 128, literal runs of
// 1 to 128.
inline Bytes PackBits(const Bytes& row) {
    Bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < row.size() && i - start < 128 &&
               !(i + 1 < row.size() && row[i + 1] == row[i])) {
            ++i;
        }
        if (i == start) ++i;  // a lone byte before a run
        out.push_back(static_cast<uint8_t>(i - start - 1));
        out.insert(out.end(), row.begin() + static_cast<long>(start), row.begin() + static_cast<long>(i));
    }
    return out;
}

// One channel's bytes after its compression field.
struct Channel {
    uint16_t compression = 0;
    Bytes payload;  // raw samples, or row counts then packets
    int16_t id = 0;
    std::optional<uint32_t> declaredLength;  // the record's length; default: 2 + payload
    bool compressionField = true;  // false: the payload is all the channel's bytes
};

inline Channel RawChannel(const Bytes& samples, int16_t id = 0) { return Channel{0, samples, id, {}}; }

// A table entry too short to hold a compression field: `bytes` (0 or 1 of
// them) are the whole of its data, and its length.
inline Channel ShortEntry(int16_t id, const Bytes& bytes = {}) { return Channel{0, bytes, id, {}, false}; }

// RLE from already-packed rows: each row's count is its packet bytes, in 2
// bytes, or 4 with `wideCounts` (PSB).
inline Channel RleFromPackedRows(const std::vector<Bytes>& packedRows, int16_t id = 0, bool wideCounts = false) {
    ByteWriter w;
    for (const Bytes& r : packedRows) {
        if (wideCounts) {
            w.U32(static_cast<uint32_t>(r.size()));
        } else {
            w.U16(static_cast<uint32_t>(r.size()));
        }
    }
    for (const Bytes& r : packedRows) w.Append(r);
    return Channel{1, w.bytes(), id, {}};
}

// RLE of `samples` cut into rows of `width` bytes, packed with PackBits.
inline Channel RleChannel(const Bytes& samples, size_t width, int16_t id = 0, bool wideCounts = false) {
    std::vector<Bytes> rows;
    for (size_t i = 0; i < samples.size(); i += width) {
        rows.push_back(PackBits(Bytes(samples.begin() + static_cast<long>(i),
                                      samples.begin() + static_cast<long>(std::min(i + width, samples.size())))));
    }
    return RleFromPackedRows(rows, id, wideCounts);
}

// A zlib stream of `raw`, as compress2 writes it.
inline Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// The rows of a plane as stored (big-endian samples of `depth` bits, rows of
// (width * depth + 7) / 8 bytes) with the prediction of compression 3: byte
// deltas along each row at depths 1 and 8, sample deltas at 16, and at 32
// the row split into four byte planes (high bytes first) with byte deltas
// running across them.
inline Bytes Predicted(const Bytes& stored, size_t width, int depth) {
    const size_t rowBytes = (width * static_cast<size_t>(depth) + 7) / 8;
    Bytes out(stored.size());
    for (size_t start = 0; start + rowBytes <= stored.size(); start += rowBytes) {
        Bytes row(stored.begin() + static_cast<long>(start), stored.begin() + static_cast<long>(start + rowBytes));
        if (depth == 32) {
            Bytes planes(rowBytes);
            for (size_t i = 0; i < width; ++i) {
                for (size_t b = 0; b < 4; ++b) planes[b * width + i] = row[4 * i + b];
            }
            row = planes;
        }
        if (depth == 16) {
            for (size_t i = width; i-- > 1;) {
                const uint32_t value = uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
                const uint32_t previous = uint32_t{row[2 * i - 2]} << 8 | row[2 * i - 1];
                const uint32_t delta = (value - previous) & 0xFFFF;
                out[start + 2 * i] = static_cast<uint8_t>(delta >> 8);
                out[start + 2 * i + 1] = static_cast<uint8_t>(delta);
            }
            out[start] = row[0];
            out[start + 1] = row[1];
        } else {
            out[start] = row[0];
            for (size_t i = 1; i < rowBytes; ++i) out[start + i] = static_cast<uint8_t>(row[i] - row[i - 1]);
        }
    }
    return out;
}

// ZIP (compression 2) of the samples as stored.
inline Channel ZipChannel(const Bytes& stored, int16_t id = 0) { return Channel{2, Deflate(stored), id, {}}; }

// ZIP with prediction (compression 3) of a plane `width` samples wide.
inline Channel ZipPredictedChannel(const Bytes& stored, size_t width, int depth, int16_t id = 0) {
    return Channel{3, Deflate(Predicted(stored, width, depth)), id, {}};
}

// One block of additional layer information: "8BIM", the key, the length
// (8 bytes with `wideLength`, as a PSB has for some keys), the data as given.
inline Bytes InfoBlock(const std::string& key, const Bytes& data, bool wideLength = false) {
    ByteWriter w;
    w.Append(std::string("8BIM")).Append(key.substr(0, 4)).Length(data.size(), wideLength).Append(data);
    return w.bytes();
}

// The Unicode name block of a record (luni): a count of UTF-16 units, then
// the units as given (an unpaired surrogate included).
inline Bytes UnicodeNameBlock(const std::u16string& name) {
    ByteWriter data;
    data.U32(static_cast<uint32_t>(name.size()));
    for (char16_t unit : name) data.U16(unit);
    return InfoBlock("luni", data.bytes());
}

// One image resource: "8BIM", the id, an empty name, the size and the data,
// padded to an even length.
inline Bytes ImageResource(uint16_t id, const Bytes& data) {
    ByteWriter w;
    w.Append(std::string("8BIM")).U16(id).U16(0).U32(static_cast<uint32_t>(data.size())).Append(data);
    if (data.size() % 2 != 0) w.U8(0);
    return w.bytes();
}

// Resource 1053: one identifier per channel after the colour channels; 0
// marks the merged image's transparency.
inline Bytes AlphaIdentifiersResource(const std::vector<uint32_t>& ids) {
    ByteWriter data;
    for (uint32_t id : ids) data.U32(id);
    return ImageResource(1053, data.bytes());
}

// A 32-bit float sample as stored: big-endian IEEE.
inline Bytes FloatSamples(const std::vector<float>& values) {
    ByteWriter w;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        w.U32(bits);
    }
    return w.bytes();
}

struct Layer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<Channel> channels;
    std::optional<uint16_t> channelCount;  // default: channels.size()
    std::string blendSignature = "8BIM";
    std::string blendKey = "norm";
    uint8_t opacity = 255, clipping = 0, flags = 0, filler = 0;
    Bytes maskData, blendingRanges;
    std::optional<int32_t> maskLength, blendingRangesLength;  // default: the block sizes
    std::string name;
    std::optional<uint8_t> nameLength;  // default: name.size()
    size_t namePadding = 2;             // the length byte and name padded to 2 bytes, or to 4
    Bytes afterName;                    // further blocks inside the extra data
    std::optional<uint32_t> extraLength;  // default: what the record holds
};

inline Layer MakeLayer(int32_t top, int32_t left, int32_t bottom, int32_t right, std::string name,
                       std::vector<Channel> channels) {
    Layer layer;
    layer.top = top;
    layer.left = left;
    layer.bottom = bottom;
    layer.right = right;
    layer.name = std::move(name);
    layer.channels = std::move(channels);
    return layer;
}

struct Psd {
    std::string signature = "8BPS";
    uint16_t version = 1;
    uint16_t channels = 3;
    uint32_t height = 1, width = 1;
    uint16_t depth = 8, colorMode = 3;
    Bytes colorModeData, imageResources;
    bool layerSection = true;            // false: a section length of 0 and a merged image
    std::optional<uint32_t> sectionLength;  // default: what the section holds
    std::optional<int16_t> layerCount;   // default: layers.size()
    std::vector<Layer> layers;
    Bytes imageData;  // after the section: merged image, or anything else
    // PSB lengths: 8 bytes for the section, the layer info, each channel and
    // the layers' block. The version field stays as set.
    bool psb = false;
    // A key such as "Lr16": the layer info is left empty and the layer count,
    // records and channel data go into a block of that key after the global
    // layer mask info. emptyLayerInfo alone leaves the records out.
    std::string layersBlock;
    bool emptyLayerInfo = false;
    // Written, with its length, when set or when anything follows it.
    std::optional<Bytes> globalMaskInfo;
    Bytes blocksBefore, blocksAfter;  // additional information (InfoBlock) around the layers' block
};

// `wide`: 8-byte channel lengths, as in a PSB.
inline void WriteRecord(ByteWriter& w, const Layer& l, bool wide = false) {
    w.I32(l.top).I32(l.left).I32(l.bottom).I32(l.right);
    w.U16(l.channelCount.value_or(static_cast<uint16_t>(l.channels.size())));
    for (const Channel& c : l.channels) {
        w.U16(static_cast<uint16_t>(c.id))
            .Length(c.declaredLength.value_or(static_cast<uint32_t>((c.compressionField ? 2 : 0) + c.payload.size())),
                    wide);
    }
    w.Append(l.blendSignature.substr(0, 4)).Append(l.blendKey.substr(0, 4));
    w.U8(l.opacity).U8(l.clipping).U8(l.flags).U8(l.filler);
    ByteWriter extra;
    extra.I32(l.maskLength.value_or(static_cast<int32_t>(l.maskData.size()))).Append(l.maskData);
    extra.I32(l.blendingRangesLength.value_or(static_cast<int32_t>(l.blendingRanges.size()))).Append(l.blendingRanges);
    const uint8_t nameLength = l.nameLength.value_or(static_cast<uint8_t>(l.name.size()));
    extra.U8(nameLength).Append(l.name);
    if (l.namePadding == 4) {
        extra.Fill((4 - (1 + l.name.size()) % 4) % 4, 0);
    } else if (nameLength % 2 == 0) {
        extra.U8(0);
    }
    extra.Append(l.afterName);
    w.U32(l.extraLength.value_or(static_cast<uint32_t>(extra.size()))).Append(extra.bytes());
}

inline Bytes BuildPsd(const Psd& psd) {
    ByteWriter w;
    w.Append(psd.signature).U16(psd.version).Fill(6, 0).U16(psd.channels).U32(psd.height).U32(psd.width);
    w.U16(psd.depth).U16(psd.colorMode);
    w.U32(static_cast<uint32_t>(psd.colorModeData.size())).Append(psd.colorModeData);
    w.U32(static_cast<uint32_t>(psd.imageResources.size())).Append(psd.imageResources);
    if (!psd.layerSection) {
        w.Length(psd.sectionLength.value_or(0), psd.psb);
    } else {
        ByteWriter info;
        info.U16(static_cast<uint16_t>(psd.layerCount.value_or(static_cast<int16_t>(psd.layers.size()))));
        for (const Layer& l : psd.layers) WriteRecord(info, l, psd.psb);
        for (const Layer& l : psd.layers) {
            for (const Channel& c : l.channels) {
                if (c.compressionField) info.U16(c.compression);
                info.Append(c.payload);
            }
        }
        ByteWriter section;
        const bool inBlock = !psd.layersBlock.empty();
        if (inBlock || psd.emptyLayerInfo) {
            section.Length(0, psd.psb);
        } else {
            section.Length(info.size(), psd.psb).Append(info.bytes());
        }
        if (psd.globalMaskInfo || inBlock || !psd.blocksBefore.empty() || !psd.blocksAfter.empty()) {
            const Bytes mask = psd.globalMaskInfo.value_or(Bytes{});
            section.U32(static_cast<uint32_t>(mask.size())).Append(mask);
        }
        section.Append(psd.blocksBefore);
        if (inBlock) section.Append(InfoBlock(psd.layersBlock, info.bytes(), psd.psb));
        section.Append(psd.blocksAfter);
        w.Length(psd.sectionLength.value_or(static_cast<uint32_t>(section.size())), psd.psb);
        // The records end where the channel data begin: write them apart so
        // that imageData can follow the channel data directly.
        w.Append(section.bytes());
    }
    w.Append(psd.imageData);
    return w.bytes();
}

// A merged image in the file's own layout: one compression field, then raw
// planes, or every channel's row counts followed by every channel's rows.
inline Bytes MergedRaw(const std::vector<Bytes>& planes) {
    ByteWriter w;
    w.U16(0);
    for (const Bytes& p : planes) w.Append(p);
    return w.bytes();
}

// `wideCounts`: 4-byte row counts, as in a PSB.
inline Bytes MergedRle(const std::vector<Bytes>& planes, size_t width, bool wideCounts = false) {
    ByteWriter counts, rows;
    for (const Bytes& p : planes) {
        for (size_t i = 0; i < p.size(); i += width) {
            Bytes packed = PackBits(Bytes(p.begin() + static_cast<long>(i),
                                          p.begin() + static_cast<long>(std::min(i + width, p.size()))));
            if (wideCounts) {
                counts.U32(static_cast<uint32_t>(packed.size()));
            } else {
                counts.U16(static_cast<uint32_t>(packed.size()));
            }
            rows.Append(packed);
        }
    }
    ByteWriter w;
    w.U16(1).Append(counts.bytes()).Append(rows.bytes());
    return w.bytes();
}

// The first `size` bytes of a file: a file that ends early.
inline Bytes Truncated(const Bytes& file, size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<long>(std::min(size, file.size())));
}

// Bytes that deflate cannot shrink much, the same for the same seed: a PNG
// of them grows with its pixel count.
inline Bytes Noise(size_t n, uint32_t seed) {
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// Writes `bytes` to `path`, replacing the file; false when it cannot be written.
inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// ---------------------------------------------------------------------------
// What the renderer reads of a record.

// A user mask's data (channel -2) in the 20-byte form: its rectangle in
// document pixels, the colour outside it, the flags (bit 1: disabled).
inline Bytes UserMaskData(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t defaultColour,
                          uint8_t flags = 0) {
    return ByteWriter().I32(top).I32(left).I32(bottom).I32(right).U8(defaultColour).U8(flags).U16(0).bytes();
}

// A section divider block (lsct): 1 or 2 a group's record, 3 the group's
// end; a group's blend key, when given, after its signature.
inline Bytes SectionDividerBlock(uint32_t type, const std::string& blendKey = "") {
    ByteWriter data;
    data.U32(type);
    if (!blendKey.empty()) data.Append(std::string("8BIM")).Append(blendKey.substr(0, 4));
    return InfoBlock("lsct", data.bytes());
}

// `layer` with one more tagged block after its name.
inline Layer& With(Layer& layer, const Bytes& block) {
    layer.afterName.insert(layer.afterName.end(), block.begin(), block.end());
    return layer;
}

// A group's end: the divider record (section type 3) below its layers.
inline Layer GroupEnd() {
    Layer end = MakeLayer(0, 0, 0, 0, "</Layer group>", {});
    return With(end, SectionDividerBlock(3));
}

// A block of one byte and three of padding, as fill opacity (iOpa) and
// "blend clipped layers as group" (clbl) are stored.
inline Bytes ByteInfoBlock(const std::string& key, uint8_t value) { return InfoBlock(key, {value, 0, 0, 0}); }

// A solid colour fill (SoCo) of an RGB colour, 0..255 per component: the
// descriptor's version, then {"Clr ": RGBC {"Rd  ", "Grn ", "Bl  "}}.
inline Bytes SolidRgbFillBlock(double red, double green, double blue) {
    const auto key = [](ByteWriter& w, const std::string& id) { w.U32(0).Append(id); };
    ByteWriter w;
    w.U32(16).U32(0);
    key(w, "null");
    w.U32(1);
    key(w, "Clr ");
    w.Append(std::string("Objc")).U32(0);
    key(w, "RGBC");
    w.U32(3);
    const std::pair<const char*, double> components[] = {{"Rd  ", red}, {"Grn ", green}, {"Bl  ", blue}};
    for (const auto& [id, value] : components) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        key(w, id);
        w.Append(std::string("doub")).U64(bits);
    }
    return InfoBlock("SoCo", w.bytes());
}

// A vector mask block (vmsk) of one closed rectangular subpath, its corners
// in document pixels of a canvas `width` x `height`, with an initial fill of
// nothing: the path's inside shows.
inline Bytes RectanglePathBlock(double top, double left, double bottom, double right, uint32_t width,
                                uint32_t height) {
    const auto record = [](ByteWriter& w, uint16_t selector, const Bytes& data) {
        w.U16(selector).Append(data).Fill(24 - data.size(), 0);
    };
    // Knots are 8.24 fixed-point fractions of the canvas, vertical first;
    // the control points on the anchor make straight edges.
    const auto knot = [&](double y, double x) {
        ByteWriter point;
        for (int i = 0; i < 3; ++i) {
            point.I32(static_cast<int32_t>(y / height * (1 << 24))).I32(static_cast<int32_t>(x / width * (1 << 24)));
        }
        return point.bytes();
    };
    ByteWriter w;
    w.U32(3).U32(0);
    record(w, 6, {});
    record(w, 8, {0, 0});
    record(w, 0, {0, 4});
    record(w, 1, knot(top, left));
    record(w, 1, knot(top, right));
    record(w, 1, knot(bottom, right));
    record(w, 1, knot(bottom, left));
    return InfoBlock("vmsk", w.bytes());
}

// Descriptors as values to write: an object's keyed items, lists, numbers,
// enumerations. Objc(classId, {{key, value}, ...}) builds one.
struct DescriptorWriteValue {
    std::string type;     // the OSType: Objc, VlLs, doub, UntF, long, comp, bool, enum, TEXT
    std::string classId;  // Objc's class; enum's type; UntF's unit
    std::vector<std::pair<std::string, DescriptorWriteValue>> items;  // Objc's items; VlLs's without keys
    double number = 0;
    int64_t integer = 0;
    std::string text;  // enum's value, TEXT's text (ASCII)

    // An object's bytes without the type: its (empty) Unicode name, class
    // id, item count, items.
    Bytes ObjectBytes() const {
        ByteWriter w;
        w.U32(0);
        Key(w, classId);
        w.U32(static_cast<uint32_t>(items.size()));
        for (const auto& [key, value] : items) Key(w, key).Append(value.Write());
        return w.bytes();
    }
    // The value's type and bytes, as an item or a list element.
    Bytes Write() const {
        ByteWriter w;
        w.Append(type);
        if (type == "Objc") {
            w.Append(ObjectBytes());
        } else if (type == "VlLs") {
            w.U32(static_cast<uint32_t>(items.size()));
            for (const auto& item : items) w.Append(item.second.Write());
        } else if (type == "doub" || type == "UntF") {
            if (type == "UntF") w.Append(classId.substr(0, 4));
            uint64_t bits;
            std::memcpy(&bits, &number, sizeof bits);
            w.U64(bits);
        } else if (type == "long") {
            w.I32(static_cast<int32_t>(integer));
        } else if (type == "comp") {
            w.U64(static_cast<uint64_t>(integer));
        } else if (type == "bool") {
            w.U8(integer != 0);
        } else if (type == "enum") {
            Key(w, classId);
            Key(w, text);
        } else if (type == "TEXT") {
            w.U32(static_cast<uint32_t>(text.size()));
            for (char c : text) w.U16(static_cast<uint8_t>(c));
        }
        return w.bytes();
    }
    // Four-character keys as a zero length and the key; others with their length.
    static ByteWriter& Key(ByteWriter& w, const std::string& key) {
        return key.size() == 4 ? w.U32(0).Append(key) : w.U32(static_cast<uint32_t>(key.size())).Append(key);
    }
};
using DescriptorItems = std::vector<std::pair<std::string, DescriptorWriteValue>>;

inline DescriptorWriteValue Objc(const std::string& classId, DescriptorItems items) {
    DescriptorWriteValue v;
    v.type = "Objc";
    v.classId = classId;
    v.items = std::move(items);
    return v;
}
inline DescriptorWriteValue List(const std::vector<DescriptorWriteValue>& elements) {
    DescriptorWriteValue v;
    v.type = "VlLs";
    for (const DescriptorWriteValue& e : elements) v.items.emplace_back("", e);
    return v;
}
inline DescriptorWriteValue Doub(double number) {
    DescriptorWriteValue v;
    v.type = "doub";
    v.number = number;
    return v;
}
// A number with its unit: "#Prc" percent, "#Pxl" pixels, "#Ang" degrees.
inline DescriptorWriteValue UnitF(const std::string& unit, double number) {
    DescriptorWriteValue v = Doub(number);
    v.type = "UntF";
    v.classId = unit;
    return v;
}
inline DescriptorWriteValue Long(int64_t integer) {
    DescriptorWriteValue v;
    v.type = "long";
    v.integer = integer;
    return v;
}
// A 64-bit integer.
inline DescriptorWriteValue Comp(int64_t integer) {
    DescriptorWriteValue v = Long(integer);
    v.type = "comp";
    return v;
}
inline DescriptorWriteValue TextValue(const std::string& text) {
    DescriptorWriteValue v;
    v.type = "TEXT";
    v.text = text;
    return v;
}
inline DescriptorWriteValue Bool(bool b) {
    DescriptorWriteValue v;
    v.type = "bool";
    v.integer = b;
    return v;
}
inline DescriptorWriteValue Enum(const std::string& type, const std::string& value) {
    DescriptorWriteValue v;
    v.type = "enum";
    v.classId = type;
    v.text = value;
    return v;
}
inline DescriptorWriteValue RgbColour(double red, double green, double blue) {
    return Objc("RGBC", {{"Rd  ", Doub(red)}, {"Grn ", Doub(green)}, {"Bl  ", Doub(blue)}});
}

// A layer style block (lfx2, or lmfx): the object effects version, the
// descriptor version, the descriptor (class "null").
inline Bytes LayerEffectsBlock(const DescriptorItems& items, const std::string& key = "lfx2") {
    return InfoBlock(key, ByteWriter().U32(0).U32(16).Append(Objc("null", items).ObjectBytes()).bytes());
}

// Resource 1065, the layer comps: the descriptor's version, then {"list":
// [{"Nm  ", "compID", "capturedInfo"}, ...]}.
struct CompWrite {
    std::string name;
    int64_t id = 0;
    int64_t captured = 7;
};
inline Bytes LayerCompsResource(const std::vector<CompWrite>& comps) {
    std::vector<DescriptorWriteValue> list;
    for (const CompWrite& comp : comps) {
        list.push_back(Objc("Comp", {{"Nm  ", TextValue(comp.name)},
                                     {"compID", Long(comp.id)},
                                     {"capturedInfo", Long(comp.captured)}}));
    }
    const Bytes descriptor = Objc("null", {{"list", List(list)}}).ObjectBytes();
    return ImageResource(1065, ByteWriter().U32(16).Append(descriptor).bytes());
}

// A metadata entry of a layer's shmd block: signature, key, a byte and 3 of
// padding, the length and the data.
inline Bytes MetadataEntry(const std::string& key, const Bytes& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    return ByteWriter().Append(std::string("8BIM")).Append(key).U32(0).U32(length).Append(data).bytes();
}
// The cmls entry's data: the descriptor's version, then {"layerSettings":
// [setting, ...]}, each setting an object with "compList" and what it records.
inline Bytes CompSettingsData(const std::vector<DescriptorWriteValue>& settings) {
    return ByteWriter().U32(16).Append(Objc("null", {{"layerSettings", List(settings)}}).ObjectBytes()).bytes();
}
inline DescriptorWriteValue CompIds(const std::vector<int64_t>& ids) {
    std::vector<DescriptorWriteValue> list;
    for (int64_t id : ids) list.push_back(Long(id));
    return List(list);
}
inline DescriptorWriteValue PixelOffset(int64_t x, int64_t y) {
    return Objc("Pnt ", {{"Hrzn", Long(x)}, {"Vrtc", Long(y)}});
}
// A layer's metadata block with its cmls entry, after `before` other entries.
inline Bytes CompSettingsBlock(const std::vector<DescriptorWriteValue>& settings, uint32_t count = 1,
                               const Bytes& before = {}) {
    const Bytes entry = MetadataEntry("cmls", CompSettingsData(settings));
    return InfoBlock("shmd", ByteWriter().U32(count).Append(before).Append(entry).bytes());
}

}  // namespace varnock::test
