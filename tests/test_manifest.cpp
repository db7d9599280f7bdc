// The options for scripts: the JSON manifest (-json), -list, -only and
// --version, through the real binary, plus the two small functions they rest
// on. Manifests are read back with Python's json module through
// check_manifest.py, which also checks them against the lines and files of
// the run on its own terms.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Manifest.h"
#include "app/Options.h"
#include "tests/ManifestSupport.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "varnock v1.1\n";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) (text += digits[c >> 4]) += digits[c & 15], text += ' ';
    return text;
}

// ---------------------------------------------------------------------------
// Names as JSON text.

TEST(BytesToUtf8, KeepsValidUtf8AndReadsEveryByteOfAnInvalidSequenceAsLatin1) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ascii and controls", "Sky 1\x01\x1f\x7f", "Sky 1\x01\x1f\x7f"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a Latin-1 letter", "caf\xE9", "caf\xC3\xA9"},
        {"a lone continuation byte", "\x80", "\xC2\x80"},
        {"bytes that never occur", "\xC0\xC1\xF5\xFF", "\xC3\x80\xC3\x81\xC3\xB5\xC3\xBF"},
        {"an overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        // A name cut at 32 bytes may end inside a letter.
        {"a sequence cut short at the end", "a\xE2\x82", "a\xC3\xA2\xC2\x82"},
        {"a sequence cut short before a valid one", "\xE2\x82\xC3\xA9", "\xC3\xA2\xC2\x82\xC3\xA9"},
        {"a lead byte before ascii", "\xC3(", "\xC3\x83("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(BytesToUtf8(c.bytes)), Hex(c.text));
    }
}

