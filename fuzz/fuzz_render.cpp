// libFuzzer target: the renderer's walk (-composite, -merged, -render,
// -groups) over the bytes as a file read with -full: the records, then each
// layer's channel data taken by DocumentRenderer as it comes, as
// WalkLayers does, then the document's composite and the stored merged
// image. Which of the renderer's options are on is chosen by the input's
// last byte (bit 0 -render, bit 1 -groups, bit 2 -composite, bit 3
// -merged; none of them: all four), so that each path is also reached
// without the others. Bit 4 reads the bytes from a pipe instead of a file
// that can seek: the document's patterns are then not read ahead, and
// pattern fills and pattern effects find none. Bit 5 renders as the
// document's first layer comp shows the layers (-comp 0).
//
// Limits: a pixel budget for every layer, mask and canvas (the renderer
// keeps to the document's maxLayerPixels) of 2^18 pixels, and of 2^22 over
// all the layers an input can hold. The renderer holds one layer at a time,
// so the budget is the canvases' more than the layers': 2^18 pixels are a
// canvas of 4 MB, and the canvases of the groups rendered alone, and of the
// groups open in each, which an input of more records has more of, stay
// within a few hundred MB however the bytes nest them; each layer and each
// effect costs time in proportion to them.
//
// Checks: every rendered image holds exactly its rectangle's pixels, and
// its rectangle lies within what it may cover (a layer's own rectangle and
// the reach of its effects, a group's contents, the document); every pixel
// is touched, so that a short buffer shows under AddressSanitizer. The composite exists exactly when
// asked for and the document's canvas is within the budget.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "fuzz/FuzzSupport.h"
#include "psd/BigEndianReader.h"
#include "psd/PsdDocument.h"
#include "render/EffectMattes.h"
#include "render/document/DocumentRenderer.h"

namespace {

constexpr int64_t kRenderTotalPixels = int64_t{1} << 22;
constexpr int64_t kRenderLayerPixels = int64_t{1} << 18;

void CheckImage(const varnock::render::RenderedImage& image) {
    const int64_t width = image.rect.Width();
    const int64_t height = image.rect.Height();
    FUZZ_CHECK(static_cast<bool>(image.pixels));
    FUZZ_CHECK(static_cast<int64_t>(image.pixels.size()) == width * height);
    uint32_t sink = 0;
    for (size_t p = 0; p < image.pixels.size(); ++p) sink ^= image.pixels.data()[p];
    varnock::fuzz::Consume(sink);
}

bool Within(const varnock::render::Rect& inner, const varnock::render::Rect& outer) {
    return inner.Empty() || (inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
                             inner.right <= outer.right);
}

// A layer's rectangle grown by what its effects may add: a shadow moved by
// the largest distance and blurred, glowing or stroked by the largest size
// (sizes and distances are clamped after the style's scale).
varnock::render::Rect Grown(const varnock::render::Rect& rect, const varnock::PsdLayer& record) {
    if (!record.effects.AnyEnabled() || rect.Empty()) return rect;
    const int64_t reach = static_cast<int64_t>(varnock::render::kMaxEffectDistance + 4 * varnock::render::kMaxEffectSize);
    const auto at = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return varnock::render::Rect{at(int64_t{rect.top} - reach), at(int64_t{rect.left} - reach),
                                 at(int64_t{rect.bottom} + reach), at(int64_t{rect.right} + reach)};
}

void RenderAndCheck(const uint8_t* data, size_t size) {
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    std::optional<varnock::fuzz::MemoryFile> file;
    std::optional<varnock::fuzz::PipeFile> pipe;
    if ((last & 0x10) == 0) {
        file.emplace(data, size);
    } else {
        pipe.emplace(data, size);
    }
    std::FILE* input = file ? file->get() : pipe->get();
    if (input == nullptr) return;
    const uint8_t choice = static_cast<uint8_t>(last & 0x0F);
    varnock::render::RenderRequest request;
    request.layersAlone = choice == 0 || (choice & 0x01) != 0;
    request.groupsAlone = choice == 0 || (choice & 0x02) != 0;
    request.composite = choice == 0 || (choice & 0x04) != 0;
    const bool readMerged = choice == 0 || (choice & 0x08) != 0;

    varnock::PsdDocument document;
    document.full = true;
    document.readMasks = request.Any();
    document.readPatterns = request.Any();
    document.maxLayerPixels = varnock::fuzz::LayerPixelBudget(size, kRenderTotalPixels, kRenderLayerPixels);
    varnock::BigEndianReader in(input);
    if (!document.ReadUntilChannelData(in)) return;
    if (document.mergedImageOnly || !request.Any()) {
        varnock::PsdLayer merged;
        if (readMerged && !document.mergedImageOnly) document.ReadMergedImage(in, merged);
        return;
    }
    const varnock::render::Rect canvas{0, 0, static_cast<int32_t>(std::min<uint32_t>(document.height, INT32_MAX)),
                                       static_cast<int32_t>(std::min<uint32_t>(document.width, INT32_MAX))};
    // Bit 5: as the document's first layer comp shows the layers.
    if ((last & 0x20) != 0 && !document.layerComps.empty()) {
        request.placements = varnock::render::CompPlacements(document, document.layerComps.front());
    }
    varnock::render::DocumentRenderer renderer(document, request);
    const bool canvasFits = varnock::PixelCountWithin(canvas.Width(), canvas.Height(), document.maxLayerPixels) > 0;
    FUZZ_CHECK(renderer.HasComposite() == (request.composite && canvasFits));
    bool reachable = !in.AtEnd();
    for (int32_t index = 0; index < document.layerCount; ++index) {
        varnock::PsdLayer& record = document.layers[index];
        // The renderer reads the channels as stored, as the walk has it do.
        if (reachable) reachable = document.ReadLayerChannelData(in, index, false, renderer.Needs(index));
        const bool group = document.tree.Role(index) == varnock::TreeRole::kGroup;
        varnock::render::Rect own = varnock::render::RecordRect(record);
        if (size_t(index) < request.placements.size()) {
            const varnock::render::LayerPlacement& placement = request.placements[size_t(index)];
            own = varnock::render::Moved(own, placement.offsetX, placement.offsetY);
        }
        std::optional<varnock::render::RenderedImage> image = renderer.Take(index, record).image;
        if (!image) continue;
        CheckImage(*image);
        // A layer's rendering covers its own rectangle (a fill the
        // document's), either grown by the farthest its effects reach; only a
        // group's record, under -groups, has one.
        FUZZ_CHECK(group ? request.groupsAlone : request.layersAlone);
        if (!group) FUZZ_CHECK(Within(image->rect, Grown(own, record)) || Within(image->rect, Grown(canvas, record)));
    }
    std::optional<varnock::render::RenderedImage> composite = renderer.Composite();
    FUZZ_CHECK(composite.has_value() == (request.composite && canvasFits));
    if (composite) {
        CheckImage(*composite);
        FUZZ_CHECK(composite->rect.top == 0 && composite->rect.left == 0);
        FUZZ_CHECK(composite->rect.Width() == canvas.Width() && composite->rect.Height() == canvas.Height());
    }
    if (readMerged) {
        varnock::PsdLayer merged;
        if (document.ReadMergedImage(in, merged) && merged.pixels) {
            FUZZ_CHECK(static_cast<int64_t>(merged.pixels.size()) == merged.Width() * merged.Height());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RenderAndCheck(data, size);
    return 0;
}
