// libFuzzer target: the input read through a stream that cannot seek and
// whose size is unknown until its end (PipeFile, as from `cat f | varnock
// /dev/stdin`), compared with the same bytes read as a file (fmemopen).
//
// Nothing the file claims can be clamped to a size the reader does not know,
// so here every buffer must grow with the bytes that arrive; a claimed length
// that sizes one shows as an allocation over the fuzzer's -rss_limit_mb (or
// -malloc_limit_mb). An input that fits in the reader's buffer is read
// exactly as from a file: the same records, names, buffers and pixels. A
// larger one may differ where a move back would reach bytes the pipe no
// longer holds, so for it only the absence of faults is checked.
//
// Both reading modes, the fixed rules and -full, with the pixel budget of
// fuzz_load.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "psd/PsdDocument.h"

namespace {

void Load(varnock::PsdDocument& document, std::FILE* stream, size_t size, bool full) {
    document.full = full;
    document.maxLayerPixels = varnock::fuzz::LayerPixelBudget(size, varnock::fuzz::kLoadTotalPixels,
                                                                 varnock::fuzz::kLoadLayerPixels);
    static_cast<void>(document.Load(stream));  // `loaded` tells
}

void SameLayer(const varnock::PsdLayer& a, const varnock::PsdLayer& b) {
    FUZZ_CHECK(a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right);
    FUZZ_CHECK(a.channelCount == b.channelCount && a.hidden == b.hidden && a.opacity == b.opacity);
    FUZZ_CHECK(std::memcmp(a.name, b.name, sizeof a.name) == 0);
    FUZZ_CHECK(a.unicodeName == b.unicodeName && a.sectionType == b.sectionType);
    FUZZ_CHECK(static_cast<bool>(a.pixels) == static_cast<bool>(b.pixels));
    if (!a.pixels) return;
    FUZZ_CHECK(a.pixels.size() == b.pixels.size());
    FUZZ_CHECK(a.pixels.size() == 0 ||
               std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(uint32_t)) == 0);
}

void CompareWithFile(const uint8_t* data, size_t size, bool full) {
    varnock::fuzz::PipeFile pipe(data, size);
    if (pipe.get() == nullptr) return;
    varnock::PsdDocument piped;
    Load(piped, pipe.get(), size, full);
    if (size > varnock::BigEndianReader::kBufferSize) return;

    varnock::fuzz::MemoryFile file(data, size);
    if (file.get() == nullptr) return;
    varnock::PsdDocument document;
    Load(document, file.get(), size, full);
    FUZZ_CHECK(piped.loaded == document.loaded);
    FUZZ_CHECK(piped.layerCount == document.layerCount);
    FUZZ_CHECK(piped.mergedImageOnly == document.mergedImageOnly);
    for (int32_t i = 0; i < document.layerCount; ++i) SameLayer(*piped.GetLayer(i), *document.GetLayer(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CompareWithFile(data, size, false);
    CompareWithFile(data, size, true);
    return 0;
}