// nlohmann's dump throws on text that is not UTF-8: no input may reach it.
TEST(BytesToUtf8, EveryPairOfBytesGivesTextThatJsonAccepts) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            const std::string text = BytesToUtf8(bytes);
            ASSERT_NO_THROW(static_cast<void>(nlohmann::json(text).dump())) << Hex(bytes);
            // Bytes that JSON takes as they are come out unchanged.
            bool valid = true;
            try {
                static_cast<void>(nlohmann::json(bytes).dump());
            } catch (const nlohmann::json::exception&) {
                valid = false;
            }
            if (valid) {
                ASSERT_EQ(text, bytes) << Hex(bytes);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// -only lists.

TEST(LayerList, SelectsTheIndicesItNames) {
    struct Case {
        const char* text;
        std::set<int32_t> selected;  // among 0..12
    };
    const Case cases[] = {
        {"3", {3}},
        {"0,2,5", {0, 2, 5}},
        {"4-9", {4, 5, 6, 7, 8, 9}},
        {"1,4-6", {1, 4, 5, 6}},
        {"6-6,0", {0, 6}},
        {"2,2,1-3", {1, 2, 3}},
        {"007", {7}},
        {"11-2147483647", {11, 12}},
        {"100", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LayerSelection selection;
        ASSERT_TRUE(ParseLayerList(c.text, selection));
        std::set<int32_t> selected;
        for (int32_t i = 0; i <= 12; ++i) {
            if (selection.Selects(i)) selected.insert(i);
        }
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(selection.Selects(INT32_MAX), std::string(c.text) == "11-2147483647");
        EXPECT_FALSE(selection.Selects(-1));
    }
}

TEST(LayerList, RefusesMalformedListsAndKeepsWhatItHad) {
    const char* const cases[] = {"",    "a",     "1,",  ",1",   "5-3",  "-3",         "1--2",       "1-",
                                 " 1",  "1 ",    "1, 2", "1,,2", "1-2-3", "+1",        "0x1",        "1.5",
                                 "3-a", "2147483648", "0-2147483648", "99999999999999999999", "\xEF\xBC\x91"};
    for (const char* text : cases) {
        SCOPED_TRACE(std::string("[") + text + "]");
        LayerSelection selection;
        ASSERT_TRUE(ParseLayerList("8", selection));
        EXPECT_FALSE(ParseLayerList(text, selection));
        EXPECT_EQ(selection.ranges, (std::vector<std::pair<int32_t, int32_t>>{{8, 8}}));
    }
}

// ---------------------------------------------------------------------------
// The binary.

std::string Text(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

Layer Rgb(int32_t top, int32_t left, int32_t height, int32_t width, const std::string& name, uint32_t seed = 1) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    return MakeLayer(top, left, top + height, left + width, name,
                     {RawChannel(Noise(n, seed)), RawChannel(Noise(n, seed + 1)), RawChannel(Noise(n, seed + 2))});
}

// A file with a layer of every kind: written (one hidden, one with its own
// opacity and blend mode), a zero width, a rectangle turned inside out, a
// rectangle too large for a buffer, two names that come out alike, a name
// over 32 bytes; the file ends inside the channels of "Cut", so that the
// decode never reaches "After", which is FAILED.
Bytes KindsOfLayers() {
    Psd psd;
    psd.layers = {
        Rgb(0, 0, 3, 4, "Background"),
        Rgb(1, 2, 2, 2, "Sky 1", 7),
        MakeLayer(0, 5, 3, 5, "Zero width", {}),
        MakeLayer(3, 2, 0, 0, "Inverted", {}),
        MakeLayer(0, 0, 1, 1 << 30, "Too big", {}),
        Rgb(0, 0, 1, 1, "Sky_1", 9),
        Rgb(-4, -3, 2, 3, "A name that runs on past the thirty-two bytes"),
        Rgb(0, 0, 2, 2, "Cut"),
        Rgb(0, 0, 1, 1, "After"),
    };
    psd.layers[1].flags = 0x02;
    psd.layers[1].opacity = 128;
    psd.layers[1].blendKey = "mul ";
    Bytes file = BuildPsd(psd);
    file.resize(file.size() - 3 * 3 - 5);
    return file;
}

class ManifestCli : public ::testing::Test {
protected:
    void SetUp() override { Put("in.psd", KindsOfLayers()); }

    void Put(const std::string& name, const Bytes& bytes) { ASSERT_TRUE(WriteFile((dir_.path() / name).string(), bytes)); }

    RunResult Run(const std::vector<std::string>& args, const fs::path& cwd) {
        return RunTool(args, scratch_.path(), cwd);
    }
    RunResult Run(const std::vector<std::string>& args) { return Run(args, dir_.path()); }

    TempDir dir_{"manifest"};
    TempDir scratch_{"manifest-io"};
};

// The whole document for a small file, as a script sees it.
TEST_F(ManifestCli, DocumentForASmallFile) {
    Psd psd;
    psd.width = 4;
    psd.height = 3;
    psd.layers = {Rgb(0, 0, 3, 4, "Back"), MakeLayer(0, 0, 0, 5, "Flat", {}), Rgb(-1, 2, 1, 1, "caf\xE9", 3)};
    psd.layers[2].flags = 0x02;
    psd.layers[2].opacity = 51;
    psd.layers[2].blendKey = "scrn";
    Put("small.psd", BuildPsd(psd));
    fs::create_directory(dir_.path() / "out");
    const RunResult run = Run({"-layernum", "-json", "m.json", "small.psd", "out/"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner +
                           "Layer 0: \"Back\", width:4, height:3, x:0, y:0\n"
                           "Layer 1: \"Flat\", width:5, height:0, x:0, y:0\n"
                           "Layer 2: \"caf\xE9\", width:1, height:1, x:2, y:-1, HIDDEN\n");
    EXPECT_EQ(Text(dir_.path() / "m.json"), R"({
  "tool": "varnock",
  "version": "1.1",
  "input": "small.psd",
  "document": {
    "width": 4,
    "height": 3,
    "channels": 3,
    "depth": 8,
    "colorMode": 3,
    "version": 1,
    "mergedImage": false
  },
  "layers": [
    {
      "index": 0,
      "name": "Back",
      "left": 0,
      "top": 0,
      "width": 4,
      "height": 3,
      "hidden": false,
      "opacity": 255,
      "blendMode": "norm",
      "status": "written",
      "file": "out/0-Back.png"
    },
    {
      "index": 1,
      "name": "Flat",
      "left": 0,
      "top": 0,
      "width": 5,
      "height": 0,
      "hidden": false,
      "opacity": 255,
      "blendMode": "norm",
      "status": "empty",
      "file": null
    },
    {
      "index": 2,
      "name": "café",
      "left": 2,
      "top": -1,
      "width": 1,
      "height": 1,
      "hidden": true,
      "opacity": 51,
      "blendMode": "scrn",
      "status": "written",
      "file": "out/2-caf_.png"
    }
  ]
}
)");
    EXPECT_EQ(FilesIn(dir_.path() / "out"), (std::set<std::string>{"0-Back.png", "2-caf_.png"}));
}

// A file without a layer section: its one layer is the merged image, which
// has no record, hence no opacity or blend mode.
TEST_F(ManifestCli, MergedImageHasNoRecordFields) {
    Psd merged;
    merged.layerSection = false;
    merged.width = 3;
    merged.height = 2;
    merged.imageData = MergedRle({Bytes(6, 1), Bytes(6, 2), Bytes(6, 3)}, 3);
    Put("merged.psd", BuildPsd(merged));
    const RunResult run = Run({"-json", "m.json", "merged.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir_.path() / "m.json",
                    "m['document']['mergedImage'], [(l['opacity'], l['blendMode'], l['status'], l['file']) "
                    "for l in m['layers']]",
                    scratch_.path()),
              "True [(None, None, 'written', '.png')]");
}

// An additional-information block of a layer record: signature, key, length,
// data.
Bytes InfoBlock(const std::string& key, const Bytes& data) {
    ByteWriter w;
    w.Append(std::string("8BIM")).Append(key).U32(static_cast<uint32_t>(data.size())).Append(data);
    return w.bytes();
}

// A section divider block (lsct): 1 an open group, 3 the end of one.
Bytes SectionBlock(uint32_t type) { return InfoBlock("lsct", ByteWriter().U32(type).bytes()); }

// A Unicode name block (luni) from UTF-16 code units.
Bytes UnicodeNameBlock(const std::vector<uint16_t>& units) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(units.size()));
    for (uint16_t unit : units) w.U16(unit);
    return InfoBlock("luni", w.bytes());
}

