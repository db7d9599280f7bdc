// The layer export, through the real binary: output names, sanitising,
// collisions, failed writes, and the bytes that end up in the files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/LayerExport.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// The layer as the test states it: rectangle, name, flags and its pixels as
// red, green, blue, alpha bytes, stored as the channels alpha, red, green,
// blue.
Layer RgbaLayer(int32_t top, int32_t left, int32_t width, int32_t height, const std::string& name, const Bytes& rgba,
                uint8_t flags = 0) {
    Bytes planes[4];
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        planes[0].push_back(rgba[i + 3]);
        for (size_t c = 0; c < 3; ++c) planes[c + 1].push_back(rgba[i + c]);
    }
    Layer layer = MakeLayer(top, left, top + height, left + width, name,
                            {RawChannel(planes[0], -1), RawChannel(planes[1], 0), RawChannel(planes[2], 1),
                             RawChannel(planes[3], 2)});
    layer.flags = flags;
    return layer;
}

// A `width` x 1 layer of one colour in RLE channels: a few KB for a million
// pixels.
Layer FlatRow(int32_t width, const std::string& name, const Bytes& rgba) {
    std::vector<Channel> channels;
    for (int16_t id = -1; id < 3; ++id) {
        const uint8_t value = rgba[id < 0 ? 3 : static_cast<size_t>(id)];
        channels.push_back(RleFromPackedRows({PackBits(Bytes(static_cast<size_t>(width), value))}, id));
    }
    return MakeLayer(0, 0, 1, width, name, channels);
}

Layer Dot(const std::string& name, int32_t top = 0, int32_t left = 0, Bytes rgba = {1, 2, 3, 255}) {
    return RgbaLayer(top, left, 1, 1, name, rgba);
}

std::string LayerLine(int index, const std::string& name, int width, int height, int x, int y, bool hidden = false) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(width) +
           ", height:" + std::to_string(height) + ", x:" + std::to_string(x) + ", y:" + std::to_string(y) +
           (hidden ? ", HIDDEN" : "") + "\n";
}

const std::string kBanner = "varnock v1.1\n";

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varnock-export-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "out");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path Out() const { return root_ / "out"; }
    // The prefix that puts every output file into Out().
    std::string OutPrefix() const { return Out().string() + "/"; }

    fs::path WritePsd(std::vector<Layer> layers) {
        Psd psd;
        psd.width = psd.height = 4;
        psd.layers = std::move(layers);
        const fs::path path = root_ / "in.psd";
        EXPECT_TRUE(WriteFile(path.string(), BuildPsd(psd)));
        return path;
    }

    // Runs the binary with `args`, in `cwd` (Out() when empty).
    RunResult Run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        return RunTool(args, root_, cwd.empty() ? Out() : cwd);
    }

    std::set<std::string> FilesIn(const fs::path& dir) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
    void ClearOut() {
        for (const auto& entry : fs::directory_iterator(Out())) fs::remove_all(entry.path());
    }

    fs::path root_;
};

// ---------------------------------------------------------------------------
// Output names.

TEST_F(ExportTest, NameFormsFromPrefixIndexOffsetAndName) {
    const fs::path input = WritePsd({Dot("Ground", 4, 2), RgbaLayer(-3, -5, 2, 2, "Sky", Bytes(16, 9))});
    const std::string out = kBanner + LayerLine(0, "Ground", 1, 1, 2, 4) + LayerLine(1, "Sky", 2, 2, -5, -3);
    struct Case {
        std::vector<std::string> options;
        std::string prefix;  // after the output directory
        std::set<std::string> files;
    };
    const Case cases[] = {
        {{}, "p_", {"p_Ground.png", "p_Sky.png"}},
        {{"-layernum"}, "p_", {"p_0-Ground.png", "p_1-Sky.png"}},
        {{"-metatofn"}, "p_", {"p_0-x2_y4_Ground.png", "p_1-x-5_y-3_Sky.png"}},
        {{"-metatofn", "-layernum"}, "p_", {"p_0-x2_y4_Ground.png", "p_1-x-5_y-3_Sky.png"}},
        {{"-layernum", "-metatofn"}, "p_", {"p_0-x2_y4_Ground.png", "p_1-x-5_y-3_Sky.png"}},
        {{"-tga"}, "", {"Ground.tga", "Sky.tga"}},
        {{"-tga", "-metatofn"}, "", {"0-x2_y4_Ground.tga", "1-x-5_y-3_Sky.tga"}},
        // The prefix is taken as typed: no separator, nothing sanitised.
        {{"-layernum"}, "my layer.", {"my layer.0-Ground.png", "my layer.1-Sky.png"}},
    };
    for (const Case& c : cases) {
        std::string trace = "prefix '" + c.prefix + "', options:";
        for (const std::string& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace);
        ClearOut();
        std::vector<std::string> args = c.options;
        args.push_back(input.string());
        args.push_back(OutPrefix() + c.prefix);
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FilesIn(Out()), c.files);
    }
}

