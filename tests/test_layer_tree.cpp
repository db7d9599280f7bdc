// The layer tree: which records make groups, what each group holds, and the
// top-down view in which a group record without an end holds every record
// below it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/LayerTree.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

constexpr int32_t kNone = LayerTree::kNone;

// Records bottom first, one letter each: L a layer (section type 0), D a
// divider (3), G a group record (1), C a closed folder's record (2), X a
// section type the format does not define.
std::vector<uint32_t> SectionTypes(const std::string& records) {
    std::vector<uint32_t> types;
    for (const char record : records) {
        types.push_back(record == 'D' ? 3 : record == 'G' ? 1 : record == 'C' ? 2 : record == 'X' ? 7 : 0);
    }
    return types;
}

// The roles as letters: L layer, G group, E its end, g a group record
// without an end, e an end without a group.
std::string Roles(const LayerTree& tree) {
    std::string roles;
    for (int32_t index = 0; index < tree.Size(); ++index) {
        switch (tree.Role(index)) {
            case TreeRole::kLayer: roles += 'L'; break;
            case TreeRole::kGroup: roles += 'G'; break;
            case TreeRole::kGroupEnd: roles += 'E'; break;
            case TreeRole::kGroupWithoutEnd: roles += 'g'; break;
            case TreeRole::kEndWithoutGroup: roles += 'e'; break;
        }
    }
    return roles;
}

template <class F>
std::vector<int32_t> PerRecord(const LayerTree& tree, F f) {
    std::vector<int32_t> values;
    for (int32_t index = 0; index < tree.Size(); ++index) values.push_back(f(index));
    return values;
}

struct TreeCase {
    const char* name;
    std::string records;
    std::string roles;
    std::vector<int32_t> parents;
    std::vector<int32_t> enclosing;  // read from the top down
    std::vector<int32_t> depths;     // likewise
    std::vector<int32_t> topLevel;
};

