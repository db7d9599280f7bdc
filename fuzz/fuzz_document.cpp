// libFuzzer target: the library's Document, which decodes any layer on
// request, in any order, by seeking to where the reading steps reached its
// channel data. Every layer it decodes must be the layer that the reading
// steps decode in file order (PsdDocument::Load with `full`), red and blue
// swapped as in the files; a layer that load leaves without pixels must
// fail (LayerError) or, with a side of 0 or less, be empty. The layers are
// asked for last first, then first to last, so that each seek goes back;
// the second time into memory of the caller's, which must get the same
// pixels. The groups hold every record but whole groups' dividers once.
//
// Pixel budget of fuzz_load, the same for both.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "app/Varnock.h"
#include "fuzz/FuzzSupport.h"
#include "psd/PsdDocument.h"

namespace {

// The layer as Document decodes it; nothing where it fails.
std::optional<varnock::Image> Decode(varnock::Document& document, int32_t index) {
    try {
        return document.LayerPixels(index);
    } catch (const varnock::Error& error) {
        FUZZ_CHECK(error.kind() == varnock::Error::Kind::kLayer);
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

void CheckLayer(const std::optional<varnock::Image>& image, const varnock::PsdLayer& record) {
    if (!image) {
        FUZZ_CHECK(!record.pixels || record.Width() <= 0 || record.Height() <= 0);
        return;
    }
    FUZZ_CHECK(image->left == record.left && image->top == record.top);
    if (record.Width() <= 0 || record.Height() <= 0 || !record.pixels) {
        FUZZ_CHECK(!image->pixels && image->width == 0 && image->height == 0);
        return;
    }
    FUZZ_CHECK(image->width == record.Width() && image->height == record.Height());
    FUZZ_CHECK(image->pixels.size() == record.pixels.size());
    for (size_t i = 0; i < record.pixels.size(); ++i) {
        const uint32_t p = record.pixels.data()[i];
        const uint32_t swapped = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        FUZZ_CHECK(image->pixels.data()[i] == swapped);
    }
}

// The layer decoded into memory of the caller's: the same pixels as `image`.
void CheckDecodedInto(varnock::Document& document, int32_t index, const std::optional<varnock::Image>& image) {
    if (!image || !image->pixels) return;
    std::vector<uint32_t> memory(image->pixels.size());
    try {
        document.LayerPixelsInto(index, memory.data(), memory.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    FUZZ_CHECK(std::memcmp(memory.data(), image->pixels.data(), memory.size() * sizeof(uint32_t)) == 0);
}

// Each record is in one group's children (or the top level's), but the
// dividers of whole groups, which are in none; every record has a blend key
// and bounds.
void CheckTree(const varnock::Document& document) {
    const int32_t count = document.layerCount();
    std::vector<int> held(static_cast<size_t>(count), 0);
    for (int32_t group = varnock::Document::kNoGroup; group < count; ++group) {
        if (group != varnock::Document::kNoGroup && !document.IsGroup(group)) continue;
        for (const int32_t child : document.Children(group)) {
            FUZZ_CHECK(child >= 0 && child < count && document.Parent(child) == group);
            ++held[static_cast<size_t>(child)];
        }
    }
    int32_t groups = 0;
    int32_t unheld = 0;
    for (int32_t index = 0; index < count; ++index) {
        FUZZ_CHECK(held[static_cast<size_t>(index)] <= 1);
        unheld += held[static_cast<size_t>(index)] == 0;
        groups += document.IsGroup(index);
        FUZZ_CHECK(document.BlendKey(index).size() == 4);
        const varnock::Bounds bounds = document.LayerBounds(index);
        FUZZ_CHECK(bounds.Empty() || (bounds.left < bounds.right && bounds.top < bounds.bottom));
    }
    FUZZ_CHECK(unheld == groups);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t budget =
        varnock::fuzz::LayerPixelBudget(size, varnock::fuzz::kLoadTotalPixels, varnock::fuzz::kLoadLayerPixels);
    varnock::fuzz::MemoryFile file(data, size);
    if (file.get() == nullptr) return 0;
    varnock::PsdDocument sequential;
    sequential.full = true;
    sequential.maxLayerPixels = budget;
    const bool loaded = sequential.Load(file.get());

    varnock::Source source;
    source.path = "fuzz.psd";
    source.bytes = data;
    source.size = size;
    std::optional<varnock::Document> document;
    try {
        document.emplace(source, budget);
    } catch (const varnock::Error& error) {
        FUZZ_CHECK(!loaded && error.kind() == varnock::Error::Kind::kOpen);
        return 0;
    }
    FUZZ_CHECK(loaded && document->layerCount() == sequential.layerCount);
    for (int32_t index = document->layerCount() - 1; index >= 0; --index) {
        CheckLayer(Decode(*document, index), sequential.layers[index]);
    }
    for (int32_t index = 0; index < document->layerCount(); ++index) {
        const std::optional<varnock::Image> image = Decode(*document, index);
        CheckLayer(image, sequential.layers[index]);
        CheckDecodedInto(*document, index, image);
    }
    CheckTree(*document);
    return 0;
}