TEST_F(ExportTest, NamesAreSanitisedByteByByteAndCutAt32Bytes) {
    struct Case {
        std::string name;
        std::string shown;  // in the layer line: cut, not sanitised
        std::string file;   // after "<index>-"
    };
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const std::string thirtyTwoDot = "0123456789abcdefghijklmnopqrstu.";
    const std::vector<Case> cases = {
        {"Layer 1 copy", "Layer 1 copy", "Layer_1_copy"},
        {"a.b/c", "a.b/c", "a_b_c"},
        {"\xE9", "\xE9", "_"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf__"},           // UTF-8: one underscore per byte
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5", "____5"},      // a three-byte character and a blank
        {"../../up", "../../up", "______up"},               // never leaves the output directory
        {"/etc/x", "/etc/x", "_etc_x"},
        {"keep-_AZaz09", "keep-_AZaz09", "keep-_AZaz09"},
        {"tab\there\x7F", "tab\there\x7F", "tab_here_"},
        {forty, forty.substr(0, 32), forty.substr(0, 32)},
        {thirtyTwoDot, thirtyTwoDot, "0123456789abcdefghijklmnopqrstu_"},
        {"", "", ""},
    };
    std::vector<Layer> layers;
    std::string expectedOut = kBanner;
    std::set<std::string> expectedFiles;
    for (size_t i = 0; i < cases.size(); ++i) {
        layers.push_back(Dot(cases[i].name));
        expectedOut += LayerLine(static_cast<int>(i), cases[i].shown, 1, 1, 0, 0);
        expectedFiles.insert(std::to_string(i) + "-" + cases[i].file + ".png");
    }
    const RunResult run = Run({"-layernum", WritePsd(layers).string(), OutPrefix()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(FilesIn(Out()), expectedFiles);
}

TEST_F(ExportTest, EmptyNameWithoutPrefixOrOptionsWritesDotPngInTheWorkingDirectory) {
    const fs::path input = WritePsd({Dot("")});
    const RunResult run = Run({input.string()}, Out());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + LayerLine(0, "", 1, 1, 0, 0));
    EXPECT_EQ(FilesIn(Out()), std::set<std::string>{".png"});
}

TEST_F(ExportTest, NamesThatSanitiseAlikeLeaveTheLaterLayersFile) {
    const fs::path input = WritePsd({Dot("a b", 0, 0, {255, 0, 0, 255}), Dot("a.b", 0, 0, {0, 0, 255, 255})});
    const RunResult run = Run({input.string(), OutPrefix()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + LayerLine(0, "a b", 1, 1, 0, 0) + LayerLine(1, "a.b", 1, 1, 0, 0));
    EXPECT_EQ(FilesIn(Out()), std::set<std::string>{"a_b.png"});
    const RgbaImage png = DecodeRgba(Out() / "a_b.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.pixels, (Bytes{0, 0, 255, 255}));
}

// -utf8 names the files after the layers' own characters: with -full the
// Unicode name's, else the record's bytes where they are UTF-8. The lines
// print the names as without it.
TEST_F(ExportTest, Utf8KeepsTheNamesCharactersInFileNames) {
    const std::string pyojun = "\xED\x91\x9C\xEC\xA4\x80";  // Korean, U+D45C U+C900
    const std::string grosse = "Gr\xC3\xB6\xC3\x9F" "e 2";
    Layer korean = Dot("Layer 1");
    korean.afterName = UnicodeNameBlock(u"\uD45C\uC900");
    const fs::path input = WritePsd({korean, Dot(grosse), Dot("a/b.c"), Dot(".."), Dot("caf\xE9")});
    const std::string rest = LayerLine(1, grosse, 1, 1, 0, 0) + LayerLine(2, "a/b.c", 1, 1, 0, 0) +
                             LayerLine(3, "..", 1, 1, 0, 0) + LayerLine(4, "caf\xE9", 1, 1, 0, 0);
    struct Case {
        std::vector<std::string> options;
        std::string first;  // the first layer's name in its line
        std::set<std::string> files;
    };
    const Case cases[] = {
        {{"-utf8"}, "Layer 1", {"Layer 1.png", grosse + ".png", "a_b.c.png", "_..png", "caf_.png"}},
        {{"-utf8", "-full"}, pyojun, {pyojun + ".png", grosse + ".png", "a_b.c.png", "_..png", "caf_.png"}},
        {{"-full"}, pyojun, {"______.png", "Gr____e_2.png", "a_b_c.png", "__.png", "caf_.png"}},
        {{"-utf8", "-full", "-layernum", "-tga"}, pyojun, {"0-" + pyojun + ".tga", "1-" + grosse + ".tga",
                                                         "2-a_b.c.tga", "3-_..tga", "4-caf_.tga"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& o : c.options) trace += o + " ";
        SCOPED_TRACE(trace);
        ClearOut();
        std::vector<std::string> args = c.options;
        args.push_back(input.string());
        args.push_back(OutPrefix());
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, c.first, 1, 1, 0, 0) + rest);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FilesIn(Out()), c.files);
    }
}

// ---------------------------------------------------------------------------
// Failed writes: one error line per layer, and the walk goes on.

TEST_F(ExportTest, MissingOutputDirectoryGivesAnErrorLinePerExportableLayer) {
    const fs::path input = WritePsd({Dot("Sky 1"), RgbaLayer(0, 3, 0, 2, "Empty", {}), Dot("Tree")});
    for (const char* format : {"png", "tga"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args = {input.string(), (root_ / "missing" / "p_").string()};
        if (std::strcmp(format, "tga") == 0) args.insert(args.begin(), "-tga");
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "Sky 1", 1, 1, 0, 0) + "Error saving layer 0 (Sky_1)\n" +
                               LayerLine(1, "Empty", 0, 2, 3, 0) + LayerLine(2, "Tree", 1, 1, 0, 0) +
                               "Error saving layer 2 (Tree)\n");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists(root_ / "missing"));
        EXPECT_TRUE(FilesIn(Out()).empty());
    }
}

