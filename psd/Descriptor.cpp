#include "psd/Descriptor.h"

#include <cmath>

#include "psd/ByteCursor.h"

namespace varnock {

namespace {

class DescriptorParser {
public:
    DescriptorParser(const uint8_t* data, size_t size, const DescriptorLimits& limits)
        : in_(data, size), limits_(limits) {}

    bool Object(DescriptorValue& out, int depth) {
        out.type = "Objc";
        std::string ignoredName;
        if (!UnicodeString(ignoredName) || !Id(out.classId)) return false;
        uint32_t count = 0;
        if (!U32(count)) return false;
        // Every item takes at least a key length, an OSType and a byte.
        for (uint32_t i = 0; i < count; ++i) {
            if (!in_.Has(9) || !Node()) return false;
            DescriptorItem item;
            if (!Id(item.key)) return false;
            out.items.push_back(std::move(item));
            if (!Value(out.items.back().value, depth)) return false;
        }
        return true;
    }

    size_t Used() const { return in_.Position(); }

private:
    // Counts items and list entries over the whole parse, not per level; the outermost object is
    // not counted. Exactly maxNodes pass and the next one fails.
    bool Node() { return ++nodes_ <= limits_.maxNodes; }

    // Each read gives its value and whether the bytes held it; the first
    // that fails ends the parse.
    bool U8(uint8_t& v) {
        v = in_.U8();
        return in_.Ok();
    }
    bool U32(uint32_t& v) {
        v = in_.U32();
        return in_.Ok();
    }
    bool U64(uint64_t& v) {
        v = in_.U64();
        return in_.Ok();
    }
    bool Double(double& v) {
        v = in_.F64();
        return in_.Ok();
    }
    bool Text(std::string& out, size_t n) {
        if (!in_.Has(n)) return false;
        out.assign(reinterpret_cast<const char*>(in_.Here()), n);
        in_.Skip(n);
        return true;
    }
    // A class or key id: a length, then that many bytes; 0 means 4.
    bool Id(std::string& out) {
        uint32_t length = 0;
        if (!U32(length)) return false;
        return Text(out, length == 0 ? 4 : length);
    }
    // A count of UTF-16 units, then the units; kept as UTF-8 without the
    // trailing zero unit writers add. Surrogate pairs are joined.
    bool UnicodeString(std::string& out) {
        uint32_t units = 0;
        if (!U32(units) || in_.Left() / 2 < units) return false;
        out.clear();
        for (uint32_t i = 0; i < units; ++i) {
            char32_t c = in_.U16();
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && in_.Has(2)) {
                // A look at the next unit, read only where it pairs.
                const char32_t low = static_cast<char32_t>(in_.Here()[0] << 8 | in_.Here()[1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    in_.Skip(2);
                    ++i;
                }
            }
            if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
            if (c == 0) continue;
            AppendUtf8(c, out);
        }
        return true;
    }
    bool LengthPrefixed(std::vector<uint8_t>& out) {
        uint32_t length = 0;
        if (!U32(length) || !in_.Has(length)) return false;
        out.assign(in_.Here(), in_.Here() + length);
        in_.Skip(length);
        return true;
    }

