#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnock {

struct PsdLayer;

// A record's place among the groups. The records run from the bottom of the
// stack to the top, and a group is two of them around its contents: its
// divider (section type 3, the group's end) below, its group record (type 1
// or 2, with the group's name, mode and mask) above. Read bottom up, a
// divider opens a group and the next group record closes it.
enum class TreeRole : uint8_t {
    kLayer,             // no section type, 0, or one the format does not define
    kGroup,             // a group record that closes a divider below it
    kGroupEnd,          // a divider that a group record above it closes
    kGroupWithoutEnd,   // a group record with no divider left to close
    kEndWithoutGroup,   // a divider that no group record closes
};

// The groups of a document, worked out once from the records' section
// types. A group record or a divider without its other half is no group:
// the renderer draws nothing for it, and the records around it as if it
// were not there. Only one view differs: read from the top down, as the
// manifest's groups and -visible read them, a group record without an end
// stays open to the bottom of the stack, so that it holds every record below
// it. No whole group is around such a record, so the whole groups below it
// lie inside it entirely; the dividers without a group all lie above it,
// outside everything.
class LayerTree {
public:
    static constexpr int32_t kNone = -1;

    LayerTree() = default;
    // From each record's section type, bottom first.
    explicit LayerTree(const std::vector<uint32_t>& sectionTypes);
    LayerTree(const PsdLayer* records, int32_t count);

    int32_t Size() const { return static_cast<int32_t>(role_.size()); }
    TreeRole Role(int32_t index) const { return role_[static_cast<size_t>(index)]; }
    // A group record, with its end or without.
    bool IsGroupRecord(int32_t index) const {
        return Role(index) == TreeRole::kGroup || Role(index) == TreeRole::kGroupWithoutEnd;
    }

    // The other half of a whole group: a group record's divider, a divider's
    // group record; kNone for any other record.
    int32_t Divider(int32_t group) const { return Role(group) == TreeRole::kGroup ? partner(group) : kNone; }
    int32_t GroupOf(int32_t divider) const { return Role(divider) == TreeRole::kGroupEnd ? partner(divider) : kNone; }

    // The record of the innermost whole group around the record, or kNone at
    // the top level. A group's record and its divider sit in the group
    // around the group. The top-down view differs only by the group records
    // without an end, which are outermost there.
    int32_t Parent(int32_t index) const {
        const int32_t enclosing = EnclosingGroup(index);
        return enclosing != kNone && Role(enclosing) == TreeRole::kGroup ? enclosing : kNone;
    }
    // What a whole group (kNone: the top level) holds, bottom first: its
    // layers, the records of the groups inside it, and any records without
    // their other half. A group's divider is not among them but its group's.
    std::vector<int32_t> Children(int32_t group) const;

    // Read from the top down: the innermost group record around the record,
    // a group record without an end counted as one that holds every record
    // below it; kNone at the top level.
    int32_t EnclosingGroup(int32_t index) const { return enclosing_[static_cast<size_t>(index)]; }
    // How many groups so counted are around the record.
    int32_t EnclosingDepth(int32_t index) const { return depth_[static_cast<size_t>(index)]; }

private:
    int32_t partner(int32_t index) const { return partner_[static_cast<size_t>(index)]; }
    void MatchHalves();
    void FindEnclosingGroups();
    void LinkChildren();

    std::vector<TreeRole> role_;
    std::vector<int32_t> partner_;    // a whole group's other half
    std::vector<int32_t> enclosing_;  // read from the top down
    std::vector<int32_t> depth_;
    // Each whole group's children (and the top level's), as a list linked
    // through the records: no recursion and no allocation per group.
    std::vector<int32_t> firstChild_;
    std::vector<int32_t> nextSibling_;
    int32_t firstTopLevel_ = kNone;
};

}  // namespace varnock
