// libFuzzer target: a file image in memory -> PsdDocument through the same
// reading steps as a file on disk (fmemopen + PsdDocument::Load(FILE*)).
//
// Pixel budget: a layer gets a buffer only when it has at most
// LayerPixelBudget(size) pixels, and is otherwise read past without one, as
// the loader does for any layer above its limit. The budget is 2^20 pixels
// (4 MiB) per layer for inputs up to 2 KiB and shrinks with the input so that
// all buffers together stay under 2^26 pixels (256 MiB): a layer record takes
// at least 34 bytes of the file, so an input of n bytes can hold at most
// n / 34 layers with buffers. Without it, legitimate 4 GiB layers (2^30 - 1
// pixels) would stop the fuzzer on its memory limit; the regression corpus
// runs such files through the real binary instead.
//
// Every input is loaded twice: by the fixed rules (channels by position,
// 8-bit samples, RGB) and with `full` set, as the file describes itself
// (channel ids and lengths, depth, colour mode, ZIP, PSB). The fixed rules
// are loaded once more with the section dividers read, which must give the
// same records and pixels.
//
// Besides "no crash, no sanitizer report", the harness checks what every
// load must give, whatever the bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "psd/PsdDocument.h"
#include "render/ColourConversion.h"

namespace {

void LoadAndCheck(const uint8_t* data, size_t size, bool full) {
    varnock::fuzz::MemoryFile file(data, size);
    if (file.get() == nullptr) return;

    varnock::PsdDocument document;
    document.full = full;
    document.maxLayerPixels = varnock::fuzz::LayerPixelBudget(size, varnock::fuzz::kLoadTotalPixels,
                                                                 varnock::fuzz::kLoadLayerPixels);
    const bool loaded = document.Load(file.get());

    // Only the signature decides whether a load fails, in both modes: a
    // damaged file, or one whose version, depth or colour mode the reader
    // cannot follow, still loads (with the layers it could read).
    const bool signature = size >= 4 && std::memcmp(data, "8BPS", 4) == 0;
    FUZZ_CHECK(loaded == signature);
    FUZZ_CHECK(document.loaded == loaded);
    if (!loaded) {
        FUZZ_CHECK(document.layerCount == 0);
        return;
    }
    FUZZ_CHECK(document.layerCount >= 0 && document.layerCount <= 32768);
    FUZZ_CHECK(document.GetLayer(-1) == nullptr);
    FUZZ_CHECK(document.GetLayer(document.layerCount) == nullptr);
    for (int32_t i = 0; i < document.layerCount; ++i) {
        varnock::PsdLayer* layer = document.GetLayer(i);
        FUZZ_CHECK(layer != nullptr);
        FUZZ_CHECK(std::memchr(layer->name, '\0', sizeof layer->name) != nullptr);
        if (!document.mergedImageOnly) {
            // Derived from the flags byte of every record, even one past the
            // end of the file; the single full-canvas layer stays all zero.
            FUZZ_CHECK(layer->hidden == ((layer->flags >> 1) & 1));
            FUZZ_CHECK(layer->transparencyUnprotected == ((layer->flags & 1) ^ 1));
        }
        if (layer->pixels) {
            // A buffer holds exactly the rectangle's pixels (under the fixed
            // rules both sides negative included), and never more than the
            // budget; a layer with one negative side never gets one, and
            // under -full no layer with a negative side does.
            const int64_t w = layer->Width(), h = layer->Height();
            FUZZ_CHECK(!((w < 0 && h > 0) || (w > 0 && h < 0)));
            FUZZ_CHECK(!full || (w >= 0 && h >= 0));
            FUZZ_CHECK(static_cast<int64_t>(layer->pixels.size()) == w * h);
            FUZZ_CHECK(static_cast<int64_t>(layer->pixels.size()) <= document.maxLayerPixels);
            // Touch every pixel, so that a short buffer shows under ASan.
            uint32_t sink = 0;
            for (size_t p = 0; p < layer->pixels.size(); ++p) sink ^= layer->pixels.data()[p];
            varnock::fuzz::Consume(sink);
        }
    }
    document.Free();
    FUZZ_CHECK(document.layerCount == 0 && !document.loaded);
}

// Reading the section dividers by the fixed rules (for -visible) changes
// nothing else: the same records and the same pixels.
void CheckSectionsChangeNothing(const uint8_t* data, size_t size) {
    varnock::PsdDocument documents[2];
    for (int i = 0; i < 2; ++i) {
        varnock::fuzz::MemoryFile file(data, size);
        if (file.get() == nullptr) return;
        documents[i].readSections = i == 1;
        documents[i].maxLayerPixels = varnock::fuzz::LayerPixelBudget(size, varnock::fuzz::kLoadTotalPixels,
                                                                       varnock::fuzz::kLoadLayerPixels);
        if (!documents[i].Load(file.get())) return;
    }
    const varnock::PsdDocument& plain = documents[0];
    const varnock::PsdDocument& sections = documents[1];
    FUZZ_CHECK(plain.layerCount == sections.layerCount && plain.mergedImageOnly == sections.mergedImageOnly);
    for (int32_t i = 0; i < plain.layerCount; ++i) {
        const varnock::PsdLayer& a = plain.layers[i];
        const varnock::PsdLayer& b = sections.layers[i];
        FUZZ_CHECK(a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right);
        FUZZ_CHECK(a.flags == b.flags && a.opacity == b.opacity && std::memcmp(a.blendKey, b.blendKey, 4) == 0);
        FUZZ_CHECK(std::strcmp(a.name, b.name) == 0 && a.sectionType == 0);
        FUZZ_CHECK(static_cast<bool>(a.pixels) == static_cast<bool>(b.pixels) && a.pixels.size() == b.pixels.size());
        FUZZ_CHECK(a.pixels.size() == 0 ||
                   std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof *a.pixels.data()) == 0);
    }
}

