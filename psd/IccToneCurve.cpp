#include "psd/IccToneCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnock {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTagEntrySize = 12;

// A profile's bytes, read big-endian; a read past the end gives 0 and
// marks the reading short.
class ProfileBytes {
public:
    ProfileBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t U32(size_t at) {
        if (at > size_ || size_ - at < 4) return Short();
        return uint32_t{data_[at]} << 24 | uint32_t{data_[at + 1]} << 16 | uint32_t{data_[at + 2]} << 8 |
               data_[at + 3];
    }
    uint16_t U16(size_t at) {
        if (at > size_ || size_ - at < 2) return uint16_t(Short());
        return uint16_t(data_[at] << 8 | data_[at + 1]);
    }
    // An s15Fixed16Number.
    double Fixed(size_t at) { return double(int32_t(U32(at))) / 65536.0; }
    bool Signature(size_t at, const char (&sig)[5]) {
        return at <= size_ && size_ - at >= 4 && std::memcmp(data_ + at, sig, 4) == 0;
    }
    bool shortened() const { return short_; }

private:
    uint32_t Short() {
        short_ = true;
        return 0;
    }
    const uint8_t* data_;
    size_t size_;
    bool short_ = false;
};

// The offset of the tag `sig` in the tag table, or 0 for none.
size_t FindTag(ProfileBytes& bytes, const char (&sig)[5]) {
    const uint32_t count = bytes.U32(kHeaderSize);
    for (uint32_t i = 0; i < count && !bytes.shortened(); ++i) {
        const size_t entry = kHeaderSize + 4 + size_t{i} * kTagEntrySize;
        if (bytes.Signature(entry, sig)) return bytes.U32(entry + 4);
    }
    return 0;
}

// A `curv`: no entries is the identity, one a gamma (u8Fixed8), more a
// table over device values 0..1, read between its entries linearly.
std::vector<float> CurveType(ProfileBytes& bytes, size_t at) {
    const uint32_t entries = bytes.U32(at + 8);
    std::vector<float> curve(kToneCurveSteps + 1);
    if (entries <= 1) {
        const double gamma = entries == 0 ? 1.0 : bytes.U16(at + 12) / 256.0;
        for (size_t i = 0; i <= kToneCurveSteps; ++i) curve[i] = float(std::pow(double(i) / kToneCurveSteps, gamma));
        return curve;
    }
    if (entries > (1u << 16)) return {};
    std::vector<float> table(entries);
    for (uint32_t i = 0; i < entries; ++i) table[i] = bytes.U16(at + 12 + size_t{i} * 2) / 65535.0f;
    for (size_t i = 0; i <= kToneCurveSteps; ++i) {
        const double x = double(i) / kToneCurveSteps * (entries - 1);
        const size_t k = std::min<size_t>(size_t(x), entries - 2);
        curve[i] = float(table[k] + (x - double(k)) * (table[k + 1] - table[k]));
    }
    return curve;
}

// A `para`: one of the five parametric functions of the ICC format, of
// gamma g and the parameters a..f that its type takes.
std::vector<float> ParametricType(ProfileBytes& bytes, size_t at) {
    static constexpr int kParameters[] = {1, 3, 4, 5, 7};
    const uint16_t type = bytes.U16(at + 8);
    if (type > 4) return {};
    double p[7] = {1, 1, 0, 0, 0, 0, 0};  // g a b c d e f
    for (int i = 0; i < kParameters[type]; ++i) p[i] = bytes.Fixed(at + 12 + size_t(i) * 4);
    const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    const auto power = [g](double v) { return v > 0 ? std::pow(v, g) : 0.0; };
    std::vector<float> curve(kToneCurveSteps + 1);
    for (size_t i = 0; i <= kToneCurveSteps; ++i) {
        const double x = double(i) / kToneCurveSteps;
        double y = 0;
        switch (type) {
            case 0: y = power(x); break;
            case 1: y = a * x + b >= 0 ? power(a * x + b) : 0; break;
            case 2: y = (a * x + b >= 0 ? power(a * x + b) : 0) + c; break;
            case 3: y = x >= d ? power(a * x + b) : c * x; break;
            default: y = x >= d ? power(a * x + b) + e : c * x + f; break;
        }
        curve[i] = float(std::clamp(y, 0.0, 1.0));
    }
    return curve;
}

}  // namespace

std::vector<float> GreyToneCurve(const uint8_t* profile, size_t size) {
    ProfileBytes bytes(profile, size);
    if (size < kHeaderSize + 4 || !bytes.Signature(16, "GRAY")) return {};
    const size_t at = FindTag(bytes, "kTRC");
    if (at == 0) return {};
    std::vector<float> curve = bytes.Signature(at, "curv")   ? CurveType(bytes, at)
                               : bytes.Signature(at, "para") ? ParametricType(bytes, at)
                                                             : std::vector<float>{};
    // A curve that does not climb from black to white, or that the
    // profile cut short, is no tone curve to work in.
    if (bytes.shortened() || curve.empty() || !std::is_sorted(curve.begin(), curve.end()) ||
        !(curve.back() > curve.front())) {
        return {};
    }
    return curve;
}

}  // namespace varnock
