#pragma once
// The document's patterns: the Patt, Pat2 and Pat3 blocks among the global
// additional information of the layer and mask section (Pat2 and Pat3 in
// 16- and 32-bit documents), which pattern fill layers, pattern overlays
// and pattern strokes name by id; and the reference to one that a pattern
// fill's or effect's descriptor holds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "psd/BigEndianReader.h"
#include "psd/Descriptor.h"

namespace varnock {

// One pattern as the file stores it. Each is: its length, a version (1),
// an image mode (the header's colour modes), height and width (2 bytes
// each), a Unicode name, a Pascal string id, for an indexed pattern 256
// RGB entries and 4 bytes, then a virtual memory array list: a version (3),
// a length, a rectangle, a channel count, and that many arrays plus two
// (the user mask and the sheet mask). An array is a written flag, then a
// length, a depth, a rectangle, the depth again, a compression (0 raw,
// 1 PackBits rows) and the data.
//
// The channels are kept as stored, decoded: `colour` holds the image mode's
// colour channels (one for grey and indexed, 3 RGB, 4 CMYK; CMYK samples
// the complement of their ink, as in layers), each width x height samples
// of `depth` bits, big-endian, rows top first; `alpha` the first written
// array after them, where the pattern has one. Parts of the rectangle a
// channel's own rectangle leaves out are 0.
struct PsdPattern {
    std::string id;
    std::string name;  // UTF-8, without the terminating zero the file holds
    uint32_t mode = 0;
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;  // 8, 16 or 32
    std::vector<uint8_t> colourTable;  // indexed: 256 RGB entries
    std::array<std::vector<uint8_t>, 4> colour;
    std::vector<uint8_t> alpha;
    int colourChannels = 0;

    bool HasAlpha() const { return !alpha.empty(); }
};

// Reads the patterns of one block's data, from the reader's position up to
// `end`, onto `out`. A pattern that is damaged (a length past the block, an
// unknown mode, depth or compression, no id, a missing colour channel) or
// that has more than `maxPixels` pixels is left out. `budget` is what the
// decoded samples of all patterns may take; each one decoded takes its
// share, and one that would pass it is left out. No plane is sized beyond
// what its stored bytes can decode to.
void ReadPatterns(BigEndianReader& in, int64_t end, int64_t maxPixels, int64_t& budget, std::vector<PsdPattern>& out);

// Where a pattern fill or effect puts its pattern: the pattern's id and
// name (Ptrn: Idnt, Nm), its scale in percent (Scl), whether it moves with
// the layer (Algn "link with layer" in fills, Lnkd in effects; off, the
// document's origin holds it) and its phase (phase, a point of Hrzn, Vrtc).
struct PsdPatternPlacement {
    std::string id;
    std::string name;
    double scale = 100;
    bool linked = true;
    double phaseX = 0;
    double phaseY = 0;
};

// Reads a placement from a pattern fill's descriptor (PtFl, after its
// version) or a pattern overlay's. False without a pattern id.
bool ReadPatternPlacement(const DescriptorValue& descriptor, PsdPatternPlacement& out);

// The pattern fill block (PtFl): a version, then the descriptor.
bool ReadPatternFill(BigEndianReader& in, int64_t end, PsdPatternPlacement& out);

}  // namespace varnock
