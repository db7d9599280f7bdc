#pragma once
// The document's ICC profile (image resource 1039): its bytes as stored and
// the name its description tag gives it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnock {

struct IccProfile {
    std::vector<uint8_t> bytes;
    // From the `desc` tag (a v2 textDescription or a v4 multiLocalizedUnicode
    // record), printable ASCII only; empty where the tag is missing,
    // damaged or points outside the profile.
    std::string description;

    bool Present() const { return !bytes.empty(); }
};

// The description of the profile in `bytes`: every offset and count is
// checked against `size`, so any bytes give a string (empty for none).
// Characters outside printable ASCII become '?'; at most 255 are kept.
std::string IccProfileDescription(const uint8_t* bytes, size_t size);

// Whether the profile's header and tag table hold together: the size the
// header gives is at least the header and tag count and at most the bytes
// there are, and every tag lies inside that size. lcms2 reads tags as it
// needs them and may make a transform of a profile whose tags are damaged.
// Empty where it does; otherwise what is wrong.
std::string IccProfileDamage(const uint8_t* bytes, size_t size);

// A name a PNG iCCP chunk takes: 1 to 79 Latin-1 characters without leading,
// trailing or doubled spaces. The description made so, or "ICC profile"
// where nothing is left of it.
std::string IccChunkName(const std::string& description);

}  // namespace varnock
