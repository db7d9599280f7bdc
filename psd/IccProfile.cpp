/*
 * Works on raw big-endian profile bytes that may be damaged: extracts the description, judges
 * whether the tag table holds together, and shapes a description into a chunk name. The first two
 * walk the same layout, a 128-byte header, a tag count and 12-byte entries, but measure against
 * different ends: the bytes present for the description, the declared size for the damage check.
 * The byte helpers do no bounds checks, so their callers must compare offsets and lengths first.
 */
#include "psd/IccProfile.h"

#include <algorithm>

namespace varnock {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTagEntrySize = 12;
constexpr size_t kMaxDescription = 255;

uint32_t U32At(const uint8_t* bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

bool Is(const uint8_t* bytes, const char (&signature)[5]) {
    return bytes[0] == signature[0] && bytes[1] == signature[1] && bytes[2] == signature[2] && bytes[3] == signature[3];
}

char Printable(uint32_t code) { return code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?'; }

// textDescriptionType (v2): 'desc', 4 reserved bytes, the ASCII count (its
// zero included) and the characters.
std::string TextDescription(const uint8_t* tag, size_t length) {
    if (length < 12) return {};
    const size_t count = std::min<size_t>(U32At(tag, 8), length - 12);
    std::string text;
    for (size_t i = 0; i < count && tag[12 + i] != 0 && text.size() < kMaxDescription; ++i) {
        text.push_back(Printable(tag[12 + i]));
    }
    return text;
}

// multiLocalizedUnicodeType (v4): 'mluc', 4 reserved bytes, the record count
// and size, then records of language, country, length and offset (from the
// tag's start) of UTF-16BE text. The first record names it.
std::string LocalizedDescription(const uint8_t* tag, size_t length) {
    // 28 is the 16 bytes up to the first record plus its 12; text length and offset sit 4 and 8
    // bytes into that record.
    if (length < 28 || U32At(tag, 8) == 0 || U32At(tag, 12) < 12) return {};
    const uint32_t textLength = U32At(tag, 20);
    const uint32_t offset = U32At(tag, 24);
    if (offset > length || textLength > length - offset) return {};
    std::string text;
    // A lone last byte is ignored: a length of 5 gives two units.
    for (size_t i = 0; i + 1 < textLength && text.size() < kMaxDescription; i += 2) {
        const uint32_t unit = uint32_t{tag[offset + i]} << 8 | tag[offset + i + 1];
        if (unit == 0) break;
        text.push_back(Printable(unit));
    }
    return text;
}

}  // namespace

std::string IccProfileDescription(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kHeaderSize + 4) return {};
    const uint64_t tagCount = U32At(bytes, kHeaderSize);
    // Dividing bounds the table without multiplying the count: 156 bytes leave room for (156 -
    // 132) / 12 = 2 entries.
    if (tagCount > (size - kHeaderSize - 4) / kTagEntrySize) return {};
    for (size_t i = 0; i < tagCount; ++i) {
        const uint8_t* entry = bytes + kHeaderSize + 4 + i * kTagEntrySize;
        if (!Is(entry, "desc")) continue;
        const uint32_t offset = U32At(entry, 4);
        const uint32_t length = U32At(entry, 8);
        // Subtracting after the offset test cannot wrap, where offset + length in 32 bits could;
        // the minimum of 4 lets the type signature be read.
        if (offset > size || length > size - offset || length < 4) return {};
        const uint8_t* tag = bytes + offset;
        if (Is(tag, "desc")) return TextDescription(tag, length);
        if (Is(tag, "mluc")) return LocalizedDescription(tag, length);
        return {};
    }
    return {};
}

std::string IccProfileDamage(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kHeaderSize + 4) return "shorter than its header";
    const uint32_t declared = U32At(bytes, 0);
    if (declared > size) return "cut short";
    // Must precede the subtraction below, which would wrap for a declared size under 132 and let a
    // huge tag count through.
    if (declared < kHeaderSize + 4) return "shorter than its header";
    const uint64_t tagCount = U32At(bytes, kHeaderSize);
    if (tagCount > (declared - kHeaderSize - 4) / kTagEntrySize) return "tag table outside the profile";
    for (size_t i = 0; i < tagCount; ++i) {
        const uint8_t* entry = bytes + kHeaderSize + 4 + i * kTagEntrySize;
        const uint32_t offset = U32At(entry, 4);
        const uint32_t length = U32At(entry, 8);
        if (offset > declared || length > declared - offset) return "tag outside the profile";
    }
    return {};
}

std::string IccChunkName(const std::string& description) {
    std::string name;
    for (const char c : description) {
        if (name.size() == 79) break;
        const bool space = c == ' ';
        if (space && (name.empty() || name.back() == ' ')) continue;
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; elsewhere
        // the second drops them.
        if (!space && (c < 0x20 || c > 0x7E)) continue;
        name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "ICC profile" : name;
}

}  // namespace varnock