// The ICC profile, whatever the bytes: no more of it than the file holds,
// a name that never reads past it, and lcms2 asked only about a profile
// whose header and tags hold together; a conversion made of it converts.
void CheckProfile(const uint8_t* data, size_t size) {
    varnock::fuzz::MemoryFile file(data, size);
    if (file.get() == nullptr) return;
    varnock::PsdDocument document;
    document.full = true;
    document.readProfile = true;
    document.maxLayerPixels = 0;
    if (!document.Load(file.get())) return;
    const varnock::IccProfile& profile = document.iccProfile;
    FUZZ_CHECK(profile.bytes.size() <= size);
    FUZZ_CHECK(profile.description.size() <= 255);
    FUZZ_CHECK(!varnock::IccChunkName(profile.description).empty());
    std::string note;
    const auto conversion =
        varnock::render::ColourConversion::ToSrgb(profile, document.colorMode, document.depth, note);
    FUZZ_CHECK(!note.empty());
    if (conversion) {
        uint32_t pixels[3] = {0xFF000000u, 0x80FF8000u, 0x00FFFFFFu};
        conversion->Convert(pixels, 3);
        FUZZ_CHECK(pixels[0] >> 24 == 0xFF && pixels[1] >> 24 == 0x80 && pixels[2] >> 24 == 0);
    }
    const auto planes = varnock::render::PlanesToSrgb::Make(profile, document.colorMode, note);
    if (planes) {
        const uint8_t plane[2] = {0, 255};
        const uint8_t* const colour[4] = {plane, plane, nullptr, plane};
        uint32_t pixels[2] = {};
        planes->ToPixels(colour, nullptr, 2, pixels);
        FUZZ_CHECK(pixels[0] >> 24 == 0xFF && pixels[1] >> 24 == 0xFF);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadAndCheck(data, size, false);
    LoadAndCheck(data, size, true);
    CheckSectionsChangeNothing(data, size);
    CheckProfile(data, size);
    return 0;
}
