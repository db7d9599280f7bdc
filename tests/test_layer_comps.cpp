// Layer comps as -full reads them: the document's list (resource 1065) and
// what each layer's metadata block (shmd, its cmls entry) records per comp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/LayerComps.h"
#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

Layer Pixel(const std::string& name) {
    return MakeLayer(0, 0, 1, 1, name, {RawChannel({0x11}, 0), RawChannel({0x22}, 1), RawChannel({0x33}, 2)});
}

void LoadFull(PsdDocument& document, const Psd& psd) {
    document.full = true;
    LoadBytes(document, BuildPsd(psd));
}

TEST(LayerComps, TheDocumentsListAndEachLayersSettings) {
    Psd psd;
    psd.imageResources = LayerCompsResource({{"Day", 101, 7}, {"Night", 202, 1}});
    Layer moved = Pixel("Moved");
    With(moved, CompSettingsBlock({
                    Objc("null", {{"enab", Bool(true)}, {"compList", CompIds({101})}}),
                    Objc("null", {{"enab", Bool(false)}, {"Ofst", PixelOffset(9, -4)}, {"compList", CompIds({202, 303})}}),
                }));
    Layer untouched = Pixel("Untouched");  // no metadata: the comps leave it as the document has it
    psd.layers = {moved, untouched, Pixel("Probe")};
    PsdDocument document;
    LoadFull(document, psd);

    ASSERT_EQ(document.layerComps.size(), 2u);
    EXPECT_EQ(document.layerComps[0].name, "Day");
    EXPECT_EQ(document.layerComps[0].id, 101);
    EXPECT_TRUE(document.layerComps[0].CapturesVisibility());
    EXPECT_TRUE(document.layerComps[0].CapturesPosition());
    EXPECT_TRUE(document.layerComps[0].CapturesAppearance());
    EXPECT_EQ(document.layerComps[1].name, "Night");
    EXPECT_TRUE(document.layerComps[1].CapturesVisibility());
    EXPECT_FALSE(document.layerComps[1].CapturesPosition());
    EXPECT_FALSE(document.layerComps[1].CapturesAppearance());

    ASSERT_EQ(document.layerCount, 3);
    const std::vector<PsdLayerCompSetting>& settings = document.layers[0].compSettings;
    ASSERT_EQ(settings.size(), 2u);
    const PsdLayerCompSetting* day = FindCompSetting(settings, 101);
    ASSERT_NE(day, nullptr);
    EXPECT_TRUE(day->hasVisibility);
    EXPECT_TRUE(day->visible);
    EXPECT_FALSE(day->hasOffset);
    const PsdLayerCompSetting* night = FindCompSetting(settings, 303);
    ASSERT_NE(night, nullptr);
    EXPECT_EQ(night, FindCompSetting(settings, 202)) << "one entry serves every comp its compList names";
    EXPECT_FALSE(night->visible);
    EXPECT_TRUE(night->hasOffset);
    EXPECT_EQ(night->offsetX, 9);
    EXPECT_EQ(night->offsetY, -4);
    EXPECT_EQ(FindCompSetting(settings, 404), nullptr);
    EXPECT_TRUE(document.layers[1].compSettings.empty());
    EXPECT_STREQ(document.layers[2].name, "Probe");
}

TEST(LayerComps, MetadataEntriesBeforeTheCompsAndOtherKeysArePassedOver) {
    const Bytes custom = MetadataEntry("cust", ByteWriter().U32(16).U32(0xDEADBEEF).bytes());
    Layer layer = Pixel("Layer");
    With(layer, CompSettingsBlock({Objc("null", {{"enab", Bool(false)}, {"compList", CompIds({5})}})}, 2, custom));
    Psd psd;
    psd.layers = {layer};
    PsdDocument document;
    LoadFull(document, psd);
    ASSERT_EQ(document.layers[0].compSettings.size(), 1u);
    EXPECT_FALSE(document.layers[0].compSettings[0].visible);
    EXPECT_TRUE(document.layerComps.empty());
}

