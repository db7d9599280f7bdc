// Writes the bad-input regression corpus: one PSD file per class of hostile
// input, made with the test PSD builder, together with what the tool must do
// with it. Each row of the table below states the expected standard output
// and exit status from the reading and export rules, and the exact TGA files
// that the run writes; they are not recorded from a run.
//
//   make_hostile_corpus <directory>
//
// writes, for every case <name>:
//   <name>.psd           the input
//   <name>.stdout        the exact standard output of
//                        `varnock -tga -layernum <name>.psd <prefix>`, run in
//                        <directory>, after the banner line
//   <name>.out/<file>    every file that run writes, byte for byte (absent
//                        when it writes none)
// and manifest.tsv, one line per case:
//   name  status  build  prefix  timeout  options  description
// build is "all" or "release" (too big for a sanitizer build), prefix is
// "dir" (an empty output directory) or "missing" (a directory that does not
// exist), timeout is in seconds, options are further options given before
// -tga ("none", or for example "-full").
//
// Files that the fuzzer found are committed beside these by hand, listed in
// found.tsv (same columns) with expectations of their own.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/PatternBuilder.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// An output file: its name in the output directory and its bytes.
struct OutFile {
    std::string name;
    Bytes bytes;
};

struct Case {
    Case(std::string n, std::string d, Bytes p, std::string out, int st = 0, std::vector<OutFile> f = {})
        : name(std::move(n)), description(std::move(d)), psd(std::move(p)), stdoutText(std::move(out)), status(st),
          files(std::move(f)) {}

    std::string name;
    std::string description;
    Bytes psd;
    std::string stdoutText;  // after the banner
    int status = 0;
    std::vector<OutFile> files;
    bool releaseOnly = false;
    bool missingDirectory = false;
    int timeout = 10;
    std::string options = "none";  // further options before -tga, such as -full
};

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return Argb(255, r, g, b); }

// The 32-bit TGA the export writes: 18-byte header, then the rows bottom row
// first, each pixel blue, green, red, alpha. Pixels are given top row first.
Bytes Tga(int w, int h, const std::vector<uint32_t>& pixels) {
    ByteWriter out;
    const uint8_t header[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t b : header) out.U8(b);
    out.U8(static_cast<uint32_t>(w) & 0xFF).U8(static_cast<uint32_t>(w) >> 8 & 0xFF);
    out.U8(static_cast<uint32_t>(h) & 0xFF).U8(static_cast<uint32_t>(h) >> 8 & 0xFF);
    out.U8(32).U8(8);
    for (int row = h - 1; row >= 0; --row) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(row * w + x)];
            out.U8(p & 0xFF).U8(p >> 8 & 0xFF).U8(p >> 16 & 0xFF).U8(p >> 24);
        }
    }
    return out.bytes();
}

// "-layernum" names: index, '-', the sanitised name.
OutFile TgaFile(int index, const std::string& sanitised, int w, int h, const std::vector<uint32_t>& pixels) {
    return OutFile{std::to_string(index) + "-" + sanitised + ".tga", Tga(w, h, pixels)};
}

std::string Line(int index, const std::string& name, int64_t w, int64_t h, int64_t x, int64_t y,
                 bool hidden = false) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(w) +
           ", height:" + std::to_string(h) + ", x:" + std::to_string(x) + ", y:" + std::to_string(y) +
           (hidden ? ", HIDDEN" : "") + "\n";
}

std::string Failed(int index, const std::string& name) {
    return "Layer " + std::to_string(index) + ": FAILED (" + name + ")\n";
}

std::string LoadError(const std::string& caseName) { return "Error loading " + caseName + ".psd\n"; }

// A 1 x 1 layer of three raw channels.
Layer Pixel(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    return MakeLayer(0, 0, 1, 1, name, {RawChannel({r}), RawChannel({g}), RawChannel({b})});
}

Channel Field(uint16_t compression, Bytes payload = {}) { return Channel{compression, std::move(payload), 0, {}}; }