TEST_F(ExportTest, PathsLongerThan255CharactersAreRefusedNotCut) {
    // The prefix makes "<prefix>A.png" exactly 255 characters; "BB" is one
    // more. The path components stay under the file-name limit.
    const std::string dir = OutPrefix();
    ASSERT_LT(dir.size(), 200u);
    const std::string prefix = dir + std::string(255 - dir.size() - std::string("A.png").size(), 'p');
    ASSERT_EQ((prefix + "A.png").size(), 255u);
    const fs::path input = WritePsd({Dot("A"), Dot("BB"), Dot("C")});

    for (const char* option : {"", "-tga"}) {
        SCOPED_TRACE(*option ? option : "png");
        ClearOut();
        std::vector<std::string> args = {input.string(), prefix};
        if (*option) args.insert(args.begin(), option);
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "A", 1, 1, 0, 0) + LayerLine(1, "BB", 1, 1, 0, 0) +
                               "Error saving layer 1 (BB)\n" + LayerLine(2, "C", 1, 1, 0, 0));
        const std::string extension = *option ? ".tga" : ".png";
        const std::string tail = prefix.substr(dir.size());
        EXPECT_EQ(FilesIn(Out()), (std::set<std::string>{tail + "A" + extension, tail + "C" + extension}));
    }
}

// ---------------------------------------------------------------------------
// What the files hold.