TEST(LayerTree, GivesEachRecordItsRoleParentAndEnclosingGroups) {
    const std::vector<TreeCase> cases = {
        {"no records", "", "", {}, {}, {}, {}},
        {"layers alone", "LLX", "LLL", {kNone, kNone, kNone}, {kNone, kNone, kNone}, {0, 0, 0}, {0, 1, 2}},
        {"one group", "DLLG", "ELLG", {kNone, 3, 3, kNone}, {kNone, 3, 3, kNone}, {0, 1, 1, 0}, {3}},
        {"a closed folder", "LDLC", "LELG", {kNone, kNone, 3, kNone}, {kNone, kNone, 3, kNone}, {0, 0, 1, 0}, {0, 3}},
        {"an empty group", "DG", "EG", {kNone, kNone}, {kNone, kNone}, {0, 0}, {1}},
        {"nested", "DDLGLG", "EELGLG", {kNone, 5, 3, 5, 5, kNone}, {kNone, 5, 3, 5, 5, kNone}, {0, 1, 2, 1, 1, 0}, {5}},
        {"side by side", "DLGDLG", "ELGELG", {kNone, 2, kNone, kNone, 5, kNone}, {kNone, 2, kNone, kNone, 5, kNone},
         {0, 1, 0, 0, 1, 0}, {2, 5}},
        // The renderer draws no group for a half without the other; read
        // from the top down, a group record without an end holds every
        // record below it.
        {"a group record without an end", "LG", "Lg", {kNone, kNone}, {1, kNone}, {1, 0}, {0, 1}},
        {"an end without a group", "DL", "eL", {kNone, kNone}, {kNone, kNone}, {0, 0}, {0, 1}},
        {"a whole group below a group record without an end", "LGDLG", "LgELG", {kNone, kNone, kNone, 4, kNone},
         {1, kNone, kNone, 4, kNone}, {1, 0, 0, 1, 0}, {0, 1, 4}},
        {"a whole group inside a group record without an end", "DLGG", "ELGg", {kNone, 2, kNone, kNone},
         {3, 2, 3, kNone}, {1, 2, 1, 0}, {2, 3}},
        {"ends without a group above a whole group", "DDLG", "eELG", {kNone, kNone, 3, kNone},
         {kNone, kNone, 3, kNone}, {0, 0, 1, 0}, {0, 3}},
        {"group records without an end inside each other", "LGG", "Lgg", {kNone, kNone, kNone}, {1, 2, kNone},
         {2, 1, 0}, {0, 1, 2}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerTree tree(SectionTypes(c.records));
        EXPECT_EQ(Roles(tree), c.roles);
        EXPECT_EQ(PerRecord(tree, [&](int32_t i) { return tree.Parent(i); }), c.parents);
        EXPECT_EQ(PerRecord(tree, [&](int32_t i) { return tree.EnclosingGroup(i); }), c.enclosing);
        EXPECT_EQ(PerRecord(tree, [&](int32_t i) { return tree.EnclosingDepth(i); }), c.depths);
        EXPECT_EQ(tree.Children(kNone), c.topLevel);
    }
}

TEST(LayerTree, PairsEachGroupsHalvesAndListsWhatItHolds) {
    // 0 D, 1 D, 2 L, 3 G, 4 DG empty at 4-5, 6 L, 7 G: an outer group with an
    // inner group, an empty group and a layer.
    const LayerTree tree(SectionTypes("DDLGDGLG"));
    EXPECT_EQ(tree.Divider(7), 0);
    EXPECT_EQ(tree.GroupOf(0), 7);
    EXPECT_EQ(tree.Divider(3), 1);
    EXPECT_EQ(tree.GroupOf(4), 5);
    EXPECT_EQ(tree.Children(7), (std::vector<int32_t>{3, 5, 6}));
    EXPECT_EQ(tree.Children(3), (std::vector<int32_t>{2}));
    EXPECT_EQ(tree.Children(5), (std::vector<int32_t>{}));
    // Records that are no whole group have no other half and hold nothing.
    const LayerTree halves(SectionTypes("DLLG"  "G" "D"));
    EXPECT_EQ(halves.Divider(4), kNone);
    EXPECT_EQ(halves.GroupOf(5), kNone);
    EXPECT_EQ(halves.Divider(1), kNone);
    EXPECT_EQ(halves.GroupOf(3), kNone);
    EXPECT_EQ(halves.Children(4), (std::vector<int32_t>{}));
    EXPECT_EQ(halves.Children(1), (std::vector<int32_t>{}));
}

// What the walk and the renderer worked out before the tree, each its own
// way: the renderer's pairs bottom up, the manifest's groups top down.
struct EarlierViews {
    std::vector<int32_t> groupOf, dividerOf;  // bottom up
    std::vector<int32_t> parent;              // of whole groups, bottom up
    std::vector<int32_t> enclosing, depth;    // top down
};

EarlierViews ViewsOf(const std::vector<uint32_t>& types) {
    const int32_t count = static_cast<int32_t>(types.size());
    const auto group = [&](int32_t i) { return types[size_t(i)] == 1 || types[size_t(i)] == 2; };
    const auto divider = [&](int32_t i) { return types[size_t(i)] == 3; };
    EarlierViews views;
    views.groupOf.assign(types.size(), kNone);
    views.dividerOf.assign(types.size(), kNone);
    std::vector<int32_t> open;
    for (int32_t i = 0; i < count; ++i) {
        if (divider(i)) {
            open.push_back(i);
        } else if (group(i) && !open.empty()) {
            views.groupOf[size_t(open.back())] = i;
            views.dividerOf[size_t(i)] = open.back();
            open.pop_back();
        }
    }
    views.parent.assign(types.size(), kNone);
    open.clear();  // the whole groups' dividers
    for (int32_t i = 0; i < count; ++i) {
        if (views.dividerOf[size_t(i)] >= 0) open.pop_back();
        if (!open.empty()) views.parent[size_t(i)] = views.groupOf[size_t(open.back())];
        if (views.groupOf[size_t(i)] >= 0) open.push_back(i);
    }
    views.enclosing.assign(types.size(), kNone);
    views.depth.assign(types.size(), 0);
    open.clear();  // the group records
    for (int32_t i = count - 1; i >= 0; --i) {
        if (divider(i) && !open.empty()) open.pop_back();
        views.depth[size_t(i)] = int32_t(open.size());
        if (!open.empty()) views.enclosing[size_t(i)] = open.back();
        if (group(i)) open.push_back(i);
    }
    return views;
}

// Every sequence of up to eight layers, dividers and group records.
TEST(LayerTree, AgreesWithBothEarlierViewsOnEverySmallSequence) {
    const uint32_t kinds[] = {0, 1, 3};
    for (int length = 0; length <= 8; ++length) {
        int sequences = 1;
        for (int i = 0; i < length; ++i) sequences *= 3;
        for (int n = 0; n < sequences; ++n) {
            std::vector<uint32_t> types;
            for (int i = 0, rest = n; i < length; ++i, rest /= 3) types.push_back(kinds[rest % 3]);
            const LayerTree tree(types);
            const EarlierViews views = ViewsOf(types);
            SCOPED_TRACE(testing::Message() << "sequence " << n << " of length " << length);
            for (int32_t i = 0; i < tree.Size(); ++i) {
                SCOPED_TRACE(testing::Message() << "record " << i);
                ASSERT_EQ(tree.Divider(i), views.dividerOf[size_t(i)]);
                ASSERT_EQ(tree.GroupOf(i), views.groupOf[size_t(i)]);
                ASSERT_EQ(tree.Parent(i), views.parent[size_t(i)]);
                ASSERT_EQ(tree.EnclosingGroup(i), views.enclosing[size_t(i)]);
                ASSERT_EQ(tree.EnclosingDepth(i), views.depth[size_t(i)]);
            }
            // Each record but a group's end is listed once, in order, under
            // its parent.
            std::vector<int32_t> listed(types.size(), 0);
            const auto list = [&](int32_t parent) {
                const std::vector<int32_t> children = tree.Children(parent);
                for (size_t c = 0; c < children.size(); ++c) {
                    EXPECT_EQ(tree.Parent(children[c]), parent);
                    if (c > 0) {
                        EXPECT_LT(children[c - 1], children[c]);
                    }
                    ++listed[size_t(children[c])];
                }
            };
            list(kNone);
            for (int32_t i = 0; i < tree.Size(); ++i) {
                if (tree.Role(i) == TreeRole::kGroup) list(i);
            }
            for (int32_t i = 0; i < tree.Size(); ++i) {
                ASSERT_EQ(listed[size_t(i)], tree.Role(i) == TreeRole::kGroupEnd ? 0 : 1) << "record " << i;
            }
        }
    }
}

// Far deeper than a call stack could follow.
TEST(LayerTree, NestsTenThousandDeep) {
    constexpr int32_t kDepth = 10000;
    const LayerTree nested(SectionTypes(std::string(kDepth, 'D') + "L" + std::string(kDepth, 'G')));
    EXPECT_EQ(nested.Parent(kDepth), kDepth + 1);
    EXPECT_EQ(nested.EnclosingDepth(kDepth), kDepth);
    EXPECT_EQ(nested.Divider(kDepth + 1), kDepth - 1);
    EXPECT_EQ(nested.Divider(2 * kDepth), 0);
    EXPECT_EQ(nested.Children(kNone), (std::vector<int32_t>{2 * kDepth}));
    EXPECT_EQ(nested.Children(kDepth + 1), (std::vector<int32_t>{kDepth}));

    const LayerTree unended(SectionTypes("L" + std::string(kDepth, 'G')));
    EXPECT_EQ(unended.Parent(0), kNone);
    EXPECT_EQ(unended.EnclosingGroup(0), 1);
    EXPECT_EQ(unended.EnclosingDepth(0), kDepth);
    EXPECT_EQ(unended.Children(kNone).size(), size_t(kDepth + 1));

    const LayerTree ungrouped(SectionTypes(std::string(kDepth, 'D') + "L"));
    EXPECT_EQ(ungrouped.EnclosingDepth(kDepth), 0);
    EXPECT_EQ(ungrouped.Role(0), TreeRole::kEndWithoutGroup);
}

// The reader makes the tree once the records are read, from the section
// types it read: with readSections, or -full, they are the file's.
TEST(LayerTree, ComesWithTheRecordsRead) {
    Psd psd;
    psd.layers.push_back(MakeLayer(0, 0, 0, 0, "</G>", {}));
    psd.layers.back().afterName = InfoBlock("lsct", ByteWriter().U32(3).bytes());
    psd.layers.push_back(MakeLayer(0, 0, 1, 1, "in", {}));
    psd.layers.push_back(MakeLayer(0, 0, 0, 0, "G", {}));
    psd.layers.back().afterName = InfoBlock("lsct", ByteWriter().U32(1).bytes());
    const Bytes file = BuildPsd(psd);
    for (const bool sections : {false, true}) {
        SCOPED_TRACE(sections ? "sections read" : "sections not read");
        PsdDocument document;
        document.readSections = sections;
        LoadBytes(document, file);
        ASSERT_EQ(document.tree.Size(), 3);
        EXPECT_EQ(Roles(document.tree), sections ? "ELG" : "LLL");
        EXPECT_EQ(document.tree.Parent(1), sections ? 2 : kNone);
    }
}

}  // namespace
}  // namespace varnock::test