// With -full the manifest tells each layer's whole Unicode name, the groups
// around it, outermost first, their number and the innermost one's record.
// Records run bottom up: a group's end marker, its layers, then the group
// record itself; a layer below the end marker is outside the group again.
TEST_F(ManifestCli, FullReadingAddsUnicodeNamesAndGroups) {
    Psd psd;
    psd.layers = {
        Rgb(0, 0, 1, 1, "bottom"),
        MakeLayer(0, 0, 0, 0, "</Layer group>", {}),  // end of "Outer"
        MakeLayer(0, 0, 0, 0, "</Layer group>", {}),  // end of "Inner"
        Rgb(0, 0, 1, 1, "deep"),
        MakeLayer(0, 0, 0, 0, "Inner", {}),
        Rgb(0, 0, 1, 1, "middle"),
        MakeLayer(0, 0, 0, 0, "Outer", {}),
        Rgb(0, 0, 1, 1, "top"),
    };
    psd.layers[1].afterName = SectionBlock(3);
    psd.layers[2].afterName = SectionBlock(3);
    // "Größe" with a character outside the basic plane (U+1F600) after it.
    psd.layers[4].afterName = SectionBlock(1);
    const Bytes innerName = UnicodeNameBlock({'G', 'r', 0xF6, 0xDF, 'e', 0xD83D, 0xDE00});
    psd.layers[4].afterName.insert(psd.layers[4].afterName.end(), innerName.begin(), innerName.end());
    psd.layers[6].afterName = SectionBlock(1);
    Put("groups.psd", BuildPsd(psd));
    const RunResult run = Run({"-full", "-list", "-json", "m.json", "groups.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir_.path() / "m.json",
                    "[(l['name'], l['unicodeName'], l['groupPath'], l['groupDepth'], l['parent']) for l in m['layers']]",
                    scratch_.path()),
              "[('bottom', None, [], 0, None), ('</Layer group>', None, [], 0, None), "
              "('</Layer group>', None, ['Outer'], 1, 6), ('deep', None, ['Outer', 'Gr\u00f6\u00dfe\U0001f600'], 2, 4), "
              "('Gr\u00f6\u00dfe\U0001f600', 'Gr\u00f6\u00dfe\U0001f600', ['Outer'], 1, 6), ('middle', None, ['Outer'], 1, 6), "
              "('Outer', None, [], 0, None), ('top', None, [], 0, None)]");
    // Without -full the manifest has none of these fields.
    ASSERT_EQ(Run({"-list", "-json", "plain.json", "groups.psd"}).status, 0);
    EXPECT_EQ(Query(dir_.path() / "plain.json",
                    "sorted(set(k for l in m['layers'] for k in l) & {'unicodeName', 'groupPath', 'groupDepth', 'parent'})",
                    scratch_.path()),
              "[]");
}

// Groups nested deeper than real files nest them: the path names the
// outermost 32, the depth and the parent records tell the rest. The
// outermost group's Unicode name ends at a zero unit, in the manifest too.
TEST_F(ManifestCli, DeepGroupsNameTheOutermostAndPointAtTheirParents) {
    constexpr int kGroups = 40;
    Psd psd;
    psd.layers.push_back(Rgb(0, 0, 1, 1, "leaf"));
    for (int i = 1; i <= kGroups; ++i) {
        psd.layers.push_back(MakeLayer(0, 0, 0, 0, "G" + std::to_string(i), {}));
        psd.layers.back().afterName = SectionBlock(1);  // never closed
    }
    const Bytes cut = UnicodeNameBlock({'O', 'u', 't', 0, 'x'});
    psd.layers.back().afterName.insert(psd.layers.back().afterName.end(), cut.begin(), cut.end());
    Put("deep.psd", BuildPsd(psd));
    ASSERT_EQ(Run({"-full", "-list", "-json", "m.json", "deep.psd"}).status, 0);
    const fs::path manifest = dir_.path() / "m.json";
    std::string path = "['Out'";
    for (int i = kGroups - 1; i > kGroups - 32; --i) path += ", 'G" + std::to_string(i) + "'";
    EXPECT_EQ(Query(manifest, "(m['layers'][0]['groupPath'], m['layers'][0]['groupDepth'])", scratch_.path()),
              "(" + path + "], " + std::to_string(kGroups) + ")");
    EXPECT_EQ(Query(manifest, "[l['unicodeName'] for l in m['layers'] if l['unicodeName'] is not None]", scratch_.path()),
              "['Out']");
    // From the leaf up through every group to the top, one level at a step.
    EXPECT_EQ(Query(manifest,
                    "[(l['groupDepth'], l['parent']) for l in m['layers']] == "
                    "[(40 - i, i + 1 if i < 40 else None) for i in range(41)]",
                    scratch_.path()),
              "True");
}