// A file whose layers all have records and channel data.
Bytes File(std::vector<Layer> layers) {
    Psd psd;
    psd.layers = std::move(layers);
    return BuildPsd(psd);
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

void Put32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Offsets in a file whose two skipped sections are empty.
constexpr size_t kColourModeLength = 26;
constexpr size_t kResourcesLength = 30;
constexpr size_t kLayerSectionLength = 34;
constexpr size_t kFirstRecord = 44;

// Bytes of one layer record as the builder writes it.
size_t RecordSize(const Layer& layer) {
    ByteWriter w;
    WriteRecord(w, layer);
    return w.size();
}

// The merged image only: header, three empty section lengths, image data.
Bytes MergedFile(uint16_t channels, uint32_t h, uint32_t w, const Bytes& imageData) {
    Psd psd;
    psd.layerSection = false;
    psd.channels = channels;
    psd.height = h;
    psd.width = w;
    psd.imageData = imageData;
    return BuildPsd(psd);
}

// The case that every "Next" layer below gives: a 1 x 1 pixel 1, 2, 3 that
// decodes only when everything before it was consumed exactly.
Layer Next() { return Pixel("Next", 1, 2, 3); }
std::string NextLine(int index) { return Line(index, "Next", 1, 1, 0, 0); }
OutFile NextFile(int index) { return TgaFile(index, "Next", 1, 1, {Rgb(1, 2, 3)}); }

std::vector<Case> HeaderCases() {
    std::vector<Case> cases;
    const Bytes valid = File({Pixel("A", 10, 20, 30)});
    const std::string validLine = Line(0, "A", 1, 1, 0, 0);
    const OutFile validFile = TgaFile(0, "A", 1, 1, {Rgb(10, 20, 30)});

    cases.push_back({"empty_file", "a file of no bytes", {}, LoadError("empty_file"), 1});
    cases.push_back({"signature_cut", "three bytes of the signature", Bytes{'8', 'B', 'P'},
                     LoadError("signature_cut"), 1});
    Bytes wrong = valid;
    wrong[3] = 's';
    cases.push_back({"signature_wrong", "a whole file whose signature is 8BPs", wrong, LoadError("signature_wrong"), 1});
    // Past the signature every missing byte reads 0: a layer section length
    // of 0 gives the single full-canvas layer, and the decode finds the end.
    cases.push_back({"signature_only", "the four signature bytes and nothing else", Bytes{'8', 'B', 'P', 'S'},
                     Failed(0, "")});
    cases.push_back({"header_cut_short", "a header cut inside the height field", Cut(valid, 16), Failed(0, "")});
    cases.push_back({"header_only", "the 26 header bytes and nothing else", Cut(valid, 26), Failed(0, "")});

    cases.push_back({"section_lengths_zero", "all three section lengths 0: the merged image is the one layer",
                     MergedFile(3, 1, 2, MergedRaw({{1, 2}, {3, 4}, {5, 6}})), Line(0, "", 2, 1, 0, 0), 0,
                     {TgaFile(0, "", 2, 1, {Rgb(1, 3, 5), Rgb(2, 4, 6)})}});
    Bytes negative = valid;
    Put32(negative, kColourModeLength, 0xFFFFFFFF);
    Put32(negative, kResourcesLength, 0x80000000);
    cases.push_back({"section_lengths_negative", "colour mode length -1 and resources length -2^31 skip nothing",
                     negative, validLine, 0, {validFile}});
    Bytes colourPastEnd = valid;
    Put32(colourPastEnd, kColourModeLength, 0x7FFFFFFF);
    cases.push_back({"section_length_past_end", "a colour mode length past the end of the file", colourPastEnd,
                     Failed(0, "")});
    Bytes resourcesPastEnd = valid;
    Put32(resourcesPastEnd, kResourcesLength, 0x10000);
    cases.push_back({"resources_length_past_end", "an image resources length past the end of the file",
                     resourcesPastEnd, Failed(0, "")});
    // A nonzero layer section length is never compared with anything.
    Bytes sectionHuge = valid;
    Put32(sectionHuge, kLayerSectionLength, 0x7FFFFFFF);
    cases.push_back({"layer_section_length_huge", "a layer section length past the end of the file", sectionHuge,
                     validLine, 0, {validFile}});
    Bytes sectionNegative = valid;
    Put32(sectionNegative, kLayerSectionLength, 0xFFFFFFFF);
    cases.push_back({"layer_section_length_negative", "a layer section length of -1", sectionNegative, validLine, 0,
                     {validFile}});
    return cases;
}

std::vector<Case> LayerCountCases() {
    std::vector<Case> cases;
    Psd none;
    none.imageData = MergedRaw({{1}, {2}, {3}});
    cases.push_back({"layer_count_zero", "a layer section with a count of 0 and data after it", BuildPsd(none), ""});

    Psd negative;
    negative.layers = {Pixel("A", 10, 20, 30), Pixel("B", 40, 50, 60)};
    negative.layerCount = -2;
    cases.push_back({"layer_count_negative", "a layer count of -2 gives two records", BuildPsd(negative),
                     Line(0, "A", 1, 1, 0, 0) + Line(1, "B", 1, 1, 0, 0), 0,
                     {TgaFile(0, "A", 1, 1, {Rgb(10, 20, 30)}), TgaFile(1, "B", 1, 1, {Rgb(40, 50, 60)})}});

    // Header, two empty sections, section length, layer info length and the
    // count 0x8000: 44 bytes that ask for 32768 records, all past the end.
    Psd most;
    most.layerCount = static_cast<int16_t>(-32768);
    const Bytes mostBytes = BuildPsd(most);
    std::string failedLines;
    for (int i = 0; i < 32768; ++i) failedLines += Failed(i, "");
    cases.push_back({"layer_count_min", "a layer count of -32768 in a 44-byte file: 32768 empty records",
                     Cut(mostBytes, 44), failedLines});

    const std::vector<Layer> three = {Pixel("First", 1, 1, 1), Pixel("Second", 2, 2, 2), Pixel("Third", 3, 3, 3)};
    cases.push_back({"file_ends_inside_records", "three records, the file ends inside the second",
                     Cut(File(three), kFirstRecord + RecordSize(three[0]) + 10),
                     Failed(0, "First") + Failed(1, "") + Failed(2, "")});

    const std::vector<Layer> bare = {MakeLayer(0, 0, 2, 2, "Zero1", {}), MakeLayer(0, 0, 2, 2, "Zero2", {})};
    cases.push_back({"file_ends_after_records", "two 0-channel layers and no byte after the records: no buffers",
                     File(bare), Failed(0, "Zero1") + Failed(1, "Zero2")});
    return cases;
}

std::vector<Case> ChannelCountCases() {
    std::vector<Case> cases;
    cases.push_back({"channel_count_zero", "a 0-channel layer gets an opaque black buffer and reads nothing",
                     File({MakeLayer(0, 0, 1, 2, "None", {}), Next()}),
                     Line(0, "None", 2, 1, 0, 0) + NextLine(1), 0,
                     {TgaFile(0, "None", 2, 1, {Rgb(0, 0, 0), Rgb(0, 0, 0)}), NextFile(1)}});

    Layer cut = MakeLayer(0, 0, 1, 1, "Cut", {});
    cut.channelCount = 65535;
    cases.push_back({"channel_count_65535_cut", "65535 channels whose entries run past the end of the file",
                     File({cut}), Failed(0, "")});

    // Every entry and every compression field present: channels 0 to 2 are
    // red, green and blue, the other 65532 read only their field 2, and with
    // more than 4 channels alpha stays 0.
    std::vector<Channel> channels = {RawChannel({7}), RawChannel({8}), RawChannel({9})};
    channels.resize(65535, Field(2));
    cases.push_back({"channel_count_65535", "65535 channels, all present, then a further layer",
                     File({MakeLayer(0, 0, 1, 1, "Many", channels), Next()}),
                     Line(0, "Many", 1, 1, 0, 0) + NextLine(1), 0,
                     {TgaFile(0, "Many", 1, 1, {Argb(0, 7, 8, 9)}), NextFile(1)}});
    return cases;
}

std::vector<Case> RecordLengthCases() {
    std::vector<Case> cases;
    struct Row {
        const char* name;
        const char* description;
        bool mask;
        uint32_t length;
        bool nameKept;  // false: the skip reached the end, the name reads empty
    };
    const Row rows[] = {
        {"mask_length_huge", "a mask data length of 2^31-1; the extra-data length still ends the record", true,
         0x7FFFFFFF, false},
        {"mask_length_negative", "a mask data length of -1 skips nothing", true, 0xFFFFFFFF, true},
        {"blending_length_huge", "a blending ranges length of 2^31-1", false, 0x7FFFFFFF, false},
        {"blending_length_negative", "a blending ranges length of -2^31 skips nothing", false, 0x80000000, true},
    };
    for (const Row& row : rows) {
        Layer layer = Pixel("Block", 10, 20, 30);
        if (row.mask) {
            layer.maskLength = static_cast<int32_t>(row.length);
        } else {
            layer.blendingRangesLength = static_cast<int32_t>(row.length);
        }
        const std::string name = row.nameKept ? "Block" : "";
        cases.push_back({row.name, row.description, File({layer, Next()}),
                         Line(0, name, 1, 1, 0, 0) + NextLine(1), 0,
                         {TgaFile(0, name, 1, 1, {Rgb(10, 20, 30)}), NextFile(1)}});
    }

    // The first record's extra data end right after its mask data length, so
    // the reader moves back there after reading the name, and finds the
    // second record inside the first one's mask data, followed by the
    // channel data of both layers.
    {
        const Layer inner = Pixel("Inner", 4, 5, 6);
        ByteWriter hidden;
        WriteRecord(hidden, inner);
        hidden.U16(0).U8(1).U16(0).U8(2).U16(0).U8(3);  // channels of "Outer"
        hidden.U16(0).U8(4).U16(0).U8(5).U16(0).U8(6);  // channels of "Inner"
        ByteWriter w;
        Psd header;
        w.Append(Cut(BuildPsd(header), kLayerSectionLength));
        w.U32(0x1000).U32(0x1000).U16(2);
        w.I32(0).I32(0).I32(1).I32(1).U16(3);
        for (int c = 0; c < 3; ++c) w.U16(static_cast<uint32_t>(c)).U32(3);
        w.Append(std::string("8BIMnorm")).U8(255).U8(0).U8(0).U8(0);
        w.U32(4);  // extra data: the mask data length field only
        w.U32(static_cast<uint32_t>(hidden.size())).Append(hidden.bytes());
        w.U32(0).U8(5).Append(std::string("Outer"));
        cases.push_back({"extra_length_backwards", "an extra-data length that ends before the name",
                         w.bytes(), Line(0, "Outer", 1, 1, 0, 0) + Line(1, "Inner", 1, 1, 0, 0), 0,
                         {TgaFile(0, "Outer", 1, 1, {Rgb(1, 2, 3)}), TgaFile(1, "Inner", 1, 1, {Rgb(4, 5, 6)})}});
    }
    // An unsigned length: the end lies past the end of the file either way.
    const std::pair<const char*, uint32_t> pastEnd[] = {{"extra_length_past_end", 0x7FFFFFFF},
                                                        {"extra_length_top_bit", 0xFFFFFFF0}};
    for (const auto& [name, length] : pastEnd) {
        Layer first = Pixel("First", 1, 1, 1);
        first.extraLength = length;
        cases.push_back({name, "an extra-data length of " + std::to_string(length) + ": the record ends at the end",
                         File({first, Pixel("Second", 2, 2, 2)}), Failed(0, "First") + Failed(1, "")});
    }
    return cases;
}

std::vector<Case> NameCases() {
    std::vector<Case> cases;
    {
        const std::string b32(32, 'b'), c33(33, 'c'), d255(255, 'd');
        const std::string names[] = {"", "a", b32, c33, d255};
        const std::string kept[] = {"", "a", b32, std::string(32, 'c'), std::string(32, 'd')};
        std::vector<Layer> layers;
        std::string out;
        std::vector<OutFile> files;
        for (int i = 0; i < 5; ++i) {
            const uint8_t v = static_cast<uint8_t>(10 * (i + 1));
            layers.push_back(Pixel(names[i], v, v, v));
            out += Line(i, kept[i], 1, 1, 0, 0);
            files.push_back(TgaFile(i, kept[i], 1, 1, {Rgb(v, v, v)}));
        }
        cases.push_back({"name_lengths", "names of 0, 1, 32, 33 and 255 bytes", File(layers), out, 0, files});
    }
    {
        // The line prints the bytes as they are; the file name has every byte
        // but letters, digits, '-' and '_' replaced, so that nothing lands
        // outside the output directory.
        const std::pair<std::string, std::string> names[] = {
            {"a/b", "a_b"},
            {"..", "__"},
            {"../../etc/passwd", "______etc_passwd"},
            {"\x01\x1b[31m\r\n\t\x7f", "___31m____"},
            {"\xc3\xa9\xff\x80", "____"},
            {"%s%n%x", "_s_n_x"},
            {std::string("ab\0cd", 5), "ab"},
        };
        std::vector<Layer> layers;
        std::string out;
        std::vector<OutFile> files;
        int i = 0;
        for (const auto& [raw, safe] : names) {
            const uint8_t v = static_cast<uint8_t>(20 * (i + 1));
            layers.push_back(Pixel(raw, v, 0, 0));
            out += Line(i, raw.substr(0, raw.find('\0')), 1, 1, 0, 0);
            files.push_back(TgaFile(i, safe, 1, 1, {Rgb(v, 0, 0)}));
            ++i;
        }
        cases.push_back({"names_hostile", "names with '/', '..', control, escape, format and high bytes, and a zero",
                         File(layers), out, 0, files});
    }
    return cases;
}

std::vector<Case> RectangleCases() {
    std::vector<Case> cases;
    // A layer without a buffer still consumes its channels: raw reads
    // width x height bytes only when both are above 0, RLE reads height row
    // counts and their rows only when height is above 0.
    {
        const Layer wide = MakeLayer(0, 5, 2, 3, "NegW", {Field(0), Field(1, {0, 2, 0, 2, 0xFE, 7, 0xFE, 8}), Field(2)});
        const Layer tall = MakeLayer(2, 0, 0, 2, "NegH", {Field(0), Field(1), Field(2)});
        cases.push_back({"rect_one_side_negative", "width -2 with height 2, and height -2 with width 2: no buffers",
                         File({wide, tall, Next()}), Failed(0, "NegW") + Failed(1, "NegH") + NextLine(2), 0,
                         {NextFile(2)}});
    }
    cases.push_back({"rect_both_negative", "width -2 and height -3: a buffer of 6 pixels, not exported",
                     File({MakeLayer(3, 2, 0, 0, "Both", {Field(0), Field(1), Field(0)}), Next()}),
                     Line(0, "Both", -2, -3, 2, 3) + NextLine(1), 0, {NextFile(1)}});
    {
        const Layer flat = MakeLayer(0, 0, 2, 0, "Flat", {Field(1, {0, 2, 0, 2, 0, 5, 0, 6}), Field(0), Field(2)});
        const Layer thin = MakeLayer(0, 0, 0, 3, "Thin", {Field(0), Field(1), Field(0)});
        cases.push_back({"rect_zero", "width 0 with RLE rows, height 0: empty buffers, no files",
                         File({flat, thin, Next()}),
                         Line(0, "Flat", 0, 2, 0, 0) + Line(1, "Thin", 3, 0, 0, 0) + NextLine(2), 0,
                         {NextFile(2)}});
    }
    {
        const Layer square = MakeLayer(0, 0, 32768, 32768, "Square", {Field(2), Field(2), Field(2)});
        const Layer wide = MakeLayer(0, 0, 16384, 65536, "Wide", {Field(0), Field(2), Field(2)});
        // 2^30 raw samples of "Wide" are skipped to the end of the file, so
        // the decode stops there and never reaches "Next".
        cases.push_back({"rect_2pow30", "2^30 pixels: no buffer; a raw channel of it skips to the end",
                         File({square, wide, Next()}), Failed(0, "Square") + Failed(1, "Wide") + Failed(2, "Next")});
    }
    {
        const Layer span = MakeLayer(0, kMin32, 1, kMax32, "Span", {Field(2)});
        const Layer square = MakeLayer(0, 0, 65536, 65536, "Square64k", {Field(2)});
        const Layer tall = MakeLayer(kMin32, 0, kMax32, 1, "Tall", {Field(2)});
        const Layer back = MakeLayer(0, kMax32, -1, kMin32, "Back", {Field(2)});
        cases.push_back({"rect_overflow_32bit", "sides and pixel counts that overflow 32 bits: no buffers",
                         File({span, square, tall, back, Next()}),
                         Failed(0, "Span") + Failed(1, "Square64k") + Failed(2, "Tall") + Failed(3, "Back") +
                             NextLine(4),
                         0, {NextFile(4)}});
    }
    {
        // 3 x 357913941 = 2^30 - 1 pixels: within the limit, but the file
        // ends after the records, so no buffer is made.
        const Layer edge = MakeLayer(0, 0, 357913941, 3, "Edge", {Field(0), Field(0), Field(0)});
        Bytes bytes = File({edge});
        cases.push_back({"rect_2pow30_minus_1_cut", "2^30-1 pixels, the file ends after the records",
                         Cut(bytes, kFirstRecord + RecordSize(edge)), Failed(0, "Edge")});
    }
    {
        // Both sides negative, 2^30 - 1 pixels: a legitimate buffer of just
        // under 4 GiB. Four channels make it start at 0, and they read only
        // their compression fields, so its pages are never touched: a few MB
        // resident in the release build, about 0.5 GB under AddressSanitizer.
        Case big{"rect_4gib_buffer", "2^30-1 pixels with both sides negative: a 4 GiB buffer that is not exported",
                 File({MakeLayer(357913941, 3, 0, 0, "Huge", {Field(2), Field(2), Field(2), Field(2)}), Next()}),
                 Line(0, "Huge", -3, -357913941, 3, 357913941) + NextLine(1), 0, {NextFile(1)}};
        big.timeout = 60;
        cases.push_back(big);
    }
    return cases;
}

std::vector<Case> CompressionCases() {
    std::vector<Case> cases;
    cases.push_back({"compression_unknown", "compression 2 and 0xFFFF read only their field",
                     File({MakeLayer(0, 0, 1, 2, "Odd", {Field(2), Field(0xFFFF), RawChannel({7, 8})}), Next()}),
                     Line(0, "Odd", 2, 1, 0, 0) + NextLine(1), 0,
                     {TgaFile(0, "Odd", 2, 1, {Rgb(0, 0, 7), Rgb(0, 0, 8)}), NextFile(1)}});

    cases.push_back(
        {"rle_header_128", "RLE packets with header 128 read one byte and store nothing",
         File({MakeLayer(0, 0, 1, 3, "NoOp",
                         {RleFromPackedRows({{0x80, 0xFE, 7, 0x80}}), RleFromPackedRows({{0x80, 0x80, 0x80, 2, 1, 2, 3}}),
                          RleFromPackedRows({{0xFE, 9}})}),
               Next()}),
         Line(0, "NoOp", 3, 1, 0, 0) + NextLine(1), 0,
         {TgaFile(0, "NoOp", 3, 1, {Rgb(7, 1, 9), Rgb(7, 2, 9), Rgb(7, 3, 9)}), NextFile(1)}});

    // Row counts of 1: the literal packet takes 4 bytes and the repeat packet
    // 2, each read whole; the next row starts after it.
    cases.push_back({"rle_runs_past_row_count", "literal and repeat packets longer than their row's count",
                     File({MakeLayer(0, 0, 2, 3, "Over",
                                     {Field(1, {0, 1, 0, 1, 2, 0x0A, 0x0B, 0x0C, 0xFE, 0x0D})}),
                           Next()}),
                     Line(0, "Over", 3, 2, 0, 0) + NextLine(1), 0,
                     {TgaFile(0, "Over", 3, 2,
                              {Rgb(10, 0, 0), Rgb(11, 0, 0), Rgb(12, 0, 0), Rgb(13, 0, 0), Rgb(13, 0, 0), Rgb(13, 0, 0)}),
                      NextFile(1)}});

    {
        Bytes literal = {0x7F};
        for (int i = 0; i < 128; ++i) literal.push_back(static_cast<uint8_t>(0x40 + i));
        cases.push_back({"rle_runs_past_buffer", "a repeat of 4 and a literal of 128 into a 2-pixel layer",
                         File({MakeLayer(0, 0, 1, 2, "Spill",
                                         {RleFromPackedRows({{0xFD, 5}}),
                                          Channel{1, [&] {
                                                      ByteWriter w;
                                                      w.U16(4).Append(literal);
                                                      return w.bytes();
                                                  }(),
                                                  0, {}},
                                          RawChannel({0x21, 0x22})}),
                               Next()}),
                         Line(0, "Spill", 2, 1, 0, 0) + NextLine(1), 0,
                         {TgaFile(0, "Spill", 2, 1, {Rgb(5, 0x40, 0x21), Rgb(5, 0x41, 0x22)}), NextFile(1)}});
    }
    cases.push_back({"rle_row_count_zero", "a row count of 0 reads nothing; the sample index runs on",
                     File({MakeLayer(0, 0, 2, 2, "Gap", {Field(1, {0, 0, 0, 2, 0xFD, 6})}), Next()}),
                     Line(0, "Gap", 2, 2, 0, 0) + NextLine(1), 0,
                     {TgaFile(0, "Gap", 2, 2, {Rgb(6, 0, 0), Rgb(6, 0, 0), Rgb(6, 0, 0), Rgb(6, 0, 0)}),
                      NextFile(1)}});
    {
        // The records of both layers come first; the file ends inside the
        // first layer's only row.
        const std::vector<Layer> layers = {
            MakeLayer(0, 0, 1, 2, "Cut", {Field(1, {0xFF, 0xFF, 0x01, 0x0A, 0x0B, 0x01, 0x0C}), Field(0), Field(0)}),
            Pixel("Lost", 1, 1, 1)};
        const Bytes full = File(layers);
        const size_t channels = kFirstRecord + RecordSize(layers[0]) + RecordSize(layers[1]);
        cases.push_back({"rle_row_count_65535_past_end", "a row count of 65535 in a file that ends 5 bytes later",
                         Cut(full, channels + 2 + 2 + 3), Line(0, "Cut", 2, 1, 0, 0) + Failed(1, "Lost"), 0,
                         {TgaFile(0, "Cut", 2, 1, {Rgb(10, 0, 0), Rgb(11, 0, 0)})}});
        cases.push_back({"rle_counts_cut", "the file ends inside the row count table",
                         Cut(full, channels + 2 + 1), Line(0, "Cut", 2, 1, 0, 0) + Failed(1, "Lost"), 0,
                         {TgaFile(0, "Cut", 2, 1, {Rgb(0, 0, 0), Rgb(0, 0, 0)})}});
    }
    {
        // Height 2^32 - 1 with width 0: a buffer of no pixels, and a row
        // count table of 8 GiB that the file cannot supply.
        const std::vector<Layer> layers = {MakeLayer(kMin32, 0, kMax32, 0, "Tall", {Field(1, Bytes(64, 0))}),
                                           Pixel("Lost", 1, 1, 1)};
        cases.push_back({"rle_height_4gib_table", "an RLE channel of height 2^32-1: row counts to the end of the file",
                         Cut(File(layers), kFirstRecord + RecordSize(layers[0]) + RecordSize(layers[1]) + 2 + 64),
                         Line(0, "Tall", 0, 4294967295LL, 0, kMin32) + Failed(1, "Lost")});
    }
    {
        const std::vector<Layer> layers = {
            MakeLayer(0, 0, 2, 2, "Cut", {RawChannel({1, 2, 3, 4}), RawChannel({5, 6, 7, 8}), RawChannel({9, 9, 9, 9})}),
            Pixel("Lost", 1, 1, 1)};
        const size_t channels = kFirstRecord + RecordSize(layers[0]) + RecordSize(layers[1]);
        cases.push_back({"raw_cut_by_eof", "the file ends inside a raw channel: the rest of it is 0",
                         Cut(File(layers), channels + 6 + 2 + 2), Line(0, "Cut", 2, 2, 0, 0) + Failed(1, "Lost"), 0,
                         {TgaFile(0, "Cut", 2, 2, {Rgb(1, 5, 0), Rgb(2, 6, 0), Rgb(3, 0, 0), Rgb(4, 0, 0)})}});
    }
    {
        const std::vector<Layer> layers = {MakeLayer(0, 0, 1, 3, "Cut", {Field(1, {0, 5, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E})}),
                                           Pixel("Lost", 1, 1, 1)};
        const size_t channels = kFirstRecord + RecordSize(layers[0]) + RecordSize(layers[1]);
        cases.push_back({"rle_cut_by_eof", "the file ends inside a literal packet",
                         Cut(File(layers), channels + 2 + 2 + 3), Line(0, "Cut", 3, 1, 0, 0) + Failed(1, "Lost"), 0,
                         {TgaFile(0, "Cut", 3, 1, {Rgb(10, 0, 0), Rgb(11, 0, 0), Rgb(0, 0, 0)})}});
    }
    return cases;
}

std::vector<Case> MergedCases() {
    std::vector<Case> cases;
    const Bytes r = {1, 2, 3, 4}, g = {5, 6, 7, 8}, b = {9, 9, 10, 10}, a = {0, 0x80, 0xFF, 0x10}, extra = {0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<uint32_t> opaque = {Rgb(1, 5, 9), Rgb(2, 6, 9), Rgb(3, 7, 10), Rgb(4, 8, 10)};
    const std::vector<uint32_t> alpha = {Argb(0, 1, 5, 9), Argb(0x80, 2, 6, 9), Argb(0xFF, 3, 7, 10),
                                         Argb(0x10, 4, 8, 10)};
    const std::string line = Line(0, "", 2, 2, 0, 0);
    cases.push_back({"merged_raw_3ch", "merged image, raw, 3 channels", MergedFile(3, 2, 2, MergedRaw({r, g, b})), line,
                     0, {TgaFile(0, "", 2, 2, opaque)}});
    cases.push_back({"merged_rle_3ch", "merged image, RLE, 3 channels", MergedFile(3, 2, 2, MergedRle({r, g, b}, 2)),
                     line, 0, {TgaFile(0, "", 2, 2, opaque)}});
    cases.push_back({"merged_raw_4ch", "merged image, raw, 4 channels: the fourth is alpha",
                     MergedFile(4, 2, 2, MergedRaw({r, g, b, a})), line, 0, {TgaFile(0, "", 2, 2, alpha)}});
    cases.push_back({"merged_rle_5ch", "merged image, RLE, 5 channels: the fifth is read and dropped",
                     MergedFile(5, 2, 2, MergedRle({r, g, b, a, extra}, 2)), line, 0, {TgaFile(0, "", 2, 2, alpha)}});
    cases.push_back({"merged_compression_2", "merged image with compression 2: nothing more is read",
                     MergedFile(3, 2, 2, Bytes{0, 2, 1, 2, 3, 4}), line, 0,
                     {TgaFile(0, "", 2, 2, std::vector<uint32_t>(4, Rgb(0, 0, 0)))}});
    // 40 bytes: header, three empty section lengths and a compression field
    // (RLE, whose row counts all lie past the end, or raw), 30000 x 30000.
    // The file ends before the first sample: nothing to salvage, so the
    // layer fails with no buffer made (the prefix names a missing
    // directory, so a buffer that were made would end at the open).
    for (const uint8_t compression : {uint8_t{1}, uint8_t{0}}) {
        Case bomb{compression == 1 ? "merged_30000" : "merged_30000_raw",
                  compression == 1 ? "a 30000 x 30000 RLE merged image in a 40-byte file: no samples"
                                   : "a 30000 x 30000 raw merged image in a 40-byte file: no samples",
                  MergedFile(3, 30000, 30000, Bytes{0, compression}), Failed(0, "")};
        bomb.missingDirectory = true;
        cases.push_back(bomb);
    }
    return cases;
}

// ---- Files read with -full ------------------------------------------------
//
// Written apart from PsdBuilder: a PSB widens the section, layer info and
// channel lengths to 8 bytes, and 16- and 32-bit documents keep their
// records in an Lr16 or Lr32 block after the global layer mask info.

void U64(ByteWriter& w, uint64_t v) { w.U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }

struct FullChannel {
    int16_t id;
    uint16_t compression;
    Bytes payload;                   // after the compression field
    std::optional<uint64_t> length;  // default: 2 + payload
};

struct FullLayer {
    int32_t top, left, bottom, right;
    std::string name;
    std::vector<FullChannel> channels;
    Bytes afterName;  // additional information blocks of the record
};

struct FullDoc {
    uint16_t version = 1;  // 2: PSB
    uint16_t channels = 3;
    uint32_t height = 1, width = 1;
    uint16_t depth = 8, mode = 3;
    Bytes colourModeData;
    Bytes imageResources;
    std::vector<FullLayer> layers;
    const char* recordsBlock = nullptr;  // "Lr16" or "Lr32": the layer info is empty
    std::optional<uint64_t> sectionLength, infoLength, blockLength;
};

void Length(ByteWriter& w, bool wide, uint64_t v) {
    if (wide) {
        U64(w, v);
    } else {
        w.U32(static_cast<uint32_t>(v));
    }
}

// The layer count, the records (names padded to 4 bytes with their length
// byte, as Photoshop writes them), then every layer's channel data.
Bytes FullLayerInfo(const FullDoc& doc) {
    const bool psb = doc.version == 2;
    ByteWriter w;
    w.U16(static_cast<uint32_t>(doc.layers.size()));
    for (const FullLayer& l : doc.layers) {
        w.I32(l.top).I32(l.left).I32(l.bottom).I32(l.right).U16(static_cast<uint32_t>(l.channels.size()));
        for (const FullChannel& c : l.channels) {
            w.U16(static_cast<uint16_t>(c.id));
            Length(w, psb, c.length.value_or(2 + c.payload.size()));
        }
        w.Append(std::string("8BIMnorm")).U8(255).U8(0).U8(0).U8(0);
        ByteWriter extra;
        extra.U32(0).U32(0).U8(static_cast<uint32_t>(l.name.size())).Append(l.name);
        extra.Fill((4 - (1 + l.name.size()) % 4) % 4, 0);
        extra.Append(l.afterName);
        w.U32(static_cast<uint32_t>(extra.size())).Append(extra.bytes());
    }
    for (const FullLayer& l : doc.layers) {
        for (const FullChannel& c : l.channels) w.U16(c.compression).Append(c.payload);
    }
    return w.bytes();
}

Bytes FullFile(const FullDoc& doc) {
    const bool psb = doc.version == 2;
    ByteWriter w;
    w.Append(std::string("8BPS")).U16(doc.version).Fill(6, 0).U16(doc.channels).U32(doc.height).U32(doc.width);
    w.U16(doc.depth).U16(doc.mode);
    w.U32(static_cast<uint32_t>(doc.colourModeData.size())).Append(doc.colourModeData);
    w.U32(static_cast<uint32_t>(doc.imageResources.size())).Append(doc.imageResources);
    const Bytes info = FullLayerInfo(doc);
    ByteWriter section;
    if (doc.recordsBlock == nullptr) {
        Length(section, psb, doc.infoLength.value_or(info.size()));
        section.Append(info);
        section.U32(0);  // global layer mask info
    } else {
        Length(section, psb, doc.infoLength.value_or(0));
        section.U32(0);
        section.Append(std::string("8BIM")).Append(std::string(doc.recordsBlock));
        Length(section, psb, doc.blockLength.value_or(info.size()));
        section.Append(info);
    }
    Length(w, psb, doc.sectionLength.value_or(section.size()));
    w.Append(section.bytes());
    return w.bytes();
}

// An additional information block with a 4-byte length.
Bytes InfoBlock(const char* key, const Bytes& data) {
    ByteWriter w;
    w.Append(std::string("8BIM")).Append(std::string(key)).U32(static_cast<uint32_t>(data.size())).Append(data);
    return w.bytes();
}

uint32_t Adler32(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// A zlib stream of one stored (uncompressed) block: the bytes as they are.
Bytes ZlibStored(const Bytes& data) {
    ByteWriter w;
    const uint32_t n = static_cast<uint32_t>(data.size());
    w.U8(0x78).U8(0x01).U8(0x01).U8(n & 0xFF).U8(n >> 8).U8(~n & 0xFF).U8((~n >> 8) & 0xFF);
    w.Append(data).U32(Adler32(data));
    return w.bytes();
}

// A zlib stream of one block with the fixed Huffman codes: `head` as
// literals, then `fill` as a literal followed by `repeats` copies of 258
// bytes at distance 1. 13 bits for every 258 bytes it inflates to.
Bytes ZlibRepeats(const Bytes& head, uint8_t fill, size_t repeats) {
    Bytes out = {0x78, 0x9C};
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int count) {  // least significant bit first
        for (int i = 0; i < count; ++i) {
            bits |= (value >> i & 1u) << used;
            if (++used == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                bits = 0;
                used = 0;
            }
        }
    };
    auto code = [&](uint32_t value, int count) {  // Huffman codes: most significant bit first
        for (int i = count - 1; i >= 0; --i) put(value >> i & 1u, 1);
    };
    auto literal = [&](uint8_t v) { code(v < 144 ? 0x30 + v : 0x190 + (v - 144), v < 144 ? 8 : 9); };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    Bytes inflated;
    for (uint8_t v : head) {
        literal(v);
        inflated.push_back(v);
    }
    literal(fill);
    inflated.push_back(fill);
    for (size_t i = 0; i < repeats; ++i) {
        code(0xC5, 8);  // length 258: symbol 285
        code(0, 5);     // distance 1
    }
    inflated.resize(inflated.size() + 258 * repeats, fill);
    code(0, 7);  // end of block
    if (used > 0) out.push_back(static_cast<uint8_t>(bits));
    ByteWriter adler;
    adler.U32(Adler32(inflated));
    out.insert(out.end(), adler.bytes().begin(), adler.bytes().end());
    return out;
}

FullChannel Raw(int16_t id, Bytes samples) { return FullChannel{id, 0, std::move(samples), {}}; }

FullLayer FullPixel(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    return FullLayer{0, 0, 1, 1, name, {Raw(0, {r}), Raw(1, {g}), Raw(2, {b})}, {}};
}

FullLayer FullNext() { return FullPixel("Next", 1, 2, 3); }

Case FullCase(std::string name, std::string description, const FullDoc& doc, std::string out,
              std::vector<OutFile> files) {
    Case c{std::move(name), std::move(description), FullFile(doc), std::move(out), 0, std::move(files)};
    c.options = "-full";
    return c;
}

FullDoc Psb(std::vector<FullLayer> layers) {
    FullDoc doc;
    doc.version = 2;
    doc.layers = std::move(layers);
    return doc;
}

std::vector<Case> FullCases() {
    std::vector<Case> cases;
    constexpr uint64_t k2Pow63 = uint64_t{1} << 63;

    // A length is clamped to the file: a start plus 2^63 neither wraps nor
    // goes past the end. The records follow their info length directly.
    {
        FullDoc doc = Psb({FullPixel("A", 10, 20, 30), FullNext()});
        doc.sectionLength = k2Pow63;
        doc.infoLength = ~uint64_t{0};
        cases.push_back(FullCase("full_psb_section_length_2pow63",
                                 "PSB: a section length of 2^63 and a layer info length of 2^64-1", doc,
                                 Line(0, "A", 1, 1, 0, 0) + NextLine(1),
                                 {TgaFile(0, "A", 1, 1, {Rgb(10, 20, 30)}), NextFile(1)}));
    }
    {
        // The green channel's extent runs to the end of the file: its first
        // sample is its own, the blue channel lies past the end (0), and the
        // next layer cannot be reached.
        FullLayer layer = FullPixel("Long", 10, 20, 30);
        layer.channels[1].length = k2Pow63 + 3;
        cases.push_back(FullCase("full_psb_channel_length_2pow63",
                                 "PSB: a channel length of 2^63+3 runs to the end of the file",
                                 Psb({layer, FullNext()}), Line(0, "Long", 1, 1, 0, 0) + Failed(1, "Next"),
                                 {TgaFile(0, "Long", 1, 1, {Rgb(10, 20, 0)})}));
    }
    {
        // 9 * 10^10 pixels: no buffer; each channel is passed over by its
        // length, whatever its bytes would decode to.
        FullLayer huge{0, 0, 300000, 300000, "Huge",
                       {FullChannel{-1, 1, Bytes(12, 0xFF), {}}, FullChannel{0, 0, {1, 2, 3}, {}},
                        FullChannel{1, 2, {0x78, 0x9C, 0xFF}, {}}, FullChannel{2, 3, {}, {}}},
                       {}};
        FullDoc doc = Psb({huge, FullNext()});
        doc.height = doc.width = 300000;
        cases.push_back(FullCase("full_psb_layer_300000", "PSB: a 300000 x 300000 layer, over the buffer limit", doc,
                                 Failed(0, "Huge") + NextLine(1), {NextFile(1)}));
    }
    {
        // Row counts of 4 bytes in a PSB. Row 0 claims 0xFFFFFFFF bytes and
        // gets the rest of the channel, of which its packets fill 2 samples;
        // row 1 starts past the channel and stays 0. The channel's length
        // still ends it.
        ByteWriter rle;
        rle.U32(0xFFFFFFFF).U32(2).U8(0xFE).U8(5).U8(0xFE).U8(6);
        FullLayer rows{0, 0, 2, 2, "Rows", {FullChannel{0, 1, rle.bytes(), {}}, Raw(1, {1, 2, 3, 4}), Raw(2, {7, 7, 7, 7})}, {}};
        cases.push_back(FullCase("full_psb_rle_count_ffffffff", "PSB: an RLE row count of 0xFFFFFFFF",
                                 Psb({rows, FullNext()}), Line(0, "Rows", 2, 2, 0, 0) + NextLine(1),
                                 {TgaFile(0, "Rows", 2, 2, {Rgb(5, 1, 7), Rgb(5, 2, 7), Rgb(0, 3, 7), Rgb(0, 4, 7)}),
                                  NextFile(1)}));
    }
    {
        // 13 KB that inflate to 2 MB: the 4-pixel plane takes the first 4
        // bytes, and the channel after it is read where its length says.
        FullLayer bomb{0, 0, 2, 2, "Bomb",
                       {FullChannel{0, 2, ZlibRepeats({1, 2, 3, 4}, 0xAA, 8000), {}}, Raw(1, {5, 6, 7, 8}),
                        Raw(2, {9, 9, 9, 9})},
                       {}};
        FullDoc doc;
        doc.layers = {bomb, FullNext()};
        cases.push_back(FullCase("full_zip_bomb", "a ZIP stream that inflates to 2 MB in a 4-pixel channel", doc,
                                 Line(0, "Bomb", 2, 2, 0, 0) + NextLine(1),
                                 {TgaFile(0, "Bomb", 2, 2, {Rgb(1, 5, 9), Rgb(2, 6, 9), Rgb(3, 7, 9), Rgb(4, 8, 9)}),
                                  NextFile(1)}));
    }
    {
        // 300 bytes of a 768-byte table: every entry has its red (entry i
        // is i), entries 0-43 their green (255 - i), none its blue.
        FullDoc doc;
        doc.mode = 2;
        doc.channels = 1;
        for (int i = 0; i < 256; ++i) doc.colourModeData.push_back(static_cast<uint8_t>(i));
        for (int i = 0; i < 44; ++i) doc.colourModeData.push_back(static_cast<uint8_t>(255 - i));
        doc.layers = {FullLayer{0, 0, 1, 5, "Idx", {Raw(0, {0, 1, 43, 44, 200})}, {}}, FullNext()};
        cases.push_back(FullCase("full_colour_table_short", "an indexed file whose colour table has 300 bytes", doc,
                                 Line(0, "Idx", 5, 1, 0, 0) + NextLine(1),
                                 {TgaFile(0, "Idx", 5, 1,
                                          {Rgb(0, 255, 0), Rgb(1, 254, 0), Rgb(43, 212, 0), Rgb(44, 0, 0), Rgb(200, 0, 0)}),
                                  TgaFile(1, "Next", 1, 1, {Rgb(1, 254, 0)})}));
    }
    {
        // ZIP with prediction, 1 pixel wide and 2 rows: each row is undone
        // on its own. At 8 bits a 1-byte row has no delta; at 16 bits a
        // 1-sample row has none; at 32 bits the byte deltas still run across
        // the sample's four byte planes.
        struct Row {
            const char* name;
            uint16_t depth;
            const char* block;
            Bytes stored;  // both rows as stored
            size_t sampleBytes;
            uint8_t top, bottom;  // the red samples in 8 bits
        };
        const Row rows[] = {
            // 5 and 9, not 5 and 14.
            {"full_zip_predicted_1px_8bit", 8, nullptr, {5, 9}, 1, 5, 9},
            // 0x1234 -> 18 and 0x8000 -> 128, not 0x9234 -> 146.
            {"full_zip_predicted_1px_16bit", 16, "Lr16", {0x12, 0x34, 0x80, 0x00}, 2, 18, 128},
            // 1.0f (3F 80 00 00) -> 255 and 0.25f (3E 80 00 00) -> 137 by
            // the sRGB curve.
            {"full_zip_predicted_1px_32bit", 32, "Lr32", {0x3F, 0x41, 0x80, 0x00, 0x3E, 0x42, 0x80, 0x00}, 4, 255, 137},
        };
        for (const Row& row : rows) {
            FullDoc doc;
            doc.depth = row.depth;
            doc.recordsBlock = row.block;
            const Bytes zero(2 * row.sampleBytes, 0);
            doc.layers = {FullLayer{0, 0, 2, 1, "Pred",
                                    {FullChannel{0, 3, ZlibStored(row.stored), {}}, Raw(1, zero), Raw(2, zero)},
                                    {}}};
            cases.push_back(FullCase(row.name,
                                     "ZIP with prediction, 1 x 2 pixels, " + std::to_string(row.depth) + " bits", doc,
                                     Line(0, "Pred", 1, 2, 0, 0),
                                     {TgaFile(0, "Pred", 1, 2, {Rgb(row.top, 0, 0), Rgb(row.bottom, 0, 0)})}));
        }
    }
    {
        // A count of 1000 units in a block of 2: the name is the units the
        // block holds. A high surrogate whose low half would lie past the
        // block is U+FFFD: the next block's "8B" is not read as its pair.
        ByteWriter most, half;
        most.U32(1000).U16(0x00DC).U16(0x0078);
        half.U32(3).U16(0x0078).U16(0xD83D);
        ByteWriter id;
        id.U32(7);
        Bytes afterMost = InfoBlock("luni", most.bytes()), afterHalf = InfoBlock("luni", half.bytes());
        const Bytes lyid = InfoBlock("lyid", id.bytes());
        afterMost.insert(afterMost.end(), lyid.begin(), lyid.end());
        afterHalf.insert(afterHalf.end(), lyid.begin(), lyid.end());
        FullLayer first = FullPixel("Ascii", 10, 20, 30), second = FullPixel("Pair", 40, 50, 60);
        first.afterName = afterMost;
        second.afterName = afterHalf;
        FullDoc doc;
        doc.layers = {first, second, FullNext()};
        cases.push_back(FullCase("full_luni_count_past_block", "Unicode names whose unit count runs past their block",
                                 doc, Line(0, "\xC3\x9Cx", 1, 1, 0, 0) + Line(1, "x\xEF\xBF\xBD", 1, 1, 0, 0) + NextLine(2),
                                 {TgaFile(0, "__x", 1, 1, {Rgb(10, 20, 30)}), TgaFile(1, "x___", 1, 1, {Rgb(40, 50, 60)}),
                                  NextFile(2)}));
    }
    {
        // The records in an Lr16 block whose length (2^32-1) runs past the
        // section and the file: they are read all the same. 16-bit samples
        // v become (v * 255 + 32767) / 65535: 0x0A0A 10, 0x8000 128,
        // 0x7FFF 127.
        FullDoc doc;
        doc.depth = 16;
        doc.recordsBlock = "Lr16";
        doc.blockLength = 0xFFFFFFFF;
        doc.layers = {FullLayer{0, 0, 1, 2, "Deep",
                                {Raw(0, {0x0A, 0x0A, 0xFF, 0xFF}), Raw(1, {0, 0, 1, 1}), Raw(2, {0x80, 0, 0x7F, 0xFF})},
                                {}},
                      FullLayer{0, 0, 1, 1, "Next", {Raw(0, {1, 1}), Raw(1, {2, 2}), Raw(2, {3, 3})}, {}}};
        cases.push_back(FullCase("full_lr16_length_past_section", "an Lr16 block whose length runs past the section",
                                 doc, Line(0, "Deep", 2, 1, 0, 0) + NextLine(1),
                                 {TgaFile(0, "Deep", 2, 1, {Rgb(10, 0, 128), Rgb(255, 1, 127)}), NextFile(1)}));
    }
    // The next three are written by PsdBuilder, whose layers carry ids.
    const Layer next = MakeLayer(0, 0, 1, 1, "Next", {RawChannel({1}, 0), RawChannel({2}, 1), RawChannel({3}, 2)});
    auto fullCase = [](std::string name, std::string description, std::vector<Layer> layers, uint32_t side,
                       std::string out, std::vector<OutFile> files) {
        Psd psd;
        psd.width = psd.height = side;
        psd.layers = std::move(layers);
        Case c{std::move(name), std::move(description), BuildPsd(psd), std::move(out), 0, std::move(files)};
        c.options = "-full";
        return c;
    };
    {
        // Red listed 1000 times, green among them: the last entry of red
        // wins whole, so its two samples are the plane's and the rest is 0.
        std::vector<Channel> channels = {RawChannel(Bytes(4, 0), 0), RawChannel({20, 21, 22, 23}, 1)};
        for (int i = 1; i < 999; ++i) channels.push_back(RawChannel(Bytes(4, static_cast<uint8_t>(i)), 0));
        channels.push_back(RawChannel({77, 88}, 0));
        channels.push_back(RawChannel({30, 31, 32, 33}, 2));
        cases.push_back(fullCase("full_channel_id_repeated", "channel id 0 listed 1000 times: the last entry wins",
                                 {MakeLayer(0, 0, 2, 2, "Repeat", channels), next}, 2,
                                 Line(0, "Repeat", 2, 2, 0, 0) + NextLine(1),
                                 {TgaFile(0, "Repeat", 2, 2, {Rgb(77, 20, 30), Rgb(88, 21, 31), Rgb(0, 22, 32),
                                                              Rgb(0, 23, 33)}),
                                  NextFile(1)}));
    }
    {
        // Both sides -4: an empty layer, not a buffer of 16 pixels, whose
        // RLE channels are passed over by their lengths.
        std::vector<Channel> channels;
        for (const int16_t id : std::vector<int16_t>{0, 1, 2}) channels.push_back(RleChannel(Bytes(16, 0x44), 4, id));
        cases.push_back(fullCase("full_rect_both_negative", "both sides -4 with RLE channels: an empty layer",
                                 {MakeLayer(4, 4, 0, 0, "Neg", channels), next}, 8,
                                 Line(0, "Neg", -4, -4, 4, 4) + NextLine(1), {NextFile(1)}));
    }
    {
        // A transparency entry of length 0 or 1 holds no transparency: opaque
        // grey, whether the channels go straight into their components or,
        // with blue listed twice, by planes.
        const Bytes grey(4, 0x80);
        auto layer = [&grey](const std::string& name, const Bytes& alphaBytes, bool blueTwice) {
            std::vector<Channel> channels = {ShortEntry(-1, alphaBytes), RawChannel(grey, 0), RawChannel(grey, 1),
                                             RawChannel(grey, 2)};
            if (blueTwice) channels.push_back(RawChannel(grey, 2));
            return MakeLayer(0, 0, 2, 2, name, channels);
        };
        const std::vector<uint32_t> opaque(4, Rgb(128, 128, 128));
        cases.push_back(fullCase("full_alpha_entry_short", "transparency entries of length 0 and 1: opaque",
                                 {layer("Empty", {}, false), layer("Byte", {0}, false), layer("Twice", {}, true), next}, 2,
                                 Line(0, "Empty", 2, 2, 0, 0) + Line(1, "Byte", 2, 2, 0, 0) +
                                     Line(2, "Twice", 2, 2, 0, 0) + NextLine(3),
                                 {TgaFile(0, "Empty", 2, 2, opaque), TgaFile(1, "Byte", 2, 2, opaque),
                                  TgaFile(2, "Twice", 2, 2, opaque), NextFile(3)}));
    }
    {
        // 10000 group records (0 x 0) and no end marker: 10000 nested
        // groups around a pixel at the bottom. Listed: the lines alone.
        constexpr int kGroups = 10000;
        FullDoc doc;
        doc.layers.push_back(FullPixel("Leaf", 1, 2, 3));
        std::string out = Line(0, "Leaf", 1, 1, 0, 0);
        ByteWriter open;
        open.U32(1);
        const Bytes groupBlock = InfoBlock("lsct", open.bytes());
        for (int i = 1; i <= kGroups; ++i) {
            doc.layers.push_back(FullLayer{0, 0, 0, 0, "G", {}, groupBlock});
            out += Line(i, "G", 0, 0, 0, 0);
        }
        Case groups = FullCase("full_groups_10000_unclosed", "10000 group records that no divider closes, listed", doc,
                               out, {});
        groups.options = "-full -list";
        cases.push_back(std::move(groups));
    }
    return cases;
}

// ---- Claimed lengths that only the bytes that arrive may bound -----------
//
// From a pipe the size of the input is not known, so no claimed length can
// be clamped to it beforehand: buffers must grow with what arrives. From a
// file, the length is clamped to the file.

// One 10 x 10 grey layer of raw samples 0..99, whose one channel claims
// `length` bytes: its extent runs to the end of the file (the samples and
// the 4 bytes of global layer mask info after them).
FullDoc GreyClaiming(uint16_t version, uint64_t length) {
    Bytes samples(100);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i);
    FullDoc doc;
    doc.version = version;
    doc.mode = 1;
    doc.channels = 1;
    doc.height = doc.width = 10;
    doc.layers = {FullLayer{0, 0, 10, 10, "Grey", {FullChannel{0, 0, samples, length}}, {}}};
    return doc;
}

std::vector<Case> ClaimedLengthCases() {
    std::vector<Case> cases;
    std::vector<uint32_t> grey;
    for (uint32_t v = 0; v < 100; ++v) grey.push_back(Rgb(v, v, v));
    const std::string greyLine = Line(0, "Grey", 10, 10, 0, 0);
    cases.push_back(FullCase("full_psb_channel_length_2pow40", "PSB: a grey channel of 102 bytes that claims 2^40",
                             GreyClaiming(2, uint64_t{1} << 40), greyLine, {TgaFile(0, "Grey", 10, 10, grey)}));
    cases.push_back(FullCase("full_channel_length_2pow31_minus_1",
                             "a grey channel of 102 bytes that claims 2^31-1", GreyClaiming(1, 0x7FFFFFFF), greyLine,
                             {TgaFile(0, "Grey", 10, 10, grey)}));
    // 300,000,000 rows and no row count after the first channel's field:
    // the next two fields are read as its first two counts. A TGA side of
    // 65536 or more cannot be written, so the layer gets no buffer.
    cases.push_back({"rle_height_300m_no_counts", "an RLE layer of 1 x 300,000,000 whose row counts the file lacks",
                     File({MakeLayer(0, 0, 300000000, 1, "Tall", {Field(1), Field(1), Field(1)})}),
                     Line(0, "Tall", 1, 300000000, 0, 0) + "Error saving layer 0 (Tall)\n"});
    {
        // Alpha identifiers (resource 1053) whose size claims 2^32-1 bytes:
        // the identifiers are what the file holds, and the records follow
        // the resources section, which its own length ends.
        ByteWriter resource;
        resource.Append(std::string("8BIM")).U16(1053).U16(0).U32(0xFFFFFFFF).U32(0);
        FullDoc doc;
        doc.imageResources = resource.bytes();
        doc.layers = {FullPixel("A", 10, 20, 30), FullNext()};
        cases.push_back(FullCase("full_alpha_identifiers_size_ffffffff",
                                 "alpha identifiers whose resource size is 2^32-1", doc,
                                 Line(0, "A", 1, 1, 0, 0) + NextLine(1),
                                 {TgaFile(0, "A", 1, 1, {Rgb(10, 20, 30)}), NextFile(1)}));
    }
    return cases;
}

// ---- The renderer's options on hostile records ----------------------------
//
// Run with -render, -groups and -composite (which write the layers as the
// editor shows them, the groups alone, and the document), whose output goes
// to {out}, the output directory. The document is 1 x 1 unless a case says
// otherwise. A rendered pixel that nothing covers is 0 in all four
// components.

// Record helpers for the renderer's cases, as PsdBuilder writes them (with
// channel ids, read by -full).
Layer RenderPixel(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    return MakeLayer(0, 0, 1, 1, name, {RawChannel({r}, 0), RawChannel({g}, 1), RawChannel({b}, 2)});
}

Bytes SectionBlock(uint32_t type) {
    ByteWriter data;
    data.U32(type);
    return InfoBlock("lsct", data.bytes());
}

// A group's record (type 1, open) or its divider (type 3), 0 x 0.
Layer SectionRecord(const std::string& name, uint32_t type) {
    Layer layer = MakeLayer(0, 0, 0, 0, name, {});
    layer.afterName = SectionBlock(type);
    return layer;
}

// Mask data of a mask over `rect` (top, left, bottom, right) with the
// default colour and flags, and after them the parameters when given.
Bytes MaskData(const int32_t (&rect)[4], uint8_t defaultColour, uint8_t flags, const Bytes& parameters = {}) {
    ByteWriter w;
    for (int32_t edge : rect) w.I32(edge);
    w.U8(defaultColour).U8(flags).Append(parameters);
    w.Fill(w.size() < 20 ? 20 - w.size() : 0, 0);
    return w.bytes();
}

// The mask parameters: `present`, then one double (a feather).
Bytes FeatherParameter(uint8_t present, uint64_t bits) {
    ByteWriter w;
    w.U8(present).U64(bits);
    return w.bytes();
}

// Vector mask path records: 26 bytes each, a selector and its data. Points
// are 8.24 fractions of the document's side, vertical first.
void PathRecord(ByteWriter& w, uint16_t selector, const Bytes& data) {
    w.U16(selector).Append(data).Fill(24 - data.size(), 0);
}

Bytes KnotData(int32_t y, int32_t x) {
    ByteWriter w;
    for (int i = 0; i < 3; ++i) w.I32(y).I32(x);  // in, anchor, out: a corner
    return w.bytes();
}

// A vmsk block: version 3, no flags, the initial fill off, then `body`.
Bytes VectorMaskBlock(const Bytes& body) {
    ByteWriter w;
    w.U32(3).U32(0);
    PathRecord(w, 6, {});
    PathRecord(w, 8, {0, 0});
    w.Append(body);
    return InfoBlock("vmsk", w.bytes());
}

constexpr int32_t kOne = 1 << 24;  // the document's whole side in a knot

// The four corners of a 1 x 1 document, in the order that fills it.
void SquareKnots(ByteWriter& w) {
    const int32_t corners[4][2] = {{0, 0}, {0, kOne}, {kOne, kOne}, {kOne, 0}};
    for (const auto& corner : corners) PathRecord(w, 2, KnotData(corner[0], corner[1]));
}

Bytes SubpathRecord(uint16_t operation) {
    ByteWriter w;
    w.U16(4).U16(operation);
    return w.bytes();
}

// A solid colour fill (SoCo): version 16, then a descriptor whose 'Clr '
// item is an RGB colour object.
Bytes SolidColourBlock(double r, double g, double b) {
    auto id = [](ByteWriter& w, const std::string& key) -> ByteWriter& { return w.U32(0).Append(key); };
    auto head = [&id](ByteWriter& w, const std::string& classId, uint32_t items) { id(w.U32(0), classId).U32(items); };
    ByteWriter w;
    w.U32(16);
    head(w, "null", 1);
    id(w, "Clr ").Append(std::string("Objc"));
    head(w, "RGBC", 3);
    const std::pair<const char*, double> components[] = {{"Rd  ", r}, {"Grn ", g}, {"Bl  ", b}};
    for (const auto& [key, value] : components) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        id(w, key).Append(std::string("doub")).U64(bits);
    }
    return InfoBlock("SoCo", w.bytes());
}

