// The floor: the least work that splitting a PSD into per-layer files needs,
// written with no varnock code, to measure varnock against.
//
// Load: one streaming pass over the file through a 1 MiB read buffer, each
// channel decoded (raw or PackBits) straight into an RGBA buffer per layer.
// A channel of any other compression (photozip's ZIP) is passed over by the
// length its record gives and left 0, as varnock without -full leaves it: the
// floor's files and times for such a file are not a floor.
// Write: every layer, in order, as a PNG through the same libpng calls with
// the same defaults as varnock's writer (rows straight from the buffer), or
// as a 32-bit TGA, bottom row first, with one fwrite per row.
//
// It trusts its input: it is meant for the benchmark workloads only (every
// layer 4 channels: alpha, red, green, blue).
//
// Usage: floor [-tga] input.psd outdir
// Prints on stderr: load and write seconds, layer count, bytes of buffers.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A forward-only big-endian stream over a 1 MiB buffer.
class Stream {
public:
    explicit Stream(std::FILE* f) : file_(f), buffer_(kSize) {}
    // Makes at least `n` bytes readable (fewer only at the end of the file).
    const uint8_t* Need(size_t n) {
        if (end_ - pos_ < n) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
            end_ += std::fread(buffer_.data() + end_, 1, kSize - end_, file_);
        }
        return buffer_.data() + pos_;
    }
    void Take(size_t n) { pos_ += n; }
    uint32_t U8() { const uint8_t* p = Need(1); Take(1); return p[0]; }
    uint32_t U16() { const uint8_t* p = Need(2); Take(2); return uint32_t{p[0]} << 8 | p[1]; }
    uint32_t U32() { const uint8_t* p = Need(4); Take(4); return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
    void Skip(uint64_t n) {
        while (n > 0) {
            const size_t chunk = n < kSize ? static_cast<size_t>(n) : kSize;
            Need(chunk);
            Take(chunk);
            n -= chunk;
        }
    }
    static constexpr size_t kSize = size_t{1} << 20;

private:
    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
};

