#pragma once
// Action descriptors, the generic structure of many additional-information
// blocks (a solid colour fill's colour, among others): a class, then keyed
// items, each an OSType and a value, objects and lists nesting. Read from
// bytes in memory into a small tree, bounded in depth and in nodes, with no
// count trusted beyond the bytes that are there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnock {

// Appends the code point `c` to `out` as UTF-8 (Unicode names and
// descriptor strings are UTF-16 in the file).
void AppendUtf8(char32_t c, std::string& out);

struct DescriptorItem;

// One value. `type` is its OSType ("Objc", "doub", ...). Objects (Objc,
// GlbO) have `classId` and keyed `items`; lists (VlLs) unkeyed `items`.
// `number` holds doub and UntF (with the unit in `text`); `integer` long and
// comp; `boolean` bool; `text` TEXT as UTF-8, an enum's value (its type in
// `classId`) and a class's id; `raw` the bytes of tdta and the other
// length-prefixed types.
struct DescriptorValue {
    std::string type;
    std::string classId;
    std::vector<DescriptorItem> items;
    double number = 0;
    int64_t integer = 0;
    bool boolean = false;
    std::string text;
    std::vector<uint8_t> raw;

    // The first item of an object with this key, or null.
    const DescriptorValue* Find(const std::string& key) const;
};

struct DescriptorItem {
    std::string key;
    DescriptorValue value;
};

struct DescriptorLimits {
    int maxDepth = 32;
    size_t maxNodes = size_t{1} << 20;
};

// Reads a descriptor (a Unicode name, a class id, the items) from `size`
// bytes into `out`, an object. False where the bytes end early, a type is
// unknown or a limit is reached; `out` then holds what was read before.
// `used`, when given, receives the bytes the descriptor took.
bool ReadDescriptor(const uint8_t* data, size_t size, DescriptorValue& out, const DescriptorLimits& limits = {},
                    size_t* used = nullptr);

}  // namespace varnock