Case RenderCase(std::string name, std::string description, Psd psd, std::string out, std::vector<OutFile> files,
                int status = 0, std::string options = "-render -groups -composite {out}composite.tga") {
    // Global layer mask info after the channel data, as every editor writes
    // it: a record of no channels after the last layer's data is read, not
    // cut off by the end of the file.
    if (!psd.globalMaskInfo) psd.globalMaskInfo = Bytes{};
    Case c{std::move(name), std::move(description), BuildPsd(psd), std::move(out), status, std::move(files)};
    c.options = std::move(options);
    return c;
}

OutFile CompositeFile(int w, int h, const std::vector<uint32_t>& pixels) {
    return OutFile{"composite.tga", Tga(w, h, pixels)};
}

std::vector<Case> RenderCases() {
    std::vector<Case> cases;
    const uint32_t red = Rgb(200, 10, 20);
    {
        // A mask of 2^31 x 2^31 pixels gets no buffer: it reads as its
        // default colour, 255, everywhere, and hides nothing.
        Layer layer = RenderPixel("Wide", 200, 10, 20);
        const int32_t rect[4] = {kMin32, kMin32, 0, 0};
        layer.maskData = MaskData(rect, 255, 0);
        layer.channels.push_back(RawChannel(Bytes(16, 0), -2));
        Psd psd;
        psd.layers = {layer};
        cases.push_back(RenderCase("render_mask_2pow31", "a mask of 2^31 x 2^31 pixels: no buffer, its default shows",
                                   psd, Line(0, "Wide", 1, 1, 0, 0),
                                   {TgaFile(0, "Wide", 1, 1, {red}), CompositeFile(1, 1, {red})}));
    }
    {
        // 2^20 knots in one closed subpath, going round the document's one
        // pixel again and again: the path winds 2^18 times round it and
        // covers it whole.
        ByteWriter body;
        PathRecord(body, 0, SubpathRecord(0));
        for (int i = 0; i < (1 << 18); ++i) SquareKnots(body);
        Layer layer = RenderPixel("Knots", 200, 10, 20);
        layer.afterName = VectorMaskBlock(body.bytes());
        Psd psd;
        psd.layers = {layer};
        cases.push_back(RenderCase("render_vmsk_1m_knots", "a vector mask of 2^20 knots that covers the layer",
                                   psd, Line(0, "Knots", 1, 1, 0, 0),
                                   {TgaFile(0, "Knots", 1, 1, {red}), CompositeFile(1, 1, {red})}));
    }
    {
        // A square over the 64 x 64 document, then 2^20 subpaths without
        // knots that intersect it: the first leaves nothing, and each costs
        // the whole mask until the work allowed for one mask is spent.
        ByteWriter body;
        PathRecord(body, 0, SubpathRecord(0));
        const int32_t corners[4][2] = {{0, 0}, {0, kOne}, {kOne, kOne}, {kOne, 0}};
        for (const auto& corner : corners) PathRecord(body, 2, KnotData(corner[0], corner[1]));
        for (int i = 0; i < (1 << 20); ++i) PathRecord(body, 0, SubpathRecord(3));
        Layer layer = MakeLayer(0, 0, 64, 64, "Subpaths",
                                {RawChannel(Bytes(4096, 200), 0), RawChannel(Bytes(4096, 10), 1),
                                 RawChannel(Bytes(4096, 20), 2)});
        layer.afterName = VectorMaskBlock(body.bytes());
        Psd psd;
        psd.width = psd.height = 64;
        psd.layers = {layer};
        cases.push_back(RenderCase("render_vmsk_1m_subpaths", "a vector mask of 2^20 subpaths that hide the layer",
                                   psd, Line(0, "Subpaths", 64, 64, 0, 0),
                                   {TgaFile(0, "Subpaths", 64, 64, std::vector<uint32_t>(4096, 0)),
                                    CompositeFile(64, 64, std::vector<uint32_t>(4096, 0))}));
    }
    {
        // 10000 groups nested in each other around one pixel: dividers at
        // the bottom, the pixel, then the groups' records, innermost first.
        // Only the 32 outermost groups are rendered alone, each group's
        // compositor nesting 16 deep; deeper ones draw straight into the
        // deepest level kept, and their own files fail.
        constexpr int kGroups = 10000;
        constexpr int kRendered = 32;
        Psd psd;
        std::string out;
        std::vector<OutFile> files;
        for (int i = 0; i < kGroups; ++i) {
            psd.layers.push_back(SectionRecord("End", 3));
            out += Line(i, "End", 0, 0, 0, 0);
        }
        psd.layers.push_back(RenderPixel("Leaf", 200, 10, 20));
        out += Line(kGroups, "Leaf", 1, 1, 0, 0);
        files.push_back(TgaFile(kGroups, "Leaf", 1, 1, {red}));
        for (int i = kGroups + 1; i <= 2 * kGroups; ++i) {
            Layer group = SectionRecord("G", 1);
            group.blendKey = "pass";
            psd.layers.push_back(group);
            const bool rendered = i > 2 * kGroups - kRendered;
            out += rendered ? Line(i, "G", 1, 1, 0, 0) : Failed(i, "G");
            if (rendered) files.push_back(TgaFile(i, "G", 1, 1, {red}));
        }
        files.push_back(CompositeFile(1, 1, {red}));
        Case nested = RenderCase("render_groups_10000_nested", "10000 groups nested in each other", psd, out, files);
        nested.timeout = 60;
        cases.push_back(std::move(nested));
    }
    {
        // Group ends (dividers) that no group record closes, and group
        // records that no divider opens: no groups.
        constexpr int kRecords = 10000;
        Psd ends, records;
        std::string endsOut, recordsOut;
        for (int i = 0; i < kRecords; ++i) {
            ends.layers.push_back(SectionRecord("End", 3));
            endsOut += Line(i, "End", 0, 0, 0, 0);
        }
        ends.layers.push_back(RenderPixel("Leaf", 200, 10, 20));
        endsOut += Line(kRecords, "Leaf", 1, 1, 0, 0);
        records.layers.push_back(RenderPixel("Leaf", 200, 10, 20));
        recordsOut += Line(0, "Leaf", 1, 1, 0, 0);
        for (int i = 1; i <= kRecords; ++i) {
            records.layers.push_back(SectionRecord("G", 1));
            recordsOut += Line(i, "G", 0, 0, 0, 0);
        }
        cases.push_back(RenderCase("render_groups_10000_unclosed", "10000 group ends without a group record", ends,
                                   endsOut, {TgaFile(kRecords, "Leaf", 1, 1, {red}), CompositeFile(1, 1, {red})}));
        cases.push_back(RenderCase("render_groups_10000_unopened", "10000 group records without a group end",
                                   records, recordsOut,
                                   {TgaFile(0, "Leaf", 1, 1, {red}), CompositeFile(1, 1, {red})}));
    }
    {
        // A PSB canvas of 300000 x 300000: 9 * 10^10 pixels, past the limit
        // of a pixel buffer, so -composite has none and says so; the layers
        // are rendered all the same.
        Psd psd;
        psd.version = 2;
        psd.psb = true;
        psd.width = psd.height = 300000;
        psd.layers = {RenderPixel("Dot", 200, 10, 20)};
        cases.push_back(RenderCase("render_canvas_300000", "a 300000 x 300000 canvas with -composite", psd,
                                   Line(0, "Dot", 1, 1, 0, 0) + "Error saving composite {out}composite.tga\n",
                                   {TgaFile(0, "Dot", 1, 1, {red})}, 1));
    }
    {
        // On that canvas, a solid colour fill (which covers the document)
        // and a group whose vector mask covers it: neither has a canvas the
        // size of the document to be drawn on, so the fill shows nothing,
        // and the group's mask is drawn over its contents alone.
        Layer fill = MakeLayer(0, 0, 0, 0, "Fill", {});
        fill.afterName = SolidColourBlock(10, 200, 20);
        Layer group = SectionRecord("Group", 1);
        ByteWriter body;
        PathRecord(body, 0, SubpathRecord(0));
        SquareKnots(body);
        const Bytes path = VectorMaskBlock(body.bytes());
        group.afterName.insert(group.afterName.end(), path.begin(), path.end());
        Psd psd;
        psd.version = 2;
        psd.psb = true;
        psd.width = psd.height = 300000;
        psd.layers = {fill, SectionRecord("End", 3), RenderPixel("Dot", 200, 10, 20), group};
        cases.push_back(RenderCase("render_canvas_300000_fill_group",
                                   "a fill layer and a group's vector mask on a 300000 x 300000 canvas", psd,
                                   Line(0, "Fill", 0, 0, 0, 0) + Line(1, "End", 0, 0, 0, 0) + Line(2, "Dot", 1, 1, 0, 0) +
                                       Line(3, "Group", 1, 1, 0, 0) + "Error saving composite {out}composite.tga\n",
                                   {TgaFile(2, "Dot", 1, 1, {red}), TgaFile(3, "Group", 1, 1, {red})}, 1));
    }
    {
        // A mask that hides the layer's one pixel (0 there, 255 around it),
        // feathered by 10^9 pixels: the blur stops at the editor's largest
        // feather, 1000, and leaves the pixel as good as whole. A feather of
        // NaN is none: the pixel stays hidden.
        const int32_t rect[4] = {0, 0, 1, 1};
        const std::pair<const char*, double> feathers[] = {{"render_feather_1e9", 1e9},
                                                           {"render_feather_nan", std::nan("")}};
        for (const auto& [name, feather] : feathers) {
            uint64_t bits;
            std::memcpy(&bits, &feather, sizeof bits);
            Layer layer = RenderPixel("Soft", 200, 10, 20);
            layer.maskData = MaskData(rect, 255, 0x10, FeatherParameter(0x02, bits));
            layer.channels.push_back(RawChannel({0}, -2));
            Psd psd;
            psd.layers = {layer};
            const bool shows = !std::isnan(feather);
            cases.push_back(RenderCase(name, std::string("a mask feathered by ") + (shows ? "10^9" : "NaN"), psd,
                                       Line(0, "Soft", 1, 1, 0, 0),
                                       {TgaFile(0, "Soft", 1, 1, {shows ? red : 0}),
                                        CompositeFile(1, 1, {shows ? red : 0})}));
        }
    }
    {
        // Clipped layers with nothing below them to clip to show as they
        // are: at the bottom of the document (red, left) and of a group
        // (green, right).
        const uint32_t green = Rgb(10, 200, 20);
        Layer bottom = RenderPixel("Red", 200, 10, 20);
        bottom.clipping = 1;
        Layer inGroup = MakeLayer(0, 1, 1, 2, "Green", {RawChannel({10}, 0), RawChannel({200}, 1), RawChannel({20}, 2)});
        inGroup.clipping = 1;
        Psd psd;
        psd.width = 2;
        psd.layers = {bottom, SectionRecord("End", 3), inGroup, SectionRecord("Group", 1)};
        cases.push_back(RenderCase("render_clipped_at_bottom", "clipped layers at the bottom of the document and of a group",
                                   psd,
                                   Line(0, "Red", 1, 1, 0, 0) + Line(1, "End", 0, 0, 0, 0) + Line(2, "Green", 1, 1, 1, 0) +
                                       Line(3, "Group", 1, 1, 1, 0),
                                   {TgaFile(0, "Red", 1, 1, {red}), TgaFile(2, "Green", 1, 1, {green}),
                                    TgaFile(3, "Group", 1, 1, {green}), CompositeFile(2, 1, {red, green})}));
    }
    {
        // Bases of fill opacity 0: they show nothing themselves, and the
        // layers clipped to them show in their whole shape, whether the
        // clipping group blends as a group (left) or not (right, clbl 0).
        const uint32_t green = Rgb(10, 200, 20);
        const Bytes noFill = InfoBlock("iOpa", {0, 0, 0, 0});
        Layer left = RenderPixel("Base", 200, 10, 20);
        left.afterName = noFill;
        Layer right = MakeLayer(0, 1, 1, 2, "Apart", {RawChannel({200}, 0), RawChannel({10}, 1), RawChannel({20}, 2)});
        right.afterName = noFill;
        const Bytes apart = InfoBlock("clbl", {0, 0, 0, 0});
        right.afterName.insert(right.afterName.end(), apart.begin(), apart.end());
        auto clipped = [](int32_t x) {
            Layer layer = MakeLayer(0, x, 1, x + 1, "Clip", {RawChannel({10}, 0), RawChannel({200}, 1), RawChannel({20}, 2)});
            layer.clipping = 1;
            return layer;
        };
        Psd psd;
        psd.width = 2;
        psd.layers = {left, clipped(0), right, clipped(1)};
        cases.push_back(RenderCase("render_fill_zero_base", "clipped layers over bases of fill opacity 0", psd,
                                   Line(0, "Base", 1, 1, 0, 0) + Line(1, "Clip", 1, 1, 0, 0) +
                                       Line(2, "Apart", 1, 1, 1, 0) + Line(3, "Clip", 1, 1, 1, 0),
                                   {TgaFile(0, "Base", 1, 1, {0}), TgaFile(1, "Clip", 1, 1, {green}),
                                    TgaFile(2, "Apart", 1, 1, {0}),
                                    TgaFile(3, "Clip", 1, 1, {green}), CompositeFile(2, 1, {green, green})}));
    }
    {
        // Layer effects, adjustment layers, gradients and patterns: the
        // renderer's descriptors and blocks at their worst. One red pixel
        // "Fx" in a 1 x 1 document carries the blocks.
        const uint32_t green = Rgb(10, 200, 20);
        const uint32_t blue = Rgb(20, 10, 200);
        const auto fx = [](const Bytes& blocks, const Bytes& globalBlocks = {}) {
            Layer layer = RenderPixel("Fx", 200, 10, 20);
            layer.afterName = blocks;
            Psd psd;
            psd.layers = {layer};
            psd.blocksAfter = globalBlocks;
            return psd;
        };
        const auto text = [](const std::string& t) {
            DescriptorWriteValue v;
            v.type = "TEXT";
            v.text = t;
            return v;
        };
        const auto on = [](DescriptorItems items) {
            items.insert(items.begin(), {"enab", Bool(true)});
            return items;
        };
        const DescriptorWriteValue overlay = Objc("SoFi", on({{"Clr ", RgbColour(10, 200, 20)}}));
        const std::string pixel = Line(0, "Fx", 1, 1, 0, 0);
        const std::string compositeOnly = "-composite {out}composite.tga";
        const auto shows = [&](uint32_t layer, uint32_t composite) {
            return std::vector<OutFile>{TgaFile(0, "Fx", 1, 1, {layer}), CompositeFile(1, 1, {composite})};
        };
        {
            // Every effect on, every other field of a type it does not
            // have (text for numbers and enumerations, a number for
            // colours, gradients and patterns), the style's scale and
            // switch too: the defaults stand. The colour overlay is black
            // (a colour that cannot be read); shadows and glows without a
            // colour are not drawn; the stroke of 1 pixel outside and the
            // gradient overlay beneath the colour overlay do not show.
            const DescriptorItems wrong = {
                {"Md  ", text("Mltp")}, {"Opct", text("50")},  {"Clr ", Doub(1)},   {"uglg", Long(0)},
                {"lagl", text("90")},   {"Dstn", text("5")},   {"Ckmt", Bool(true)}, {"blur", Enum("#Pxl", "5")},
                {"Sz  ", text("9")},    {"Styl", Long(1)},     {"PntT", Doub(2)},    {"GlwT", Long(3)},
                {"Inpr", text("1")},    {"glwS", Doub(0)},     {"TrnS", text("x")},  {"Grad", Doub(0)},
                {"Type", Doub(1)},      {"Angl", text("45")},  {"Scl ", text("9")},  {"Ptrn", Long(7)},
                {"Algn", text("no")},   {"Ofst", Doub(3)},     {"layerConceals", text("no")}};
            DescriptorItems style = {{"Scl ", text("200")}, {"masterFXSwitch", Long(0)}};
            for (const char* key : {"DrSh", "IrSh", "OrGl", "IrGl", "FrFX", "SoFi", "GrFl", "patternFill", "ChFX", "ebbl"}) {
                style.push_back({key, Objc(key, on(wrong))});
            }
            // The composite alone: the layer's own rendering would hold the
            // stroke's antialiased corners.
            cases.push_back(RenderCase("render_fx_wrong_types", "every effect's fields of the wrong types",
                                       fx(LayerEffectsBlock(style)), pixel, shows(red, 0xFF000000), 0, compositeOnly));
        }
        {
            // Sizes of 10^9 and distances of 10^12: each stops at the
            // renderer's largest, in bounded time. The shadows and the outer
            // glow lie under the opaque pixel; the inside stroke of 10^9
            // pixels, over the inner shadow and glow, covers it: green. The
            // composite alone: -render draws the layer over the rectangle
            // that holds its shadow, 30000 pixels away.
            const DescriptorItems huge = {{"Clr ", RgbColour(0, 0, 0)}, {"Dstn", UnitF("#Pxl", 1e12)},
                                          {"blur", UnitF("#Pxl", 1e9)}, {"Ckmt", UnitF("#Prc", 1e9)},
                                          {"uglg", Bool(false)},        {"lagl", UnitF("#Ang", 1e9)}};
            DescriptorItems style;
            for (const char* key : {"DrSh", "IrSh", "OrGl", "IrGl"}) style.push_back({key, Objc(key, on(huge))});
            style.push_back({"FrFX", Objc("FrFX", on({{"Styl", Enum("FStl", "InsF")},
                                                      {"Sz  ", UnitF("#Pxl", 1e9)},
                                                      {"Clr ", RgbColour(10, 200, 20)}}))});
            cases.push_back(RenderCase("render_fx_size_1e9", "effects of size 10^9 and distance 10^12",
                                       fx(LayerEffectsBlock(style)), pixel, shows(red, green), 0, compositeOnly));
        }
        {
            // A gradient overlay of 10^6 colour stops, the first 64 blue,
            // the rest empty: only the first 64 are kept, and the overlay
            // is blue.
            const DescriptorWriteValue stop = Objc("Clrt", {{"Clr ", RgbColour(20, 10, 200)}, {"Lctn", Long(0)}});
            std::vector<DescriptorWriteValue> stops(1000000, Objc("Clrt", {}));
            std::fill(stops.begin(), stops.begin() + 64, stop);
            const auto opaque = [](int64_t at) { return Objc("TrnS", {{"Opct", UnitF("#Prc", 100)}, {"Lctn", Long(at)}}); };
            const DescriptorWriteValue gradient =
                Objc("Grdn", {{"Clrs", List(stops)}, {"Trns", List({opaque(0), opaque(4096)})}});
            Case stopsCase = RenderCase("render_fx_gradient_1m_stops", "a gradient overlay of 10^6 stops",
                                        fx(LayerEffectsBlock({{"GrFl", Objc("GrFl", on({{"Grad", gradient}}))}})),
                                        pixel, shows(blue, blue));
            stopsCase.timeout = 60;
            cases.push_back(std::move(stopsCase));
        }
        {
            // The document's patterns: one that claims 65536 x 65536 pixels
            // in a few bytes is not read; a pattern overlay and a pattern
            // fill layer of that id, and ones of an id that no pattern
            // has, draw nothing.
            PatternSpec claim = MakePattern(3, 65535, 65535, "huge", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
            for (PatternArray& array : claim.arrays) array.rect[2] = array.rect[3] = 65536;
            const Bytes patterns = PatternsBlock(
                {PatternBytes(claim), PatternBytes(MakePattern(3, 1, 1, "small", {{30}, {40}, {50}}))});
            const auto patternOverlay = [&](const std::string& id) {
                return LayerEffectsBlock(
                    {{"patternFill", Objc("patternFill", on({{"Ptrn", Objc("Ptrn", {{"Nm  ", text("p")},
                                                                                   {"Idnt", text(id)}})}}))}});
            };
            for (const char* id : {"huge", "missing"}) {
                Psd psd = fx(patternOverlay(id), patterns);
                Layer fill = MakeLayer(0, 0, 0, 0, "Fill", {});
                fill.afterName = PatternFillBlock(id);
                psd.layers.push_back(fill);
                const std::string name = std::string("render_fx_pattern_") + (id == std::string("huge") ? "65536" : "missing");
                cases.push_back(RenderCase(name,
                                           id == std::string("huge") ? "a pattern of 65536 x 65536 pixels in a few bytes"
                                                                     : "a pattern overlay and fill of an id no pattern has",
                                           psd, pixel + Line(1, "Fill", 0, 0, 0, 0), shows(red, red)));
            }
        }
        {
            // A colour overlay, then a drop shadow whose descriptor nests
            // objects 10^5 deep: the reading stops at its depth limit, and
            // the overlay read before it is drawn.
            ByteWriter deep;
            deep.U32(0).U32(16);
            DescriptorWriteValue::Key(deep.U32(0), "null").U32(2);
            DescriptorWriteValue::Key(deep, "SoFi").Append(overlay.Write());
            DescriptorWriteValue::Key(deep, "DrSh");
            for (int i = 0; i < 100000; ++i) DescriptorWriteValue::Key(deep.Append(std::string("Objc")).U32(0), "DrSh").U32(1).U32(0).Append(std::string("Nest"));
            deep.Append(std::string("bool")).U8(1);
            cases.push_back(RenderCase("render_fx_nested_1e5", "effect descriptors nested 10^5 deep",
                                       fx(InfoBlock("lfx2", deep.bytes())), pixel, shows(green, green)));
        }
        {
            // An effects block of no bytes has no effects; one cut in the
            // middle of its second effect keeps the first.
            cases.push_back(RenderCase("render_fx_block_empty", "an effects block of 0 bytes",
                                       fx(InfoBlock("lfx2", {})), pixel, shows(red, red)));
            const Bytes whole = LayerEffectsBlock({{"SoFi", overlay}, {"DrSh", Objc("DrSh", on({{"Clr ", RgbColour(0, 0, 0)}}))}});
            const Bytes data(whole.begin() + 12, whole.end() - 30);
            cases.push_back(RenderCase("render_fx_block_cut", "an effects block cut in its second effect",
                                       fx(InfoBlock("lfx2", data)), pixel, shows(green, green)));
        }
        {
            // 1000 strokes and 1000 drop shadows in lmfx, each of the
            // largest size: ten of a kind are read, in bounded time and
            // memory. Outside strokes fall outside the document and shadows
            // under the opaque pixel: it shows as it is.
            std::vector<DescriptorWriteValue> strokes(1000, Objc("FrFX", on({{"Styl", Enum("FStl", "OutF")},
                                                                              {"Sz  ", UnitF("#Pxl", 250)},
                                                                              {"Clr ", RgbColour(10, 200, 20)}})));
            std::vector<DescriptorWriteValue> shadows(1000, Objc("DrSh", on({{"Clr ", RgbColour(0, 0, 0)},
                                                                              {"blur", UnitF("#Pxl", 250)},
                                                                              {"Dstn", UnitF("#Pxl", 100)}})));
            cases.push_back(RenderCase("render_fx_lmfx_1000", "1000 strokes and 1000 drop shadows of the largest size",
                                       fx(LayerEffectsBlock({{"frameFXMulti", List(strokes)},
                                                             {"dropShadowMulti", List(shadows)}},
                                                            "lmfx")),
                                       pixel, shows(red, red), 0, compositeOnly));
        }
        {
            // Curves: the composite's straight curve, then a 'Crv ' section
            // that claims 2^32 - 1 curves and holds one, the composite's
            // again, which claims 65535 points and holds two, 0 to 255 and
            // 255 to 0: that curve stands and inverts the pixel. Levels of
            // 65535 records, all of them leaving the image as it is: the 29
            // the format has are read.
            ByteWriter curves;
            curves.U8(0).U16(1).U32(1).U16(2).U16(0).U16(0).U16(255).U16(255);
            curves.Append(std::string("Crv ")).U16(4).U32(0xFFFFFFFF);
            curves.U16(0).U16(65535).U16(255).U16(0).U16(0).U16(255);
            ByteWriter levels;
            levels.U16(2);
            for (int i = 0; i < 65535; ++i) levels.U16(0).U16(255).U16(0).U16(255).U16(100);
            const std::pair<const char*, Bytes> adjustments[] = {{"curv", curves.bytes()}, {"levl", levels.bytes()}};
            for (const auto& [key, data] : adjustments) {
                Psd psd = fx({});
                Layer adjustment = MakeLayer(0, 0, 0, 0, "Adjust", {});
                adjustment.afterName = InfoBlock(key, data);
                psd.layers.push_back(adjustment);
                const bool inverts = std::string(key) == "curv";
                cases.push_back(RenderCase(std::string("render_adjust_") + key + "_65535",
                                           std::string(inverts ? "curves" : "levels") + " claiming 65535 points",
                                           psd, pixel + Line(1, "Adjust", 0, 0, 0, 0),
                                           {TgaFile(0, "Fx", 1, 1, {red}),
                                            CompositeFile(1, 1, {inverts ? Rgb(55, 245, 235) : red})}));
            }
        }
    }
    return cases;
}

std::vector<Case> AllCases() {
    std::vector<Case> all;
    for (auto part : {HeaderCases, LayerCountCases, ChannelCountCases, RecordLengthCases, NameCases, RectangleCases,
                      CompressionCases, MergedCases, FullCases, ClaimedLengthCases,
                      RenderCases}) {
        for (Case& c : part()) all.push_back(std::move(c));
    }
    return all;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace
}  // namespace varnock::test

int main(int argc, char** argv) {
    using namespace varnock::test;
    if (argc != 2) {
        std::cerr << "usage: make_hostile_corpus <directory>\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::string manifest =
        "# name\tstatus\tbuild\tprefix\ttimeout\toptions\tdescription\n";
    for (const Case& c : AllCases()) {
        bool ok = WriteFile(dir + "/" + c.name + ".psd", c.psd.data(), c.psd.size()) &&
                  WriteFile(dir + "/" + c.name + ".stdout", c.stdoutText.data(), c.stdoutText.size());
        if (!c.files.empty()) {
            const std::string out = dir + "/" + c.name + ".out";
            mkdir(out.c_str(), 0777);
            for (const OutFile& f : c.files) ok = ok && WriteFile(out + "/" + f.name, f.bytes.data(), f.bytes.size());
        }
        if (!ok) {
            std::cerr << "cannot write case " << c.name << " in " << dir << "\n";
            return 1;
        }
        manifest += c.name + "\t" + std::to_string(c.status) + "\t" + (c.releaseOnly ? "release" : "all") + "\t" +
                    (c.missingDirectory ? "missing" : "dir") + "\t" + std::to_string(c.timeout) + "\t" + c.options +
                    "\t" + c.description + "\n";
    }
    if (!WriteFile(dir + "/manifest.tsv", manifest.data(), manifest.size())) return 1;
    return 0;
}
