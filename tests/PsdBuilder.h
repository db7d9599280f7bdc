#pragma once
// Builds PSD files byte by byte for tests: header, the two skipped sections,
// layer records with every field under the test's control, raw and RLE
// channel data, and merged images. Everything is big-endian, as in the file.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace varnock::test {

using Bytes = std::vector<uint8_t>;

// Appends big-endian numbers and raw bytes.
class ByteWriter {
public:
    ByteWriter& U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); return *this; }
    ByteWriter& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    ByteWriter& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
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
};

inline Channel RawChannel(const Bytes& samples, int16_t id = 0) { return Channel{0, samples, id, {}}; }

// RLE from already-packed rows: each row's count is its packet bytes.
inline Channel RleFromPackedRows(const std::vector<Bytes>& packedRows, int16_t id = 0) {
    ByteWriter w;
    for (const Bytes& r : packedRows) w.U16(static_cast<uint32_t>(r.size()));
    for (const Bytes& r : packedRows) w.Append(r);
    return Channel{1, w.bytes(), id, {}};
}

// RLE of `samples` cut into rows of `width`, packed with PackBits.
inline Channel RleChannel(const Bytes& samples, size_t width, int16_t id = 0) {
    std::vector<Bytes> rows;
    for (size_t i = 0; i < samples.size(); i += width) {
        rows.push_back(PackBits(Bytes(samples.begin() + static_cast<long>(i),
                                      samples.begin() + static_cast<long>(std::min(i + width, samples.size())))));
    }
    return RleFromPackedRows(rows, id);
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
};

inline void WriteRecord(ByteWriter& w, const Layer& l) {
    w.I32(l.top).I32(l.left).I32(l.bottom).I32(l.right);
    w.U16(l.channelCount.value_or(static_cast<uint16_t>(l.channels.size())));
    for (const Channel& c : l.channels) {
        w.U16(static_cast<uint16_t>(c.id)).U32(c.declaredLength.value_or(static_cast<uint32_t>(2 + c.payload.size())));
    }
    w.Append(l.blendSignature.substr(0, 4)).Append(l.blendKey.substr(0, 4));
    w.U8(l.opacity).U8(l.clipping).U8(l.flags).U8(l.filler);
    ByteWriter extra;
    extra.I32(l.maskLength.value_or(static_cast<int32_t>(l.maskData.size()))).Append(l.maskData);
    extra.I32(l.blendingRangesLength.value_or(static_cast<int32_t>(l.blendingRanges.size()))).Append(l.blendingRanges);
    const uint8_t nameLength = l.nameLength.value_or(static_cast<uint8_t>(l.name.size()));
    extra.U8(nameLength).Append(l.name);
    if (nameLength % 2 == 0) extra.U8(0);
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
        w.U32(psd.sectionLength.value_or(0));
    } else {
        ByteWriter info;
        info.U16(static_cast<uint16_t>(psd.layerCount.value_or(static_cast<int16_t>(psd.layers.size()))));
        for (const Layer& l : psd.layers) WriteRecord(info, l);
        for (const Layer& l : psd.layers) {
            for (const Channel& c : l.channels) info.U16(c.compression).Append(c.payload);
        }
        ByteWriter section;
        section.U32(static_cast<uint32_t>(info.size())).Append(info.bytes());
        w.U32(psd.sectionLength.value_or(static_cast<uint32_t>(section.size())));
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

inline Bytes MergedRle(const std::vector<Bytes>& planes, size_t width) {
    ByteWriter counts, rows;
    for (const Bytes& p : planes) {
        for (size_t i = 0; i < p.size(); i += width) {
            Bytes packed = PackBits(Bytes(p.begin() + static_cast<long>(i),
                                          p.begin() + static_cast<long>(std::min(i + width, p.size()))));
            counts.U16(static_cast<uint32_t>(packed.size()));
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

}  // namespace varnock::test