// The block's bytes as the reader is given them, damaged: each must read
// what the bytes hold and no more, and never past them.
TEST(LayerComps, DamagedMetadataReadsWhatIsThere) {
    const Bytes settings = CompSettingsData({Objc("null", {{"enab", Bool(false)}, {"compList", CompIds({5})}})});
    const Bytes entry = MetadataEntry("cmls", settings);
    const Bytes whole = ByteWriter().U32(1).Append(entry).bytes();
    struct Case {
        const char* what;
        Bytes bytes;
        bool found;  // comp 5's setting
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"a count far above the entries", ByteWriter().U32(0xFFFFFFFF).Append(entry).bytes(), true},
        {"a count of none", ByteWriter().U32(0).Append(entry).bytes(), false},
        {"cut inside the comp's id", Bytes(whole.begin(), whole.end() - 3), false},
        {"cut inside the entry's header", Bytes(whole.begin(), whole.begin() + 10), false},
        {"shorter than the count", Bytes{0, 0}, false},
        {"an entry whose length runs past the block",
         ByteWriter().U32(1).Append(std::string("8BIMcmls")).U32(0).U32(0x7FFFFFFF).Append(settings).bytes(), true},
    };
    for (const Case& c : cases) {
        const std::vector<PsdLayerCompSetting> read = ReadLayerCompSettings(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(FindCompSetting(read, 5) != nullptr, c.found) << c.what;
    }
}

TEST(LayerComps, DamagedListKeepsTheCompsWithAnId) {
    // A comp without compID cannot be named by any layer: it is left out.
    const Bytes descriptor =
        Objc("null", {{"list", List({Objc("Comp", {{"Nm  ", TextValue("Lost")}}),
                                     Objc("Comp", {{"Nm  ", TextValue("Kept")}, {"compID", Long(9)}}),
                                     Long(3)})}})
            .ObjectBytes();
    const Bytes data = ByteWriter().U32(16).Append(descriptor).bytes();
    std::vector<PsdLayerComp> comps = ReadLayerComps(data.data(), data.size());
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps[0].name, "Kept");
    EXPECT_EQ(comps[0].captured, 0u);
    for (size_t cut = 0; cut < data.size(); ++cut) {
        comps = ReadLayerComps(data.data(), cut);  // each shorter form reads within its bytes
        EXPECT_LE(comps.size(), 1u);
    }
}

// A layer as a comp has it: the entries up to the comp's, each field taken
// from the last that records it, from a layer that is shown and not moved.
TEST(LayerComps, EachCompTakesWhatTheEntriesUpToItsOwnRecord) {
    const auto entry = [](std::vector<int64_t> comps, int visible, int offsetX) {
        PsdLayerCompSetting setting;
        setting.comps = std::move(comps);
        setting.hasVisibility = visible >= 0;
        setting.visible = visible == 1;
        setting.hasOffset = offsetX != 0;
        setting.offsetX = offsetX;
        setting.offsetY = -offsetX;
        return setting;
    };
    // Comps 1..5 and the document's own state (0), as the editor lists them.
    const std::vector<PsdLayerCompSetting> settings = {entry({1}, -1, 0), entry({2}, 0, 0), entry({3, 4}, 1, 5),
                                                       entry({5}, -1, 0), entry({0}, -1, -9)};
    struct Case {
        int64_t comp;
        bool named, visible, moved;
        int32_t offsetX;
    };
    const Case cases[] = {
        {1, true, true, false, 0},   // nothing recorded yet: shown, in place
        {2, true, false, false, 0},  // hidden by its own entry
        {3, true, true, true, 5},    // one entry for two comps
        {4, true, true, true, 5},
        {5, true, true, true, 5},    // carried over from the entry before
        {0, true, true, true, -9},   // entries past the comp's own play no part in it
        {6, false, true, false, 0},  // no entry names it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comp);
        const std::optional<PsdLayerInComp> layer = LayerInComp(settings, c.comp);
        ASSERT_EQ(layer.has_value(), c.named);
        if (!layer) continue;
        EXPECT_EQ(layer->visible, c.visible);
        EXPECT_EQ(layer->moved, c.moved);
        EXPECT_EQ(layer->offsetX, c.offsetX);
        EXPECT_EQ(layer->offsetY, -c.offsetX);
    }
}

}  // namespace
}  // namespace varnock::test