TEST_F(ExportTest, PngAndTgaHoldTheLayersColoursHiddenLayersIncluded) {
    // Top row, then bottom row; every component differs, and the clear
    // pixel keeps its colour.
    const Bytes layerRgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 0,
                             130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 255};
    const fs::path input =
        WritePsd({RgbaLayer(1, 0, 3, 2, "Grid", layerRgba), RgbaLayer(0, 0, 1, 1, "Ghost", {5, 6, 7, 8}, 0x02)});
    const std::string out = kBanner + LayerLine(0, "Grid", 3, 2, 0, 1) + LayerLine(1, "Ghost", 1, 1, 0, 0, true);

    const RunResult png = Run({input.string(), OutPrefix()});
    EXPECT_EQ(png.status, 0);
    EXPECT_EQ(png.out, out);
    const RgbaImage grid = DecodeRgba(Out() / "Grid.png");
    ASSERT_TRUE(grid.ok);
    EXPECT_EQ(grid.width, 3u);
    EXPECT_EQ(grid.height, 2u);
    EXPECT_EQ(grid.pixels, layerRgba);
    const RgbaImage ghost = DecodeRgba(Out() / "Ghost.png");
    ASSERT_TRUE(ghost.ok);
    EXPECT_EQ(ghost.pixels, (Bytes{5, 6, 7, 8}));

    const RunResult tga = Run({"-tga", input.string(), OutPrefix()});
    EXPECT_EQ(tga.status, 0);
    EXPECT_EQ(tga.out, out);
    const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes gridTga = header;
    gridTga.insert(gridTga.end(), {3, 0, 2, 0, 32, 8,  // bottom row first, blue green red alpha
                                   150, 140, 130, 160, 190, 180, 170, 200, 230, 220, 210, 255,  //
                                   30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 0});
    EXPECT_EQ(ReadFile(Out() / "Grid.tga"), gridTga);
    Bytes ghostTga = header;
    ghostTga.insert(ghostTga.end(), {1, 0, 1, 0, 32, 8, 7, 6, 5, 8});
    EXPECT_EQ(ReadFile(Out() / "Ghost.tga"), ghostTga);
    EXPECT_EQ(FilesIn(Out()), (std::set<std::string>{"Grid.png", "Ghost.png", "Grid.tga", "Ghost.tga"}));
}

TEST_F(ExportTest, LayersWithAnEmptyRectangleWriteNothing) {
    const fs::path input = WritePsd({RgbaLayer(0, 3, 0, 2, "NoWidth", {}), RgbaLayer(2, 0, 5, 0, "NoHeight", {}),
                                     Dot("Kept", 1, 1)});
    for (const char* option : {"-layernum", "-tga"}) {
        SCOPED_TRACE(option);
        ClearOut();
        const RunResult run = Run({option, input.string(), OutPrefix()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "NoWidth", 0, 2, 3, 0) + LayerLine(1, "NoHeight", 5, 0, 0, 2) +
                               LayerLine(2, "Kept", 1, 1, 1, 1));
        EXPECT_EQ(FilesIn(Out()), std::set<std::string>{std::strcmp(option, "-tga") == 0 ? "Kept.tga" : "2-Kept.png"});
    }
}

TEST_F(ExportTest, ExistingFilesAreReplacedWhole) {
    const fs::path input = WritePsd({Dot("Sky")});
    ASSERT_TRUE(WriteFile((Out() / "Sky.png").string(), Bytes(50000, 'x')));
    ASSERT_TRUE(WriteFile((Out() / "Sky.tga").string(), Bytes(50000, 'x')));
    ASSERT_EQ(Run({input.string(), OutPrefix()}).status, 0);
    ASSERT_EQ(Run({"-tga", input.string(), OutPrefix()}).status, 0);
    const RgbaImage png = DecodeRgba(Out() / "Sky.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.pixels, (Bytes{1, 2, 3, 255}));
    const Bytes file = ReadFile(Out() / "Sky.png");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.end() - 8, file.end() - 4), "IEND") << "old bytes left after the PNG";
    EXPECT_EQ(fs::file_size(Out() / "Sky.tga"), 22u);
}

// A link at the output path: the file it leads to is replaced and the link
// stays. A new file gets the mode fopen would give it; a replaced one keeps
// its own.
TEST_F(ExportTest, OutputThroughALinkReplacesTheFileItLeadsToAndModesStay) {
    const fs::path input = WritePsd({Dot("Sky"), Dot("New")});
    const mode_t mask = umask(022);
    umask(mask);
    for (const char* option : {"-layernum", "-tga"}) {
        SCOPED_TRACE(option);
        ClearOut();
        fs::remove_all(root_ / "elsewhere");
        fs::create_directory(root_ / "elsewhere");
        const std::string extension = std::strcmp(option, "-tga") == 0 ? ".tga" : ".png";
        const fs::path target = root_ / "elsewhere" / ("target" + extension);
        ASSERT_TRUE(WriteFile(target.string(), Bytes(100, 'x')));
        fs::permissions(target, fs::perms(0640));
        const fs::path link = Out() / ("0-Sky" + extension);
        fs::create_symlink("../elsewhere/target" + extension, link);

        const RunResult run = Run({"-layernum", option, input.string(), OutPrefix()});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "../elsewhere/target" + extension);
        const Bytes replaced = ReadFile(target);
        EXPECT_EQ(replaced, ReadFile(Out() / ("1-New" + extension))) << "the same pixels, the same file";
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        EXPECT_EQ(fs::status(Out() / ("1-New" + extension)).permissions(), fs::perms(0666 & ~mask));
        EXPECT_EQ(FilesIn(Out()), (std::set<std::string>{"0-Sky" + extension, "1-New" + extension}));
        EXPECT_EQ(FilesIn(root_ / "elsewhere"), std::set<std::string>{"target" + extension});
    }
}