// Groups that show and groups that do not, nested both ways, bottom up: the
// records that -visible writes (and the manifest's "visible") are those
// neither hidden nor inside a hidden group. A group's end marker is outside
// the group.
Bytes GroupsToShowAndHide() {
    Psd psd;
    psd.layers = {
        Rgb(0, 0, 1, 1, "bottom"),                     // 0
        MakeLayer(0, 0, 0, 0, "</Off>", {}),           // 1
        Rgb(0, 0, 1, 1, "in off", 3),                  // 2
        MakeLayer(0, 0, 0, 0, "</On inside off>", {}),  // 3
        Rgb(0, 0, 1, 1, "deep in off", 5),             // 4
        MakeLayer(0, 0, 0, 0, "On inside off", {}),    // 5
        MakeLayer(0, 0, 0, 0, "Off", {}),              // 6, hidden
        MakeLayer(0, 0, 0, 0, "</On>", {}),            // 7
        MakeLayer(0, 0, 0, 0, "</Off inside on>", {}),  // 8
        Rgb(0, 0, 1, 1, "in off inside on", 7),        // 9
        MakeLayer(0, 0, 0, 0, "Off inside on", {}),    // 10, hidden
        Rgb(0, 0, 1, 1, "hidden itself", 9),           // 11, hidden
        MakeLayer(0, 0, 0, 0, "</On inner>", {}),      // 12
        Rgb(0, 0, 1, 1, "deep in on", 11),             // 13
        MakeLayer(0, 0, 0, 0, "On inner", {}),         // 14
        MakeLayer(0, 0, 0, 0, "On", {}),               // 15
        Rgb(0, 0, 1, 1, "top", 13),                    // 16
    };
    for (const size_t end : {1, 3, 7, 8, 12}) psd.layers[end].afterName = SectionBlock(3);
    for (const size_t group : {5, 10, 14, 15}) psd.layers[group].afterName = SectionBlock(1);
    psd.layers[6].afterName = SectionBlock(2);  // a closed group
    for (const size_t hidden : {6, 10, 11}) psd.layers[hidden].flags = 0x02;
    // As Photoshop lays them out: the name padded to 4 bytes.
    for (Layer& layer : psd.layers) layer.namePadding = 4;
    return BuildPsd(psd);
}

// -visible writes what shows, by the fixed rules and with -full, alone and
// with -only (both must select a layer); every line is printed as without
// it, and the layers it leaves out are "skipped" as -only's are. The
// manifest tells "visible" with -visible or -full.
TEST_F(ManifestCli, VisibleWritesOnlyTheLayersThatShow) {
    Put("groups.psd", GroupsToShowAndHide());
    TempDir plainDir("manifest-plain");
    const RunResult plain = Run({(dir_.path() / "groups.psd").string()}, plainDir.path());
    const std::string shows = "vv-----vv---vvvvv";
    const std::set<std::string> everyPixelLayer = {"bottom.png",        "in_off.png",     "deep_in_off.png",
                                                   "in_off_inside_on.png", "hidden_itself.png", "deep_in_on.png",
                                                   "top.png"};
    const std::set<std::string> visiblePixelLayers = {"bottom.png", "deep_in_on.png", "top.png"};
    struct Case {
        std::vector<std::string> options;
        std::set<std::string> files;
        std::string statuses;  // the first letter of each layer's
        std::string visible;   // v or -, or "none" for no field
    };
    const Case cases[] = {
        {{}, everyPixelLayer, "weweweeeeweweweew", "none"},
        {{"-full"}, everyPixelLayer, "weweweeeeweweweew", shows},
        {{"-visible"}, visiblePixelLayers, "weseseeeeseseweew", shows},
        {{"-visible", "-full"}, visiblePixelLayers, "weseseeeeseseweew", shows},
        {{"-visible", "-only", "0-13"}, {"bottom.png", "deep_in_on.png"}, "weseseeeesesewees", shows},
        {{"-only", "2-13", "-visible", "-full"}, {"deep_in_on.png"}, "seseseeeesesewees", shows},
        {{"-visible", "-list"}, {}, "leseseeeeseseleel", shows},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& o : c.options) trace += o + " ";
        SCOPED_TRACE(trace);
        TempDir runDir("manifest-visible");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-json", (runDir.path() / "m.json").string(), (dir_.path() / "groups.psd").string()});
        const RunResult run = Run(args, runDir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, plain.out);
        std::set<std::string> files = FilesIn(runDir.path());
        files.erase("m.json");
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(Query(runDir.path() / "m.json",
                        "''.join(l['status'][0] for l in m['layers']) + ' ' + (''.join('v' if l['visible'] else '-' "
                        "for l in m['layers']) if 'visible' in m['layers'][0] else 'none')",
                        scratch_.path()),
                  c.statuses + " " + c.visible);
    }
    for (const char* options : {"--options=-visible", "--options=-visible -full -tga"}) {
        SCOPED_TRACE(options);
        ExpectChecked({options, (dir_.path() / "groups.psd").string()}, scratch_.path());
        ExpectChecked({options, "--only=0-13", (dir_.path() / "groups.psd").string()}, scratch_.path());
    }
}

