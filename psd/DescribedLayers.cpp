// The sections before the channel data as -full reads them: the colour table
// of an indexed file, the alpha identifiers among the image resources, and a
// layer and mask section that may be a PSB's (8-byte lengths), keep its
// layers in an Lr16 or Lr32 block (16- and 32-bit documents), and give each
// record its channel table and Unicode name.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psd/ColourModes.h"
#include "psd/PsdDocument.h"

namespace varnock {

namespace {

constexpr size_t kColourTableSize = 768;
constexpr uint16_t kAlphaIdentifiersResource = 1053;

bool IsSignature(const uint8_t (&bytes)[4]) {
    return std::memcmp(bytes, "8BIM", 4) == 0 || std::memcmp(bytes, "8B64", 4) == 0;
}

bool KeyIs(const uint8_t (&key)[4], const char* name) { return std::memcmp(key, name, 4) == 0; }

// The keys whose blocks have an 8-byte length in a PSB file.
bool HasWideLength(const uint8_t (&key)[4]) {
    static constexpr const char* kWide[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                            "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* wide : kWide) {
        if (KeyIs(key, wide)) return true;
    }
    return false;
}

// One block of additional layer information: signature, key, length, data.
struct InfoBlock {
    uint8_t key[4] = {};
    int64_t dataStart = 0;
    int64_t dataEnd = 0;
};

// Reads the block header at the reader's position, before `end`. Writers pad
// blocks differently (to 2 or 4 bytes, or not at all), so a signature that
// is not where the previous block's length says is looked for in the next
// three bytes. False when there is no further block.
bool NextInfoBlock(BigEndianReader& in, int64_t end, bool psb, InfoBlock& block) {
    const int64_t start = in.Position();
    for (int64_t pad = 0; pad < 4 && start + pad + 12 <= end; ++pad) {
        in.Seek(start + pad);
        uint8_t signature[4];
        in.ReadBytes(signature, sizeof signature);
        if (!IsSignature(signature)) continue;
        in.ReadBytes(block.key, sizeof block.key);
        const uint64_t length = psb && HasWideLength(block.key) ? in.ReadU64() : in.ReadU32();
        block.dataStart = in.Position();
        block.dataEnd = std::min(in.ClampedEnd(block.dataStart, length), end);
        return true;
    }
    return false;
}

// A section divider block (lsct, or its nested form lsdk) long enough
// for its type.
bool IsSectionDivider(const InfoBlock& block) {
    return (KeyIs(block.key, "lsct") || KeyIs(block.key, "lsdk")) && block.dataEnd - block.dataStart >= 4;
}

// A block of 4-byte length that -full reads past.
void SkipBlock(BigEndianReader& in) {
    const uint32_t length = in.ReadU32();
    in.Seek(in.ClampedEnd(in.Position(), length));
}

// A section length: 8 bytes where a PSB widens it, 4 otherwise.
uint64_t ReadLength(BigEndianReader& in, bool wide) { return wide ? in.ReadU64() : in.ReadU32(); }

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The Unicode name block (luni): a count of UTF-16 code units, then the
// units, big-endian; as UTF-8, an unpaired surrogate as U+FFFD. Some writers
// end the name with a zero unit, which ends it here.
std::string ReadUnicodeName(BigEndianReader& in, int64_t end) {
    const uint32_t units = in.ReadU32();
    std::string name;
    for (uint32_t i = 0; i < units && in.Position() + 2 <= end; ++i) {
        char32_t c = in.ReadU16();
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && in.Position() + 2 <= end) {
            const int64_t at = in.Position();
            const char32_t low = in.ReadU16();
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                in.Seek(at);
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c == 0) break;
        AppendUtf8(c, name);
    }
    return name;
}

// As many whole characters of `text` (UTF-8) as fit in 32 bytes.
void CutToName(const std::string& text, char (&name)[33]) {
    size_t used = 0;
    while (used < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[used]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (used + length > 32) break;
        used += length;
    }
    std::memcpy(name, text.data(), used);
    name[used] = '\0';
}

}  // namespace

void PsdDocument::ReadColourModeData(BigEndianReader& in) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    if (colorMode == kIndexedMode) {
        colourTable.resize(std::min<size_t>(kColourTableSize, static_cast<size_t>(end - in.Position())));
        in.ReadBytes(colourTable.data(), colourTable.size());
    }
    in.Seek(end);
}

// Image resources: "8BIM", an id, a padded Pascal name, a length and the
// data, padded to an even length. Only the alpha identifiers are kept.
void PsdDocument::ReadImageResources(BigEndianReader& in) {
    const uint32_t length = in.ReadU32();
    const int64_t end = in.ClampedEnd(in.Position(), length);
    while (in.Position() + 12 <= end) {
        uint8_t resourceSignature[4];
        in.ReadBytes(resourceSignature, sizeof resourceSignature);
        if (!IsSignature(resourceSignature)) break;
        const uint16_t id = in.ReadU16();
        const uint8_t nameLength = in.ReadU8();
        in.Skip(nameLength + (nameLength % 2 == 0 ? 1u : 0u));
        const uint32_t size = in.ReadU32();
        const int64_t dataEnd = in.ClampedEnd(in.Position(), size);
        if (id == kAlphaIdentifiersResource) {
            hasAlphaIdentifiers = true;
            alphaIdentifiers.clear();
            while (in.Position() + 4 <= dataEnd) {
                const int64_t at = in.Position();
                const uint32_t identifier = in.ReadU32();
                // The size of a pipe is not known beforehand, so dataEnd can
                // lie past its end: only identifiers that arrive whole count.
                if (in.Position() - at < 4) break;
                alphaIdentifiers.push_back(identifier);
            }
        }
        in.Seek(in.ClampedEnd(dataEnd, size % 2));
    }
    in.Seek(end);
}

