#pragma once
// Action descriptors, the generic structure of many additional-information
// blocks (a solid colour fill's colour, among others): a class, then keyed
// items, each an OSType and a value, objects and lists nesting. Read from
// bytes in memory into a small tree, bounded in depth and in nodes, with no
// count trusted beyond the bytes that are there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

    // Typed reads: a damaged or hostile file may type any item as anything,
    // and a value of another type gives `fallback`.
    // A number however it is typed (doub, UntF, long, comp); `fallback` as
    // well for what is not finite.
    double NumberOr(double fallback) const;
    bool BoolOr(bool fallback) const;
    bool IsObject() const { return type == "Objc" || type == "GlbO"; }
    bool IsList() const { return type == "VlLs"; }
};

struct DescriptorItem {
    std::string key;
    DescriptorValue value;
};

// Items of `object` by key, read as DescriptorValue's typed reads; a
// missing item gives `fallback`.
double NumberItem(const DescriptorValue& object, const std::string& key, double fallback);
bool BoolItem(const DescriptorValue& object, const std::string& key, bool fallback);
// An enumerated item's value ("Mltp"), a view into `object`; empty for a
// missing item or another type.
std::string_view EnumItem(const DescriptorValue& object, const std::string& key);
// A TEXT item as UTF-8; empty for a missing item or another type.
std::string TextItem(const DescriptorValue& object, const std::string& key);
// An item that is an object, or a list; null for a missing item or another
// type.
const DescriptorValue* ObjectItem(const DescriptorValue& object, const std::string& key);
const DescriptorValue* ListItem(const DescriptorValue& object, const std::string& key);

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

// The shape of many blocks: a 4-byte version (not checked), then a
// descriptor. False where the block is shorter than the version or
// ReadDescriptor fails; `out` then holds what was read.
bool ReadVersionedDescriptor(const uint8_t* data, size_t size, DescriptorValue& out);

}  // namespace varnock
