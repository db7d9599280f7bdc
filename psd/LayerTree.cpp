#include "psd/LayerTree.h"

#include "psd/PsdDocument.h"

namespace varnock {

namespace {

// What a record is before the halves are matched.
TreeRole Unmatched(uint32_t sectionType) {
    if (sectionType == 1 || sectionType == 2) return TreeRole::kGroupWithoutEnd;
    if (sectionType == 3) return TreeRole::kEndWithoutGroup;
    return TreeRole::kLayer;
}

std::vector<uint32_t> SectionTypes(const PsdLayer* records, int32_t count) {
    std::vector<uint32_t> types;
    types.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t index = 0; index < count; ++index) types.push_back(records[index].sectionType);
    return types;
}

}  // namespace

LayerTree::LayerTree(const std::vector<uint32_t>& sectionTypes) {
    role_.reserve(sectionTypes.size());
    for (const uint32_t type : sectionTypes) role_.push_back(Unmatched(type));
    MatchHalves();
    FindEnclosingGroups();
    LinkChildren();
}

LayerTree::LayerTree(const PsdLayer* records, int32_t count) : LayerTree(SectionTypes(records, count)) {}

// Bottom up: a divider opens a group, and a group record closes the
// innermost one open. A group record with none open closes nothing.
void LayerTree::MatchHalves() {
    partner_.assign(role_.size(), kNone);
    std::vector<int32_t> open;
    for (int32_t index = 0; index < Size(); ++index) {
        if (Role(index) == TreeRole::kEndWithoutGroup) {
            open.push_back(index);
        } else if (Role(index) == TreeRole::kGroupWithoutEnd && !open.empty()) {
            const int32_t divider = open.back();
            open.pop_back();
            partner_[static_cast<size_t>(divider)] = index;
            partner_[static_cast<size_t>(index)] = divider;
            role_[static_cast<size_t>(divider)] = TreeRole::kGroupEnd;
            role_[static_cast<size_t>(index)] = TreeRole::kGroup;
        }
    }
}

// Top down: a group record opens a group and a divider closes the innermost
// one open. A divider or a group record gets the groups around its own.
void LayerTree::FindEnclosingGroups() {
    enclosing_.assign(role_.size(), kNone);
    depth_.assign(role_.size(), 0);
    std::vector<int32_t> open;
    for (int32_t index = Size() - 1; index >= 0; --index) {
        const TreeRole role = Role(index);
        if ((role == TreeRole::kGroupEnd || role == TreeRole::kEndWithoutGroup) && !open.empty()) open.pop_back();
        if (!open.empty()) {
            enclosing_[static_cast<size_t>(index)] = open.back();
            depth_[static_cast<size_t>(index)] = static_cast<int32_t>(open.size());
        }
        if (IsGroupRecord(index)) open.push_back(index);
    }
}

// Each record goes to the front of its parent's list, from the top down, so
// that the lists run bottom first.
void LayerTree::LinkChildren() {
    firstChild_.assign(role_.size(), kNone);
    nextSibling_.assign(role_.size(), kNone);
    for (int32_t index = Size() - 1; index >= 0; --index) {
        if (Role(index) == TreeRole::kGroupEnd) continue;
        const int32_t parent = Parent(index);
        int32_t& first = parent == kNone ? firstTopLevel_ : firstChild_[static_cast<size_t>(parent)];
        nextSibling_[static_cast<size_t>(index)] = first;
        first = index;
    }
}

std::vector<int32_t> LayerTree::Children(int32_t group) const {
    std::vector<int32_t> children;
    if (group != kNone && Role(group) != TreeRole::kGroup) return children;
    int32_t child = group == kNone ? firstTopLevel_ : firstChild_[static_cast<size_t>(group)];
    for (; child != kNone; child = nextSibling_[static_cast<size_t>(child)]) children.push_back(child);
    return children;
}

}  // namespace varnock
