// -srgb against an independent conversion of the same stored composite:
// ImageMagick 6's `convert 'f.psd[0]' -profile sRGB.icc`, which reads the
// merged image and converts it from the embedded profile through lcms2. For
// every file of the corpus and corpus-more with a stored composite that
// -srgb converts, `-list -merged m.png -srgb` must agree with it within a
// mean of 1.0 and a 99th percentile of 4 per channel, both flattened over
// white; and where the renderer's composite matches the stored one today
// (tests/corpus_composite_matches.tsv), `-composite -srgb` as well.
//
// A file whose merged image ImageMagick reads otherwise than varnock
// (before any conversion: another image, or its alpha taken otherwise) says
// nothing of the conversion and is skipped, naming the difference; so is
// every file where ImageMagick or an sRGB profile is not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/CorpusComposite.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

// The Debian package's convert; /usr/local may hold something else.
const fs::path kConvert = "/usr/bin/convert";

fs::path SrgbProfilePath() {
    for (const char* path : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc"}) {
        if (fs::exists(path)) return path;
    }
    return {};
}

// Composites that match the stored one only through the ink formula, which
// takes every full-ink black to 0: threshold in CMYK gives black of all four
// inks where the stored image has black ink alone, which a profile tells
// apart.
const std::map<std::string, std::string> kCompositeMisses = {
    {"psd-tools/tests__psd_files__adjustments__threshold_cmyk.psd", "threshold's black is all four inks"},
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ColourNote(const fs::path& manifest) {
    const std::string json = ReadText(manifest);
    const std::string key = "\"colourManagement\": \"";
    const size_t at = json.find(key);
    if (at == std::string::npos) return {};
    return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ImageMagick's reading of the stored composite, with `more` arguments
// before the output.
RgbaImage ImageMagickReading(const fs::path& input, const fs::path& out, const std::vector<std::string>& more) {
    std::string command = "'" + kConvert.string() + "' '" + input.string() + "[0]'";
    for (const std::string& arg : more) command += " '" + arg + "'";
    command += " 'PNG32:" + out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return DecodeRgba(out);
}

std::string Describe(const Difference& d) {
    return "colour mean " + std::to_string(d.colourMean) + ", p99 " + std::to_string(d.colourP99);
}

bool ColourWithin(const Difference& d) { return d.colourMean <= 1.0 && d.colourP99 <= 4; }

bool ListedAsMatching(const std::string& folder, const std::string& file) {
    std::ifstream in(fs::path(VARNOCK_SOURCE_DIR) / "tests" / "corpus_composite_matches.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(folder + "\t", 0) == 0 && EndsWith(line, "\t" + file)) return true;
    }
    return false;
}

void ExpectConversionAgrees(const char* folder, const fs::path& corpus, const std::string& file) {
    if (!fs::exists(kConvert)) GTEST_SKIP() << "ImageMagick is not installed (" << kConvert << ")";
    const fs::path srgb = SrgbProfilePath();
    if (srgb.empty()) GTEST_SKIP() << "no sRGB profile installed (icc-profiles-free or colord-data)";
    const fs::path input = corpus / "files" / file;
    TempDir dir("corpus-srgb");
    const fs::path merged = dir.path() / "m.png", plain = dir.path() / "p.png", manifest = dir.path() / "m.json";
    const RunResult run = RunTool({"-list", "-merged", merged.string(), "-srgb", "-json", manifest.string(),
                                   input.string()},
                                  dir.path());
    const std::string note = ColourNote(manifest);
    if (!EndsWith(note, " to sRGB")) GTEST_SKIP() << "not converted: " << note;
    ASSERT_EQ(run.status, 0) << run.err;
    RunTool({"-list", "-merged", plain.string(), input.string()}, dir.path());
    const RgbaImage ours = DecodeRgba(merged);
    const RgbaImage oursPlain = DecodeRgba(plain);
    const RgbaImage theirsPlain = ImageMagickReading(input, dir.path() / "ip.png", {});
    if (!theirsPlain.ok || !oursPlain.ok || theirsPlain.width != oursPlain.width ||
        theirsPlain.height != oursPlain.height) {
        GTEST_SKIP() << "ImageMagick reads no stored composite of this size";
    }
    const Difference before = Compare(oursPlain, theirsPlain, false);
    if (!ColourWithin(before)) GTEST_SKIP() << "ImageMagick reads the stored composite otherwise: " << Describe(before);
    const RgbaImage theirs = ImageMagickReading(input, dir.path() / "is.png", {"-profile", srgb.string()});
    ASSERT_TRUE(theirs.ok && ours.ok);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    Difference d = Compare(ours, theirs, false);
    RgbaImage reference = theirs;
    if (!ColourWithin(d)) {
        // ImageMagick's default intent is perceptual without black-point
        // compensation: the same for a matrix profile, but not for a CMYK
        // profile's tables. Its reading with the editor's intent, which
        // -srgb uses, is the reference there.
        const RgbaImage relative = ImageMagickReading(
            input, dir.path() / "ir.png",
            {"-intent", "relative", "-black-point-compensation", "-profile", srgb.string()});
        ASSERT_TRUE(relative.ok);
        const Difference r = Compare(ours, relative, false);
        std::cout << file << ": perceptual " << Describe(d) << "; relative with black-point compensation "
                  << Describe(r) << "\n";
        d = r;
        reference = relative;
    }
    EXPECT_TRUE(ColourWithin(d)) << note << ": -merged -srgb " << Describe(d);

    if (!ListedAsMatching(folder, file) || kCompositeMisses.count(file) != 0) return;
    const fs::path composite = dir.path() / "c.png";
    const RunResult rendered =
        RunTool({"-list", "-composite", composite.string(), "-srgb", input.string()}, dir.path());
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Difference c = Compare(DecodeRgba(composite), reference, false);
    EXPECT_TRUE(ColourWithin(c)) << note << ": -composite -srgb " << Describe(c);
}

class CorpusSrgb : public ::testing::TestWithParam<std::string> {};
TEST_P(CorpusSrgb, AgreesWithImageMagicksConversion) { ExpectConversionAgrees("corpus", kCorpus, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Files, CorpusSrgb, ::testing::ValuesIn(Files(Table())), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusSrgb);

class CorpusMoreSrgb : public ::testing::TestWithParam<std::string> {};
TEST_P(CorpusMoreSrgb, AgreesWithImageMagicksConversion) {
    ExpectConversionAgrees("corpus-more", kCorpusMore, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Files, CorpusMoreSrgb, ::testing::ValuesIn(Files(MoreTable())), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusMoreSrgb);

}  // namespace
}  // namespace varnock::test
