// The library's document as the Python module's tree reads it: groups from
// the records' halves, the blend mode the renderer takes, what each layer
// covers; and why an input is refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Varnock.h"
#include "tests/PsdBuilder.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// Builds small PSD files in memory and checks what a Document makes of them: the group tree, blend
// keys, bounds, and the errors for inputs that do not open or layers that do not decode. The layer
// helpers feed NestedGroups, whose ten records serve both tree tests, and Memory wraps the built
// bytes as the Source a Document opens. The expected numbers are record indices in that file, so
// adding or moving a layer there shifts them in both tests.
Layer Pixels(int32_t top, int32_t left, int32_t bottom, int32_t right, const std::string& name) {
    const size_t samples = size_t(bottom - top) * size_t(right - left);
    std::vector<Channel> channels;
    // Channel -1 is the transparency, 0 to 2 the colours.
    for (const int id : {-1, 0, 1, 2}) channels.push_back(RawChannel(Bytes(samples, 200), static_cast<int16_t>(id)));
    return MakeLayer(top, left, bottom, right, name, channels);
}

// The blend key can stand in two places, the layer record and the section divider block; taking
// both lets a test make them disagree. The rectangle is empty, so bounds reported for a group have
// to come from its contents.
Layer GroupRecord(const std::string& name, uint32_t type, const std::string& recordKey,
                  const std::string& dividerKey) {
    Layer group = MakeLayer(0, 0, 0, 0, name, {});
    group.blendKey = recordKey;
    return With(group, SectionDividerBlock(type, dividerKey));
}

// Bottom first: Base; Outer { Hidden (hidden); Inner { Shape, a path
// alone }; Dot }; a divider no group closes; Top.
Bytes NestedGroups() {
    Psd psd;
    psd.width = psd.height = 32;
    psd.layers.push_back(Pixels(0, 0, 4, 4, "Base"));                                 // 0
    // Records run bottom first, so a group's end marker precedes its layers and the named group
    // record follows them. This one is closed by Outer at 7, the one at 3 by Inner at 5.
    psd.layers.push_back(GroupEnd());                                                  // 1
    Layer hidden = Pixels(10, 10, 20, 20, "Hidden");                                   // 2
    hidden.flags = 0x02;
    psd.layers.push_back(hidden);
    psd.layers.push_back(GroupEnd());                                                  // 3
    Layer shape = MakeLayer(0, 0, 0, 0, "Shape", {});                                  // 4
    psd.layers.push_back(With(shape, RectanglePathBlock(2, 3, 6, 8, 32, 32)));
    psd.layers.push_back(GroupRecord("Inner", 1, "norm", "pass"));                     // 5
    Layer dot = Pixels(1, 1, 3, 3, "Dot");                                             // 6
    dot.blendKey = "mul ";
    psd.layers.push_back(dot);
    // Neither key here names a blend mode, so the expected result is the fallback, "norm".
    psd.layers.push_back(GroupRecord("Outer", 2, "xxxx", ""));                         // 7
    Layer stray = MakeLayer(0, 0, 0, 0, "Stray", {});                                  // 8
    psd.layers.push_back(With(stray, SectionDividerBlock(3)));
    Layer top = Pixels(0, 0, 32, 32, "Top");                                           // 9
    top.blendKey = "scrn";
    psd.layers.push_back(top);
    return BuildPsd(psd);
}

// The Source points into the caller's bytes, so they must be a named object that outlives its use,
// not a temporary.
Source Memory(const Bytes& bytes, const std::string& path = "memory.psd") {
    static const uint8_t kNoByte = 0;  // no bytes, but bytes all the same: not a path
    Source source;
    source.path = path;
    source.bytes = bytes.empty() ? &kNoByte : bytes.data();
    source.size = bytes.size();
    return source;
}