struct Layer {
    int32_t top, left, bottom, right;
    uint32_t channels;
    std::vector<uint32_t> lengths;  // of each channel's data, the compression field included
    uint8_t* rgba;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Channel order in the file (alpha, red, green, blue) to bytes of RGBA.
constexpr int kByteOfChannel[4] = {3, 0, 1, 2};

void DecodeRaw(Stream& in, uint8_t* out, size_t samples) {
    while (samples > 0) {
        const size_t n = samples < Stream::kSize ? samples : Stream::kSize;
        const uint8_t* p = in.Need(n);
        for (size_t i = 0; i < n; ++i) out[i * 4] = p[i];
        in.Take(n);
        out += n * 4;
        samples -= n;
    }
}

void DecodeRle(Stream& in, uint8_t* out, int width, int height, std::vector<uint16_t>& counts) {
    counts.resize(static_cast<size_t>(height));
    for (uint16_t& c : counts) c = static_cast<uint16_t>(in.U16());
    for (int y = 0; y < height; ++y) {
        const size_t count = counts[static_cast<size_t>(y)];
        const uint8_t* p = in.Need(count);
        const uint8_t* end = p + count;
        uint8_t* o = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        while (p < end) {
            const unsigned h = *p++;
            if (h < 128) {
                for (unsigned i = 0; i <= h; ++i) o[i * 4] = p[i];
                p += h + 1;
                o += (h + 1) * 4;
            } else if (h > 128) {
                const uint8_t v = *p++;
                for (unsigned i = 0; i < 257 - h; ++i) o[i * 4] = v;
                o += (257 - h) * 4;
            }
        }
        in.Take(count);
    }
}

std::vector<Layer> Load(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    Stream in(f);
    in.Skip(26);              // header
    in.Skip(in.U32());        // colour mode data
    in.Skip(in.U32());        // image resources
    in.U32();                 // layer and mask section length
    in.U32();                 // layer info length
    const int16_t stored = static_cast<int16_t>(in.U16());
    std::vector<Layer> layers(static_cast<size_t>(stored < 0 ? -stored : stored));
    for (Layer& l : layers) {
        l.top = static_cast<int32_t>(in.U32());
        l.left = static_cast<int32_t>(in.U32());
        l.bottom = static_cast<int32_t>(in.U32());
        l.right = static_cast<int32_t>(in.U32());
        l.channels = in.U16();
        l.lengths.resize(l.channels);
        for (uint32_t c = 0; c < l.channels; ++c) {
            in.U16();  // id: alpha, red, green, blue in that order
            l.lengths[c] = in.U32();
        }
        in.Skip(12);                   // signature, key, opacity..filler
        in.Skip(in.U32());             // extra data: mask, ranges, name
    }
    std::vector<uint16_t> counts;
    for (Layer& l : layers) {
        const size_t pixels = static_cast<size_t>(l.Width()) * static_cast<size_t>(l.Height());
        l.rgba = static_cast<uint8_t*>(std::malloc(pixels * 4 + 1));
        for (uint32_t c = 0; c < l.channels; ++c) {
            uint8_t* out = l.rgba + kByteOfChannel[c];
            const uint32_t compression = in.U16();
            if (compression == 0) {
                DecodeRaw(in, out, pixels);
            } else if (compression == 1) {
                DecodeRle(in, out, l.Width(), l.Height(), counts);
            } else {
                in.Skip(l.lengths[c] - 2);
                for (size_t i = 0; i < pixels; ++i) out[i * 4] = 0;
            }
        }
    }
    std::fclose(f);
    return layers;
}

void OnError(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng ERROR: %s\n", message);
    std::exit(1);
}

void OnWarning(png_structp, png_const_charp message) { std::fprintf(stderr, "libpng warning: %s\n", message); }

// The same calls, in the same order, with the same defaults as WritePng.
void WritePng(const char* path, const Layer& l) {
    std::FILE* f = std::fopen(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.Width()), static_cast<png_uint_32>(l.Height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(l.Width()) * 4;
    for (int y = 0; y < l.Height(); ++y) png_write_row(png, l.rgba + static_cast<size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Header, then the rows bottom first, blue-green-red-alpha, one fwrite each.
void WriteTga(const char* path, const Layer& l, std::vector<uint8_t>& row) {
    std::FILE* f = std::fopen(path, "wb");
    const int w = l.Width(), h = l.Height();
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 32, 8};
    std::fwrite(header, 1, sizeof header, f);
    const size_t stride = static_cast<size_t>(w) * 4;
    row.resize(stride);
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* src = l.rgba + static_cast<size_t>(y) * stride;
        for (size_t i = 0; i < stride; i += 4) {
            row[i] = src[i + 2];
            row[i + 1] = src[i + 1];
            row[i + 2] = src[i];
            row[i + 3] = src[i + 3];
        }
        std::fwrite(row.data(), 1, stride, f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    const bool tga = argc > 1 && std::strcmp(argv[1], "-tga") == 0;
    if (tga) ++arg;
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: %s [-tga] input.psd outdir\n", argv[0]);
        return 2;
    }
    const double t0 = Now();
    std::vector<Layer> layers = Load(argv[arg]);
    const double t1 = Now();
    std::vector<uint8_t> row;
    uint64_t bufferBytes = 0;
    char path[4096];
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        bufferBytes += static_cast<uint64_t>(l.Width()) * static_cast<uint64_t>(l.Height()) * 4;
        std::snprintf(path, sizeof path, "%s/%zu.%s", argv[arg + 1], i, tga ? "tga" : "png");
        if (tga) {
            WriteTga(path, l, row);
        } else {
            WritePng(path, l);
        }
    }
    const double t2 = Now();
    std::fprintf(stderr, "floor load %.3f write %.3f layers %zu buffers %llu\n", t1 - t0, t2 - t1, layers.size(),
                 static_cast<unsigned long long>(bufferBytes));
    for (Layer& l : layers) std::free(l.rgba);
    return 0;
}