// The layer and mask section. Its layer info holds the records and their
// channel data; 16- and 32-bit documents leave it empty and keep them in an
// Lr16 or Lr32 block of the additional information at the end of the
// section, after the global layer mask info. A file with no records at all
// gives its merged image, which follows the section, as its one layer.
void PsdDocument::ReadDescribedLayerSection(BigEndianReader& in) {
    const bool psb = Psb();
    const uint64_t sectionLength = ReadLength(in, psb);
    const int64_t sectionEnd = in.ClampedEnd(in.Position(), sectionLength);
    imageDataStart = sectionEnd;
    if (sectionLength > 0) {
        const uint64_t infoLength = ReadLength(in, psb);
        const int64_t infoEnd = in.ClampedEnd(in.Position(), infoLength);
        if (infoLength > 0) {
            ReadDescribedRecords(in);
            if (layerCount > 0) return;  // the channel data follow the records
        }
        in.Seek(infoEnd);
        const uint32_t globalMaskLength = in.ReadU32();
        in.Seek(in.ClampedEnd(in.Position(), globalMaskLength));
        InfoBlock block;
        while (NextInfoBlock(in, sectionEnd, psb, block)) {
            if (KeyIs(block.key, "Lr16") || KeyIs(block.key, "Lr32") || KeyIs(block.key, "Layr")) {
                ReadDescribedRecords(in);
                if (layerCount > 0) return;
            }
            in.Seek(block.dataEnd);
        }
    }
    layers.reset();
    layerCount = 0;
    MakeMergedImageLayer();
    in.Seek(sectionEnd);
}

// The layer count (negative: the same number; the sign speaks of the merged
// image's transparency), then the records.
void PsdDocument::ReadDescribedRecords(BigEndianReader& in) {
    const int32_t storedCount = static_cast<int16_t>(in.ReadU16());
    layerCount = std::abs(storedCount);
    layers = std::make_unique<PsdLayer[]>(static_cast<size_t>(layerCount));
    for (int32_t i = 0; i < layerCount; ++i) ReadDescribedRecord(in, layers[i]);
}

void PsdDocument::ReadDescribedRecord(BigEndianReader& in, PsdLayer& layer) const {
    const bool psb = Psb();
    layer.top = in.ReadI32();
    layer.left = in.ReadI32();
    layer.bottom = in.ReadI32();
    layer.right = in.ReadI32();
    layer.channelCount = in.ReadU16();
    // Only the entries the file holds are kept: a count of 65535 at the end
    // of a file costs nothing.
    const int64_t entrySize = psb ? 10 : 6;
    const int64_t inFile = std::max<int64_t>(0, in.Remaining()) / entrySize;
    layer.channelTable.resize(static_cast<size_t>(std::min<int64_t>(layer.channelCount, inFile)));
    for (PsdChannel& channel : layer.channelTable) {
        channel.id = static_cast<int16_t>(in.ReadU16());
        channel.length = ReadLength(in, psb);
    }
    in.Skip(static_cast<uint64_t>(layer.channelCount - layer.channelTable.size()) * static_cast<uint64_t>(entrySize));
    ReadBlendingFields(in, layer);

    const uint32_t extraLength = in.ReadU32();
    const int64_t recordEnd = in.ClampedEnd(in.Position(), extraLength);
    SkipBlock(in);  // layer mask data
    SkipBlock(in);  // blending ranges
    // The Pascal name, padded with its length byte to a multiple of 4 bytes
    // (some writers pad to 2: the blocks after it are looked for from there).
    const int64_t nameStart = in.Position();
    const size_t length = in.ReadU8();
    const size_t kept = std::min<size_t>(length, 32);
    in.ReadBytes(reinterpret_cast<uint8_t*>(layer.name), kept);
    layer.name[kept] = '\0';
    in.Seek(in.ClampedEnd(nameStart, (1 + length + 1) / 2 * 2));
    InfoBlock block;
    while (NextInfoBlock(in, recordEnd, psb, block)) {
        if (KeyIs(block.key, "luni")) {
            layer.unicodeName = ReadUnicodeName(in, block.dataEnd);
            layer.hasUnicodeName = true;
            CutToName(layer.unicodeName, layer.name);
        } else if (IsSectionDivider(block)) {
            layer.sectionType = in.ReadU32();
        }
        in.Seek(block.dataEnd);
    }
    in.Seek(recordEnd);
}

// The blocks after a record's name as the fixed rules lay them out (4-byte
// lengths), up to `end`, for the section divider alone. Leaves the reader
// anywhere before `end`: the caller moves on to the next record.
void PsdDocument::ReadSectionType(BigEndianReader& in, int64_t end, PsdLayer& layer) {
    InfoBlock block;
    while (NextInfoBlock(in, end, false, block)) {
        if (IsSectionDivider(block)) layer.sectionType = in.ReadU32();
        in.Seek(block.dataEnd);
    }
}

}  // namespace varnock