TEST(LibraryTree, GroupsAreWholeGroupsAndHoldTheirLayersBottomFirst) {
    const Bytes bytes = NestedGroups();
    const Document document(Memory(bytes));
    std::vector<int32_t> groups;
    std::vector<int32_t> parents;
    for (int32_t index = 0; index < document.layerCount(); ++index) {
        if (document.IsGroup(index)) groups.push_back(index);
        parents.push_back(document.Parent(index));
    }
    constexpr int32_t kTop = Document::kNoGroup;
    EXPECT_EQ(groups, (std::vector<int32_t>{5, 7})) << "the stray divider is no group";
    // A group's divider sits in the group around the group.
    EXPECT_EQ(parents, (std::vector<int32_t>{kTop, kTop, 7, 7, 5, 7, 7, kTop, kTop, kTop}));
    // End markers are left out of the children although they have a parent: 1 is missing here and
    // 3 from group 7. The stray divider at 8 closes nothing and stays listed.
    EXPECT_EQ(document.Children(kTop), (std::vector<int32_t>{0, 7, 8, 9}));
    EXPECT_EQ(document.Children(7), (std::vector<int32_t>{2, 5, 6}));
    EXPECT_EQ(document.Children(5), (std::vector<int32_t>{4}));
    EXPECT_TRUE(document.Children(0).empty()) << "a layer holds nothing";
    // The ten records are numbered 0 to 9, so 10 is the first index out of range.
    EXPECT_THROW(document.Parent(10), std::out_of_range);
}

TEST(LibraryTree, BlendKeysAreTheRenderersAndBoundsWhatEachLayerCovers) {
    const Bytes bytes = NestedGroups();
    const Document document(Memory(bytes));
    struct Case {
        int32_t index;
        std::string key;
        int32_t left, top, right, bottom;
    };
    // The columns run left, top, right, bottom, while Pixels takes top, left, bottom, right. Outer
    // joins Inner (3, 2, 8, 6) and Dot (1, 1, 3, 3) into 1, 1, 8, 6; counting Hidden would stretch
    // it to 20, 20.
    const Case cases[] = {
        {0, "norm", 0, 0, 4, 4},
        {4, "norm", 3, 2, 8, 6},    // no rectangle: the path's bounds
        {5, "pass", 3, 2, 8, 6},    // the divider's key over the record's; what its shape covers
        {6, "mul ", 1, 1, 3, 3},
        {7, "norm", 1, 1, 8, 6},    // a key the renderer does not know; the hidden layer left out
        {8, "norm", 0, 0, 0, 0},
        {9, "scrn", 0, 0, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(document.BlendKey(c.index), c.key);
        const Bounds b = document.LayerBounds(c.index);
        EXPECT_EQ((std::vector<int32_t>{b.left, b.top, b.right, b.bottom}),
                  (std::vector<int32_t>{c.left, c.top, c.right, c.bottom}));
    }
}

TEST(LibraryTree, RefusedInputsSayWhy) {
    // Returns the system error number and the reason; a source that opens gives -1, which matches
    // no expected pair. Content errors carry 0 as their number.
    const auto refusal = [](const Source& source) {
        try {
            const Document document(source);
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::kOpen);
            EXPECT_EQ(std::string(error.what()), "Error loading " + source.path) << "the command line's message";
            return std::make_pair(error.systemError(), error.reason());
        }
        return std::make_pair(-1, std::string("opened"));
    };
    Source missing;
    missing.path = "/nonexistent.psd";
    Source folder;
    folder.path = fs::path(VARNOCK_SOURCE_DIR).string();
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
    const Bytes empty{};
    EXPECT_EQ(refusal(missing), std::make_pair(ENOENT, std::string("No such file or directory")));
    EXPECT_EQ(refusal(folder), std::make_pair(EISDIR, std::string("Is a directory")));
    EXPECT_EQ(refusal(Memory(empty)), std::make_pair(0, std::string("empty file")));
    EXPECT_EQ(refusal(Memory(gif)), std::make_pair(0, std::string("not a PSD file (signature 'GIF8')")));
}

TEST(LibraryTree, AFailedLayerTellsItsIndex) {
    Psd psd;
    psd.width = psd.height = 8;
    psd.layers = {Pixels(0, 0, 8, 8, "whole"), Pixels(0, 0, 8, 8, "cut"), Pixels(0, 0, 8, 8, "gone")};
    const Bytes whole = BuildPsd(psd);
    // Each layer has four channels of 64 one-byte samples, 256 bytes in all, so 300 is more than
    // one layer's samples.
    const Bytes cut = Truncated(whole, whole.size() - 300);  // the last layer's channels and more
    Document document(Memory(cut));
    std::vector<int32_t> failed;
    for (int32_t index = 0; index < document.layerCount(); ++index) {
        // Opening the cut file has to succeed; the failure surfaces per layer, and the loop goes
        // on after it so that later layers are tried too.
        try {
            document.LayerPixels(index);
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::kLayer);
            EXPECT_EQ(error.layer(), index);
            failed.push_back(index);
        }
    }
    EXPECT_FALSE(failed.empty()) << "the cut leaves layers unreached";
    EXPECT_EQ(failed.back(), 2);
}

}  // namespace
}  // namespace varnock::test
