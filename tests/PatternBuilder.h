#pragma once
// Builds the document's pattern blocks (Patt, Pat2, Pat3) and pattern fill
// blocks (PtFl) for tests, every field under the test's control.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/PsdBuilder.h"

namespace varnock::test {

// One array of a pattern's list: samples of `depth` bits over `rect`
// (top, left, bottom, right), raw or PackBits rows.
struct PatternArray {
    bool written = true;
    Bytes samples;
    uint16_t compression = 0;
    int32_t rect[4] = {};
    int depth = 8;
    std::optional<uint32_t> length;  // default: what the array holds
};

struct PatternSpec {
    uint32_t mode = 3;
    int32_t width = 0, height = 0;
    std::string id = "id";
    std::u16string name = u"name";
    Bytes colourTable;  // indexed: 768 bytes
    // Arrays in list order: the channels, then the user and sheet masks.
    std::vector<PatternArray> arrays;
    uint32_t channelCount = 24;  // as the editor writes it: arrays beyond are not written
    std::optional<int32_t> listRect[4];
    std::optional<uint32_t> length;  // the pattern's length field
};

// A raw or PackBits array of 8-bit rows `width` wide over the whole pattern.
inline PatternArray PatternPlane(const Bytes& samples, int32_t width, int32_t height, uint16_t compression = 0,
                                 int depth = 8) {
    PatternArray a;
    a.compression = compression;
    a.depth = depth;
    a.rect[2] = height;
    a.rect[3] = width;
    if (compression == 0) {
        a.samples = samples;
    } else {
        const size_t rowBytes = samples.size() / size_t(height);
        ByteWriter counts, rows;
        for (int32_t y = 0; y < height; ++y) {
            const Bytes packed =
                PackBits(Bytes(samples.begin() + long(y * rowBytes), samples.begin() + long((y + 1) * rowBytes)));
            counts.U16(uint16_t(packed.size()));
            rows.Append(packed);
        }
        a.samples = counts.bytes();
        a.samples.insert(a.samples.end(), rows.bytes().begin(), rows.bytes().end());
    }
    return a;
}

// A pattern with its colour arrays and, when given, alpha at array `alphaAt`
// (the editor's count of 24 channels puts the user mask at 24).
inline PatternSpec MakePattern(uint32_t mode, int32_t width, int32_t height, std::string id,
                               const std::vector<Bytes>& colour, uint16_t compression = 0,
                               const Bytes& alpha = {}, size_t alphaAt = 24) {
    PatternSpec p;
    p.mode = mode;
    p.width = width;
    p.height = height;
    p.id = std::move(id);
    for (const Bytes& plane : colour) p.arrays.push_back(PatternPlane(plane, width, height, compression));
    if (!alpha.empty()) {
        PatternArray unwritten;
        unwritten.written = false;
        while (p.arrays.size() < alphaAt) p.arrays.push_back(unwritten);
        p.arrays.push_back(PatternPlane(alpha, width, height, compression));
    }
    return p;
}

// The pattern's bytes with its length in front.
inline Bytes PatternBytes(const PatternSpec& p) {
    ByteWriter list;
    for (int i = 0; i < 4; ++i) {
        const int32_t whole[4] = {0, 0, p.height, p.width};
        list.I32(p.listRect[i].value_or(whole[i]));
    }
    list.U32(p.channelCount);
    for (size_t i = 0; i < size_t(p.channelCount) + 2; ++i) {
        if (i >= p.arrays.size() || !p.arrays[i].written) {
            list.U32(0);
            continue;
        }
        const PatternArray& a = p.arrays[i];
        list.U32(1).U32(a.length.value_or(uint32_t(23 + a.samples.size())));
        list.U32(uint32_t(a.depth));
        for (int32_t edge : a.rect) list.I32(edge);
        list.U16(uint16_t(a.depth)).U8(a.compression).Append(a.samples);
    }
    ByteWriter w;
    w.U32(1).U32(p.mode).U16(uint16_t(p.height)).U16(uint16_t(p.width));
    w.U32(uint32_t(p.name.size() + 1));
    for (char16_t c : p.name) w.U16(c);
    w.U16(0);
    w.U8(uint8_t(p.id.size())).Append(p.id);
    if (p.mode == 2) w.Append(p.colourTable).Fill(4, 0);
    w.U32(3).U32(uint32_t(list.size())).Append(list.bytes());
    ByteWriter out;
    out.U32(p.length.value_or(uint32_t(w.size()))).Append(w.bytes());
    return out.bytes();
}

// A block of patterns, each padded to 4 bytes as the editor writes them.
inline Bytes PatternsBlock(const std::vector<Bytes>& patterns, const std::string& key = "Patt") {
    Bytes data;
    for (const Bytes& p : patterns) {
        data.insert(data.end(), p.begin(), p.end());
        data.resize((data.size() + 3) / 4 * 4, 0);
    }
    return InfoBlock(key, data);
}

namespace detail {

inline void DescriptorKey(ByteWriter& w, const std::string& key) {
    w.U32(key.size() == 4 ? 0 : uint32_t(key.size())).Append(key);
}

inline void DescriptorText(ByteWriter& w, const std::string& text) {
    w.Append(std::string("TEXT")).U32(uint32_t(text.size() + 1));
    for (char c : text) w.U16(uint8_t(c));
    w.U16(0);
}

inline void DescriptorDouble(ByteWriter& w, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    w.U64(bits);
}

}  // namespace detail

// A pattern fill (PtFl): {Ptrn: {Nm, Idnt}, Scl, Algn, phase: {Hrzn, Vrtc}}.
inline Bytes PatternFillBlock(const std::string& id, double scale = 100, bool linked = true, double phaseX = 0,
                              double phaseY = 0) {
    using namespace detail;
    ByteWriter w;
    w.U32(16).U32(0);
    DescriptorKey(w, "null");
    w.U32(4);
    DescriptorKey(w, "Ptrn");
    w.Append(std::string("Objc")).U32(0);
    DescriptorKey(w, "Ptrn");
    w.U32(2);
    DescriptorKey(w, "Nm  ");
    DescriptorText(w, "pattern");
    DescriptorKey(w, "Idnt");
    DescriptorText(w, id);
    DescriptorKey(w, "Scl ");
    w.Append(std::string("UntF#Prc"));
    DescriptorDouble(w, scale);
    DescriptorKey(w, "Algn");
    w.Append(std::string("bool")).U8(linked ? 1 : 0);
    DescriptorKey(w, "phase");
    w.Append(std::string("Objc")).U32(0);
    DescriptorKey(w, "Pnt ");
    w.U32(2);
    DescriptorKey(w, "Hrzn");
    w.Append(std::string("doub"));
    DescriptorDouble(w, phaseX);
    DescriptorKey(w, "Vrtc");
    w.Append(std::string("doub"));
    DescriptorDouble(w, phaseY);
    return InfoBlock("PtFl", w.bytes());
}

}  // namespace varnock::test