    // An OSType, then the value of that type. `depth` counts the objects and
    // lists around it.
    bool Value(DescriptorValue& out, int depth) {
        if (!Text(out.type, 4)) return false;
        const std::string& t = out.type;
        if (t == "Objc" || t == "GlbO") {
            if (depth + 1 > limits_.maxDepth) return false;
            const std::string type = t;
            const bool ok = Object(out, depth + 1);
            out.type = type;
            return ok;
        }
        if (t == "VlLs") {
            if (depth + 1 > limits_.maxDepth) return false;
            uint32_t count = 0;
            if (!U32(count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                // Every entry takes at least an OSType and a byte.
                if (!in_.Has(5) || !Node()) return false;
                out.items.emplace_back();
                if (!Value(out.items.back().value, depth + 1)) return false;
            }
            return true;
        }
        if (t == "doub") return Double(out.number);
        if (t == "UntF") return Text(out.text, 4) && Double(out.number);
        if (t == "long") {
            uint32_t v = 0;
            if (!U32(v)) return false;
            out.integer = static_cast<int32_t>(v);
            return true;
        }
        if (t == "comp") {
            uint64_t v = 0;
            if (!U64(v)) return false;
            out.integer = static_cast<int64_t>(v);
            return true;
        }
        if (t == "bool") {
            uint8_t b = 0;
            if (!U8(b)) return false;
            out.boolean = b != 0;
            return true;
        }
        if (t == "enum") return Id(out.classId) && Id(out.text);
        if (t == "TEXT") return UnicodeString(out.text);
        if (t == "type" || t == "GlbC") {
            std::string ignoredName;
            return UnicodeString(ignoredName) && Id(out.text);
        }
        if (t == "tdta" || t == "alis" || t == "Pth ") return LengthPrefixed(out.raw);
        return false;  // references (obj ) and types not read here
    }

    ByteCursor in_;
    size_t nodes_ = 0;
    DescriptorLimits limits_;
};

}  // namespace

// The lead byte carries the top bits and each following byte six more. U+20AC takes the three-byte
// branch and gives E2 82 AC.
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

const DescriptorValue* DescriptorValue::Find(const std::string& key) const {
    // A linear search, so with duplicate keys the first wins. The pointer refers into items and
    // ends its life when that vector changes or the tree is destroyed.
    for (const DescriptorItem& item : items) {
        if (item.key == key) return &item.value;
    }
    return nullptr;
}

double DescriptorValue::NumberOr(double fallback) const {
    // Starting from the fallback lets other types fall through both tests unchanged. A comp beyond
    // 2^53 may lose its low digits in the conversion to double.
    double v = fallback;
    if (type == "doub" || type == "UntF") v = number;
    if (type == "long" || type == "comp") v = static_cast<double>(integer);
    return std::isfinite(v) ? v : fallback;
}

bool DescriptorValue::BoolOr(bool fallback) const { return type == "bool" ? boolean : fallback; }

double NumberItem(const DescriptorValue& object, const std::string& key, double fallback) {
    const DescriptorValue* value = object.Find(key);
    return value != nullptr ? value->NumberOr(fallback) : fallback;
}

bool BoolItem(const DescriptorValue& object, const std::string& key, bool fallback) {
    const DescriptorValue* value = object.Find(key);
    return value != nullptr ? value->BoolOr(fallback) : fallback;
}

std::string_view EnumItem(const DescriptorValue& object, const std::string& key) {
    const DescriptorValue* value = object.Find(key);
    // The view borrows the text held in the tree, so it must not outlive object.
    return value != nullptr && value->type == "enum" ? std::string_view(value->text) : std::string_view();
}

std::string TextItem(const DescriptorValue& object, const std::string& key) {
    const DescriptorValue* value = object.Find(key);
    return value != nullptr && value->type == "TEXT" ? value->text : std::string();
}

const DescriptorValue* ObjectItem(const DescriptorValue& object, const std::string& key) {
    const DescriptorValue* value = object.Find(key);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

const DescriptorValue* ListItem(const DescriptorValue& object, const std::string& key) {
    const DescriptorValue* value = object.Find(key);
    return value != nullptr && value->IsList() ? value : nullptr;
}

bool ReadDescriptor(const uint8_t* data, size_t size, DescriptorValue& out, const DescriptorLimits& limits,
                    size_t* used) {
    out = DescriptorValue();
    DescriptorParser parser(data, size, limits);
    const bool ok = parser.Object(out, 0);
    // Set on failure too, where it tells how far reading got.
    if (used != nullptr) *used = parser.Used();
    return ok;
}

bool ReadVersionedDescriptor(const uint8_t* data, size_t size, DescriptorValue& out) {
    // Cleared here as well, because the short-block return comes before ReadDescriptor would do
    // it.
    out = DescriptorValue();
    if (size < 4) return false;
    return ReadDescriptor(data + 4, size - 4, out);
}

}  // namespace varnock