// Every status and path as the checker works them out, under the naming
// options, a missing output directory (every layer an error) and a prefix
// that makes most paths too long (an error without a path).
TEST_F(ManifestCli, EntriesTellWhatTheRunPrintedAndWrote) {
    struct Case {
        std::string options;
        std::string prefix;
    };
    const Case cases[] = {
        {"", "out/"},
        {"-layernum", "out/"},
        {"-metatofn -tga", "out/"},
        {"-j 1", "out/"},
        {"", "missing/"},
        {"-utf8", "missing/"},
        {"-layernum", "missing/" + std::string(232, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + c.prefix);
        ExpectChecked({"--options=" + c.options, "--prefix=" + c.prefix, (dir_.path() / "in.psd").string()},
                      scratch_.path());
    }
    // What the checker cannot know from the lines: the record's fields.
    const RunResult run = Run({"-json", "m.json", "in.psd", "missing/"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Query(dir_.path() / "m.json", "[(l['status'], l['hidden'], l['opacity'], l['blendMode']) for l in m['layers'][:2]]",
                    scratch_.path()),
              "[('error', False, 255, 'norm'), ('error', True, 128, 'mul ')]");
    EXPECT_EQ(Query(dir_.path() / "m.json", "' '.join(l['status'] for l in m['layers'])", scratch_.path()),
              "error error empty empty failed error error error failed");
}

// Layer names with every byte from 1 to 255, and a few sequences that look
// like UTF-8 and are not: the checker reads the printed bytes on its own and
// wants the manifest's names to be those bytes, as UTF-8 where they are.
TEST_F(ManifestCli, NamesOfEveryByteValueRoundTrip) {
    std::vector<std::string> names;
    for (int first = 1; first <= 255; first += 32) {
        std::string name;
        for (int b = first; b < first + 32 && b <= 255; ++b) name += static_cast<char>(b);
        names.push_back(name);
    }
    names.push_back("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    names.push_back("\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82");
    names.push_back(std::string(30, 'x') + "\xE2\x82\xAC");  // cut at 32 bytes inside the euro sign
    Psd psd;
    uint32_t seed = 1;
    for (const std::string& name : names) psd.layers.push_back(Rgb(0, 0, 1, 1, name, seed += 3));
    Put("names.psd", BuildPsd(psd));
    std::string lines = kBanner;
    for (size_t i = 0; i < names.size(); ++i) {
        lines += "Layer " + std::to_string(i) + ": \"" + names[i].substr(0, 32) + "\", width:1, height:1, x:0, y:0\n";
    }
    const RunResult run = Run({"-layernum", "-json", "m.json", "names.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, lines);
    ExpectChecked({"--options=-layernum", (dir_.path() / "names.psd").string()}, scratch_.path());
    // The same names as -utf8 files, which the checker works out with
    // Python's own UTF-8 decoder.
    ExpectChecked({"--options=-layernum -utf8", (dir_.path() / "names.psd").string()}, scratch_.path());
    // And from the manifest back to the bytes, in Python.
    EXPECT_EQ(Query(dir_.path() / "m.json",
                    "m['layers'][0]['name'].encode('latin-1').hex() + ' ' + m['layers'][8]['name'].encode().hex()",
                    scratch_.path()),
              "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20 "
              "c3a974c3a920e282ac20f09f9880");
}

// -list prints what a run prints, except the "Error saving layer" lines,
// and writes nothing at all.
TEST_F(ManifestCli, ListPrintsTheLinesOfARunAndWritesNothing) {
    struct Case {
        std::vector<std::string> options;
        std::string prefix;
    };
    const Case cases[] = {
        {{}, "out/"},
        {{"-tga", "-metatofn"}, "out/"},
        {{}, "missing/"},
        {{"-layernum"}, std::string(250, 'p')},
        {{"-only", "0,5-6"}, "out/"},
        {{"-json", "m.json"}, "out/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.substr(0, 12) + " options: " + std::to_string(c.options.size()));
        TempDir runDir("manifest-run"), listDir("manifest-list");
        fs::copy_file(dir_.path() / "in.psd", runDir.path() / "in.psd");
        fs::copy_file(dir_.path() / "in.psd", listDir.path() / "in.psd");
        fs::create_directory(runDir.path() / "out");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.psd", c.prefix});
        const RunResult run = Run(args, runDir.path());
        args.insert(args.begin(), "-list");
        const RunResult list = Run(args, listDir.path());
        std::string kept;
        for (size_t start = 0, end; start < run.out.size(); start = end + 1) {
            end = run.out.find('\n', start);
            const std::string line = run.out.substr(start, end - start + 1);
            if (line.rfind("Error saving layer ", 0) != 0) kept += line;
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.out, kept);
        EXPECT_EQ(list.err, "");
        std::set<std::string> only{"in.psd"};
        if (std::find(c.options.begin(), c.options.end(), "-json") != c.options.end()) only.insert("m.json");
        EXPECT_EQ(FilesIn(listDir.path()), only);
    }
    // The error lines are there to be left out.
    const RunResult errors = Run({"in.psd", "missing/"});
    EXPECT_NE(errors.out.find("Error saving layer 0 (Background)\n"), std::string::npos);
}

// -only writes the layers it names, byte for byte as a full run does, and
// prints every line.
TEST_F(ManifestCli, OnlyWritesTheSelectedLayers) {
    Psd psd;
    for (int i = 0; i < 8; ++i) psd.layers.push_back(Rgb(0, i, 2, 3, "L" + std::to_string(i), 10u * i + 1));
    psd.layers[3] = MakeLayer(0, 0, 0, 3, "L3", {});  // empty: never a file
    Put("eight.psd", BuildPsd(psd));
    TempDir full("manifest-full");
    fs::copy_file(dir_.path() / "eight.psd", full.path() / "eight.psd");
    const RunResult all = Run({"eight.psd"}, full.path());
    ASSERT_EQ(all.status, 0);

    struct Case {
        const char* list;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"2", {"L2.png"}},
        {"0,2,5", {"L0.png", "L2.png", "L5.png"}},
        {"4-9", {"L4.png", "L5.png", "L6.png", "L7.png"}},
        {"1,4-6", {"L1.png", "L4.png", "L5.png", "L6.png"}},
        {"3", {}},
        {"8-100", {}},
        {"0-2147483647", {"L0.png", "L1.png", "L2.png", "L4.png", "L5.png", "L6.png", "L7.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TempDir runDir("manifest-only");
        fs::copy_file(dir_.path() / "eight.psd", runDir.path() / "eight.psd");
        const RunResult run = Run({"-only", c.list, "eight.psd", "out-"}, runDir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, all.out);
        std::set<std::string> written;
        for (const std::string& name : FilesIn(runDir.path())) {
            if (name == "eight.psd") continue;
            ASSERT_EQ(name.rfind("out-", 0), 0u) << name;
            written.insert(name.substr(4));
            EXPECT_EQ(ReadFile(runDir.path() / name), ReadFile(full.path() / name.substr(4))) << name;
        }
        EXPECT_EQ(written, c.files);
        ExpectChecked({std::string("--only=") + c.list, (dir_.path() / "eight.psd").string()}, scratch_.path());
    }
    // The kinds file: skipped layers keep the path they would have had.
    ExpectChecked({"--only=1,6-7", "--options=-metatofn", (dir_.path() / "in.psd").string()}, scratch_.path());
}

// "-json -": the manifest alone on standard output, byte for byte the one
// a file would get, and on standard error what a run prints.
TEST_F(ManifestCli, ManifestOnStandardOutputMessagesOnStandardError) {
    const std::string input = (dir_.path() / "in.psd").string();
    const std::vector<std::string> optionSets[] = {{"-list"}, {}, {"-tga", "-layernum", "-only", "1-6"}};
    for (const std::vector<std::string>& options : optionSets) {
        SCOPED_TRACE(options.size());
        TempDir toFile("manifest-file"), toStdout("manifest-stdout");
        fs::create_directory(toFile.path() / "out");
        fs::create_directory(toStdout.path() / "out");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-json", "m.json", input, "out/"});
        const RunResult file = Run(args, toFile.path());
        args[options.size() + 1] = "-";
        const RunResult piped = Run(args, toStdout.path());
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(file.err, "");
        EXPECT_EQ(piped.out, Text(toFile.path() / "m.json"));
        EXPECT_EQ(piped.err, file.out);
        EXPECT_EQ(FilesIn(toStdout.path() / "out"), FilesIn(toFile.path() / "out"));
    }
    // Also what ends the run before the walk.
    struct Case {
        std::vector<std::string> args;
        std::string errStart;
        int status;
    };
    const Case cases[] = {
        {{"-json", "-", "missing.psd"}, kBanner + "Error loading missing.psd\n", 1},
        {{"-json", "-", "-only", "x", "in.psd"}, kBanner + "Invalid -only list: x\nUsage: ", 1},
        {{"-json", "-", "--version"}, kBanner, 0},
        {{"-json", "-", "-h"}, kBanner + "Usage: ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
    }
}

TEST_F(ManifestCli, VersionIsTheBannerAlone) {
    const std::vector<std::string> cases[] = {{"--version"}, {"-tga", "--version", "in.psd"}, {"--version", "-x"}};
    for (const std::vector<std::string>& args : cases) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"in.psd"});
}

// In a forked child: becomes the binary, run with `args`.
[[noreturn]] void ExecTool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VARNOCK_BINARY, argv.data());
    _exit(127);
}

// Runs the binary in `cwd` with `args` and its standard output on `out`, a
// descriptor the test opened (a pipe's write end, /dev/full); standard error
// goes to a file in `scratch`. With `pipe` (the read end of `out`'s pipe),
// what comes through it is read while the child runs.
RunResult RunWithStdout(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& scratch, int out,
                        int pipe = -1) {
    const fs::path errPath = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        if (pipe >= 0) close(pipe);
        ExecTool(args);
    }
    RunResult result;
    if (pipe >= 0) {
        close(out);  // the child's copy is the only writer left
        char buffer[4096];
        for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
    }
    int status = -1;
    if (waitpid(pid, &status, 0) == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = Text(errPath);
    return result;
}

// The temporary files of output files (AtomicFile) in `dir`.
bool IsTemporaryFile(const std::string& name) { return name.rfind(".varnock-", 0) == 0; }

// No leftover temporary file of a manifest in `dir`.
void ExpectNoTemporaryFile(const fs::path& dir) {
    for (const std::string& name : FilesIn(dir)) {
        EXPECT_FALSE(IsTemporaryFile(name)) << dir / name;
    }
}

// Any name that fits in a directory takes a manifest: its temporary file
// is named apart from it, not after it.
TEST_F(ManifestCli, ManifestOfTheLongestFileNameIsWritten) {
    ASSERT_EQ(Run({"-list", "-json", "plain.json", "in.psd"}).status, 0);
    const std::string name(255, 'm');
    const RunResult run = Run({"-list", "-json", name, "in.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Run({"-list", "in.psd"}).out);
    EXPECT_EQ(Text(dir_.path() / name), Text(dir_.path() / "plain.json"));
    ExpectNoTemporaryFile(dir_.path());
}

// A manifest that cannot be written: the layers are written all the same,
// then one error line and status 1; no temporary file is left. A link to a
// full device is written through, and stays a link.
TEST_F(ManifestCli, ManifestThatCannotBeWrittenEndsWithStatusOne) {
    fs::create_directory(dir_.path() / "taken");
    const bool haveFull = access("/dev/full", W_OK) == 0;
    if (haveFull) fs::create_symlink("/dev/full", dir_.path() / "full.json");
    const std::string lines = Run({"in.psd", "out1-"}).out;
    struct Case {
        std::string path;
    };
    std::vector<Case> cases = {{"missing/m.json"}, {"taken"}, {std::string(300, 'm')}};
    if (haveFull) cases.push_back({"full.json"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        const RunResult run = Run({"-json", c.path, "in.psd", "out2-"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, lines + "Error saving manifest " + c.path + "\n");
        EXPECT_EQ(run.err, "");
        ExpectNoTemporaryFile(dir_.path());
        EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out2-Background.png"));
        EXPECT_TRUE(fs::is_directory(dir_.path() / "taken"));
        EXPECT_TRUE(fs::is_empty(dir_.path() / "taken"));
    }
    if (haveFull) {
        EXPECT_TRUE(fs::is_symlink(dir_.path() / "full.json"));
        EXPECT_EQ(fs::read_symlink(dir_.path() / "full.json"), "/dev/full");
    }
}

// Under -list and -json -, standard output is the run's result: when it
// cannot be written the run ends with status 1, whatever else went well.
// A run that writes layer files has them as its result, and its status
// stays.
TEST_F(ManifestCli, StandardOutputThatCannotBeWrittenEndsWithStatusOne) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string lines = Run({"-list", "in.psd"}).out;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string written;  // a file the run still writes
    };
    const Case cases[] = {
        {{"-list", "in.psd"}, 1, "Error writing standard output\n", ""},
        {{"-list", "-json", "m.json", "in.psd"}, 1, "Error writing standard output\n", "m.json"},
        {{"-list", "-json", "-", "in.psd"}, 1, lines + "Error saving manifest -\n", ""},
        {{"in.psd", "out3-"}, 0, "", "out3-Background.png"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        const RunResult run = RunWithStdout(c.args, dir_.path(), scratch_.path(), full);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (!c.written.empty()) {
            EXPECT_TRUE(fs::is_regular_file(dir_.path() / c.written)) << c.written;
        }
    }
    close(full);
}

// A manifest path that is a symbolic link: the file it leads to is replaced,
// in that file's own directory, and the link stays as it was. A relative
// link is read from its own directory; a link to nothing makes the file.
TEST_F(ManifestCli, ManifestThroughALinkReplacesTheFileItLeadsTo) {
    ASSERT_EQ(Run({"-list", "-json", "plain.json", "in.psd", "out/"}).status, 0);
    const std::string manifest = Text(dir_.path() / "plain.json");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name in `other` (or "m.json" in dir_), link text
        std::string target;  // in `other`
        bool existed;
    };
    TempDir other("manifest-other");
    const std::string to = other.path().string() + "/";
    const Case cases[] = {
        {"to a file in another directory", {{"m.json", to + "target.json"}}, "target.json", true},
        {"through a relative link there", {{"m.json", to + "hop.json"}, {"hop.json", "target.json"}}, "target.json", true},
        {"to nothing yet", {{"m.json", to + "new.json"}}, "new.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(other.path());
        fs::create_directory(other.path());
        fs::remove(dir_.path() / "m.json");
        if (c.existed) {
            ASSERT_TRUE(WriteFile((other.path() / c.target).string(), Bytes{'o', 'l', 'd'}));
        }
        for (const auto& [name, text] : c.links) {
            fs::create_symlink(text, name == "m.json" ? dir_.path() / name : other.path() / name);
        }
        const RunResult run = Run({"-list", "-json", "m.json", "in.psd", "out/"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Text(other.path() / c.target), manifest);
        for (const auto& [name, text] : c.links) {
            const fs::path link = name == "m.json" ? dir_.path() / name : other.path() / name;
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), text);
        }
        ExpectNoTemporaryFile(dir_.path());
        ExpectNoTemporaryFile(other.path());
        EXPECT_FALSE(fs::exists(dir_.path() / c.target)) << "a relative link read from the working directory";
    }
}

// A pipe is written through: the reader gets the manifest, the pipe stays.
TEST_F(ManifestCli, ManifestIntoAFifoIsWrittenThrough) {
    ASSERT_EQ(Run({"-list", "-json", "plain.json", "in.psd"}).status, 0);
    const fs::path fifo = dir_.path() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
        close(fd);
    });
    const RunResult run = Run({"-list", "-json", "fifo.json", "in.psd"});
    // A run that never opened the pipe would leave the reader waiting: a
    // writer that comes and goes lets it go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) close(release);
    reader.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(received, Text(dir_.path() / "plain.json"));
    struct stat after {};
    ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    ExpectNoTemporaryFile(dir_.path());
}

// -json /dev/stdout with standard output a pipe: every line comes out
// before the manifest begins, nothing spliced into them, however many
// lines the stream held back.
TEST_F(ManifestCli, ManifestOnDevStdoutFollowsEveryLine) {
    Psd psd;
    for (int i = 0; i < 200; ++i) psd.layers.push_back(Rgb(0, 0, 1, 1, "Layer number " + std::to_string(i)));
    Put("many.psd", BuildPsd(psd));
    const RunResult plain = Run({"-list", "-json", "plain.json", "many.psd", "out/"});
    ASSERT_EQ(plain.status, 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The child's standard output is the pipe made here: /dev/stdout leads
    // to it, not to anything of the system's.
    const RunResult run =
        RunWithStdout({"-list", "-json", "/dev/stdout", "many.psd", "out/"}, dir_.path(), scratch_.path(), ends[1], ends[0]);
    close(ends[0]);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, plain.out + Text(dir_.path() / "plain.json"));
}

// Runs the binary in `dir` with `args`, its output thrown away; returns at
// once.
pid_t Spawn(const fs::path& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        ExecTool(args);
    }
    return pid;
}

// The manifest appears whole or not at all. A run over many noisy layers is
// killed at seeded random moments; then runs whose manifest is large (many
// small layers) are killed the moment anything appears under the manifest's
// name or its temporary one: a manifest written in place would be caught
// half done.
TEST_F(ManifestCli, KilledRunLeavesACompleteManifestOrNone) {
    const fs::path manifest = dir_.path() / "m.json";
    auto check = [&](int layers, const std::string& when) {
        SCOPED_TRACE(when);
        if (fs::exists(manifest)) {
            ExpectChecked({"--complete", manifest.string(), std::to_string(layers)}, scratch_.path());
        }
        fs::remove(manifest);
        for (const std::string& name : FilesIn(dir_.path())) {
            if (IsTemporaryFile(name)) fs::remove(dir_.path() / name);  // left by the kill
        }
    };

    constexpr int kNoisyLayers = 600;
    Psd noisy;
    for (int i = 0; i < kNoisyLayers; ++i) noisy.layers.push_back(Rgb(i, i, 48, 48, "Layer " + std::to_string(i), 3u * i + 1));
    Put("noisy.psd", BuildPsd(noisy));
    fs::create_directory(dir_.path() / "out");
    const std::vector<std::string> noisyRun = {"-j", "2", "-json", "m.json", "noisy.psd", "out/"};

    // One whole run, to time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t whole = Spawn(dir_.path(), noisyRun);
    int status = -1;
    ASSERT_EQ(waitpid(whole, &status, 0), whole);
    const auto length = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(manifest));
    check(kNoisyLayers, "the whole run");

    std::mt19937 random(20261214);
    for (int i = 0; i < 6; ++i) {
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(length) *
                           std::uniform_int_distribution<int>(5, 110)(random) / 100;
        const pid_t pid = Spawn(dir_.path(), noisyRun);
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        check(kNoisyLayers, "killed after " + std::to_string(delay.count()) + " us");
    }

    constexpr int kManyLayers = 30000;
    Psd many;
    many.layers.assign(kManyLayers, Rgb(0, 0, 1, 1, "A layer of a file with very many layers"));
    Put("many.psd", BuildPsd(many));
    int caught = 0;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = Spawn(dir_.path(), {"-list", "-json", "m.json", "many.psd"});
        // -list writes no layer file: a temporary file is the manifest's.
        auto appeared = [&] {
            if (access(manifest.c_str(), F_OK) == 0) return true;
            const std::set<std::string> names = FilesIn(dir_.path());
            return std::any_of(names.begin(), names.end(), IsTemporaryFile);
        };
        bool seen = false;
        while (!seen && waitpid(pid, &status, WNOHANG) == 0) seen = appeared();
        if (seen) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ++caught;
        }
        check(kManyLayers, seen ? "killed when the manifest appeared" : "ran to the end before it was seen");
    }
    if (caught == 0) std::printf("note: no run was caught while writing its manifest\n");
}

}  // namespace
}  // namespace varnock::test