// ---------------------------------------------------------------------------
// Sides at the writers' limits: the largest side each format takes is
// written, one more is refused.

TEST_F(ExportTest, TgaSideOf65535IsWrittenAndOf65536Refused) {
    const Bytes rgba = {10, 20, 30, 200};
    const fs::path input = WritePsd({FlatRow(65535, "Edge", rgba), FlatRow(65536, "Over", rgba), Dot("After")});
    const RunResult run = Run({"-tga", input.string(), OutPrefix()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + LayerLine(0, "Edge", 65535, 1, 0, 0) + LayerLine(1, "Over", 65536, 1, 0, 0) +
                           "Error saving layer 1 (Over)\n" + LayerLine(2, "After", 1, 1, 0, 0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FilesIn(Out()), (std::set<std::string>{"Edge.tga", "After.tga"}));
    Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 32, 8};
    for (int i = 0; i < 65535; ++i) expected.insert(expected.end(), {30, 20, 10, 200});
    EXPECT_TRUE(ReadFile(Out() / "Edge.tga") == expected);
}

// libpng refuses a side over 1,000,000 at the header, which ends the run;
// the file begun for the layer is removed.
// With two threads the refused layer is encoded on a worker and its error
// replayed when its turn comes.
TEST_F(ExportTest, PngSideOf1000000IsWrittenAndOf1000001EndsTheRun) {
    const Bytes rgba = {10, 20, 30, 200};
    const fs::path input = WritePsd({FlatRow(1000000, "Edge", rgba), FlatRow(1000001, "Over", rgba), Dot("After")});
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        ClearOut();
        const RunResult run = Run({"-j", jobs, input.string(), OutPrefix()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "Edge", 1000000, 1, 0, 0) + LayerLine(1, "Over", 1000001, 1, 0, 0));
        EXPECT_EQ(run.err, "libpng warning: Image width exceeds user limit in IHDR\n"
                           "libpng ERROR: Invalid IHDR data\n");
        EXPECT_EQ(FilesIn(Out()), (std::set<std::string>{"Edge.png"}));
        const RgbaImage edge = DecodeRgba(Out() / "Edge.png");
        ASSERT_TRUE(edge.ok) << edge.error;
        EXPECT_EQ(edge.width, 1000000u);
        EXPECT_EQ(edge.height, 1u);
        Bytes pixels;
        for (int i = 0; i < 1000000; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        EXPECT_TRUE(edge.pixels == pixels);
    }
}

// A layer whose file is refused is never decoded: the limits decide what is
// read as well as what is written, for the width and the height alike.
TEST(LayerFileRefused, SidesUpToEachWritersLimitAreTakenOneMoreIsNot) {
    struct Case {
        bool tga;
        int width, height;
        bool refused;
    };
    const Case cases[] = {
        {true, 65535, 1, false},    {true, 1, 65535, false},    {true, 65536, 1, true},    {true, 1, 65536, true},
        {false, 1000000, 1, false}, {false, 1, 1000000, false}, {false, 1000001, 1, true}, {false, 1, 1000001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tga ? "tga " : "png ") + std::to_string(c.width) + "x" + std::to_string(c.height));
        Options options;
        options.tga = c.tga;
        ExportedLayer layer{};
        layer.width = c.width;
        layer.height = c.height;
        layer.name[0] = 'a';
        EXPECT_EQ(LayerFileRefused(layer, options), c.refused);
    }
}

// ---------------------------------------------------------------------------
// -utf8 names on their own.

TEST(SanitiseUtf8Name, KeepsCharactersAndReplacesOnlyWhatIsUnsafe) {
    const std::string a31(31, 'a');
    const std::string pyo = "\xED\x91\x9C";  // U+D45C, three bytes
    struct Case {
        std::string name;  // at most 32 bytes, as the record gives it
        std::string file;
    };
    const Case cases[] = {
        {"Layer 1 copy (2), 50%!", "Layer 1 copy (2), 50%!"},  // blanks and punctuation stay
        {pyo + "\xEC\xA4\x80", pyo + "\xEC\xA4\x80"},           // Korean
        {"Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80", "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"a/b\\c:d", "a_b\\c:d"},
        {"tab\there\x7F\x01\x1F!", "tab_here___!"},
        {".hidden", "_hidden"},
        {".", "_"},
        {"..", "_."},
        {"../../up", "_._.._up"},
        {"a.b.", "a.b."},
        // Every byte of an invalid sequence: Latin-1, a lone lead byte, a
        // stray continuation byte, an overlong '/', a surrogate.
        {"caf\xE9", "caf_"},
        {"\xE4" "A\x80", "_A_"},
        {"\xC0\xAF", "__"},
        {"\xED\xA0\x80", "___"},
        {"ab" + pyo.substr(0, 2), "ab__"},  // short of 32 bytes: ends in a broken character
        // The 32-byte cut inside a character leaves it out; a bad byte at
        // the end of a full name is still a bad byte.
        {a31 + pyo.substr(0, 1), a31},
        {a31.substr(1) + pyo.substr(0, 2), a31.substr(1)},
        {a31 + "\xFF", a31 + "_"},
        {a31.substr(2) + pyo, a31.substr(2) + pyo},
        {"", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        ASSERT_LE(c.name.size(), kNameBufferSize - 1);
        char name[kNameBufferSize] = {};
        std::memcpy(name, c.name.data(), c.name.size());
        SanitiseUtf8Name(name);
        EXPECT_EQ(std::string(name), c.file);
    }
}

// ---------------------------------------------------------------------------
// An encode in memory, as a worker thread makes it, that memory runs out on.

// A file of 16 MiB of noise whose recording gets 8 MiB: nothing is thrown,
// and the commit encodes the layer again straight into its file, as one
// thread does, so that the file does not depend on the number of threads.
// In a child, which alone runs under the limit.
TEST(PrepareLayer, AnEncodeThatRunsOutOfMemoryIsWrittenStraightIntoItsFile) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    TempDir dir("encode");
    const fs::path messages = dir.path() / "messages.txt";
    const std::string prefix = dir.path().string() + "/";
    constexpr int kSide = 2048;
    const Bytes noise = Noise(size_t{4} * kSide * kSide, 7);
    const int status = InChild([&] {
        std::vector<uint32_t> pixels(noise.size() / 4);
        std::memcpy(pixels.data(), noise.data(), noise.size());
        Options options;
        options.prefix = prefix.c_str();
        options.messages = std::fopen(messages.c_str(), "w");
        ExportedLayer layer{0, 0, 0, kSide, kSide, "Noise", pixels.data()};
        PreparedLayer prepared;
        if (options.messages == nullptr || !LimitAddressSpace(rlim_t{8} << 20)) return 10;
        PrepareLayer(layer, options, true, prepared);
        LiftAddressSpaceLimit();
        const bool written = CommitLayer(layer, prepared, options);
        std::fclose(options.messages);
        return !prepared.png.OutOfMemory() ? 12 : !written ? 11 : 0;
    });
    ASSERT_NE(status, 10) << "the limit could not be set";
    EXPECT_EQ(status, 0) << "11: not written, 12: not out of memory, 255: thrown, above 128: killed";
    EXPECT_TRUE(ReadFile(messages).empty());
    const RgbaImage png = DecodeRgba(dir.path() / "Noise.png");
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, uint32_t{kSide});
    // The pixels as they were in memory (blue, green, red, alpha bytes).
    Bytes rgba = noise;
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    EXPECT_TRUE(png.pixels == rgba);
}

// ---------------------------------------------------------------------------
// The red/blue swap on its own.

TEST(SwapRedBlue, ExchangesBytesZeroAndTwoOfExactlyTheGivenPixels) {
    // Memory bytes 10, 20, 30, 40 read 30, 20, 10, 40 afterwards; the pixel
    // after the count is left alone.
    uint8_t bytes[12] = {10, 20, 30, 40, 0, 255, 128, 7, 1, 2, 3, 4};
    uint32_t pixels[3];
    std::memcpy(pixels, bytes, sizeof bytes);
    SwapRedBlue(pixels, 2);
    std::memcpy(bytes, pixels, sizeof bytes);
    const uint8_t expected[12] = {30, 20, 10, 40, 128, 255, 0, 7, 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

}  // namespace
}  // namespace varnock::test
