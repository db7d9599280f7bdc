// The renderer against the editor's own rendering: every file of the shared
// corpus, and of the further files beside it (../shared/corpus-more), that
// Photoshop saved with its layers and a merged image (each folder's
// COMPOSITE.tsv), rendered with `-list -composite` and compared with that
// merged image as an independent reader reads it.
//
// Both images are flattened over white first: the editor stores the merged
// colour matted on white where the document is transparent. A file matches
// when colour and alpha each differ by at most 1.0 on average and by at most
// 4 at the 99th percentile.
//
// Every tier (structural, adjustments, effects, dissolve's noise) is judged
// by the files of it that match today, listed in
// tests/corpus_composite_matches.tsv: a listed file that stops matching
// fails, naming itself; a file not listed that matches is reported, with the
// line to add. Each tier of each folder has a floor below which its list
// may not be cut (kFloors), so that a file cannot leave the list unnoticed.
//
// Running the whole executable prints a summary line per tier at the end,
// and the lines to add to the list: `test_corpus_composite --gtest_brief=1`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The two folders, by the name the list of matches gives them.
struct Folder {
    const char* name;
    const fs::path& path;
    const std::vector<CompositeRow>& table;
};
const Folder kShared{"corpus", kCorpus, Table()};
const Folder kMore{"corpus-more", kCorpusMore, MoreTable()};

// How many files of each tier must be in the list, by folder and tier:
// what matched when the list was written. Raise a floor with its list.
const std::map<std::pair<std::string, std::string>, size_t> kFloors = {
    {{"corpus", "structural"}, 111},      {{"corpus", "adjustments"}, 14},
    {{"corpus", "effects"}, 16},          {{"corpus", "dissolve"}, 1},
    {{"corpus-more", "structural"}, 37},  {{"corpus-more", "adjustments"}, 36},
    {{"corpus-more", "effects"}, 0},      {{"corpus-more", "dissolve"}, 1},
};

const fs::path kMatchList = fs::path(VARNOCK_SOURCE_DIR) / "tests" / "corpus_composite_matches.tsv";

struct Listed {
    std::string folder, tier, file;
};

// The list of the files that match: folder, tier and file a line, `#`
// starting a comment.
std::vector<Listed> ReadMatchList() {
    std::vector<Listed> listed;
    std::ifstream in(kMatchList);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream split(line);
        Listed entry;
        std::getline(split, entry.folder, '\t');
        std::getline(split, entry.tier, '\t');
        std::getline(split, entry.file, '\t');
        listed.push_back(entry);
    }
    return listed;
}

const std::vector<Listed>& MatchList() {
    static const std::vector<Listed> listed = ReadMatchList();
    return listed;
}

bool IsListed(const Folder& folder, const std::string& file) {
    return std::any_of(MatchList().begin(), MatchList().end(),
                       [&](const Listed& l) { return l.folder == folder.name && l.file == file; });
}

// Files that match, by folder and tier, over the files this process ran,
// and the ones among them that the list does not hold yet.
std::map<std::pair<std::string, std::string>, std::pair<int, int>> tally;
std::vector<std::string> newlyMatching;

class SummaryLines : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto& [key, counts] : tally) {
            std::cout << key.first << "/COMPOSITE.tsv " << key.second << ": " << counts.first << " of "
                      << counts.second << " match\n";
        }
        for (const std::string& line : newlyMatching) {
            std::cout << "newly matches, add to tests/" << kMatchList.filename().string() << ": " << line << "\n";
        }
    }
};
[[maybe_unused]] ::testing::Environment* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryLines);

void ExpectStoredComposite(const Folder& folder, const std::string& file) {
    const auto row =
        std::find_if(folder.table.begin(), folder.table.end(), [&](const CompositeRow& r) { return r.file == file; });
    ASSERT_NE(row, folder.table.end());
    TempDir scratch;
    const fs::path out = scratch.path() / "composite.png";
    const RunResult run = RunTool({"-list", "-composite", out.string(), (folder.path / "files" / file).string()},
                                  scratch.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const RgbaImage rendered = DecodeRgba(out);
    const RgbaImage stored = DecodeRgba(folder.path / row->png);
    ASSERT_TRUE(rendered.ok) << rendered.error;
    ASSERT_TRUE(stored.ok) << stored.error;
    ASSERT_EQ(rendered.width, stored.width);
    ASSERT_EQ(rendered.height, stored.height);
    // The reader behind the png column takes the white out of most merged
    // images, but not of all (the grey PSB gray0.psb keeps it): either
    // reading of the stored colour may be the editor's.
    const Difference d = CompareEitherReading(rendered, stored);
    auto& counts = tally[{folder.name, row->tier}];
    ++counts.second;
    counts.first += d.Within() ? 1 : 0;

    std::ostringstream figures;
    figures << "colour mean " << d.colourMean << " p99 " << d.colourP99 << ", alpha mean " << d.alphaMean << " p99 "
            << d.alphaP99 << " [" << row->tier << "; " << row->features << "]";
    if (IsListed(folder, file)) {
        EXPECT_TRUE(d.Within()) << folder.name << "/" << file << " matched its stored composite and no longer does: "
                                << figures.str();
        return;
    }
    const auto known = kKnownMisses.find(file);
    if (d.Within()) {
        const std::string line = std::string(folder.name) + "\t" + row->tier + "\t" + file;
        newlyMatching.push_back(line);
        std::cout << "match, not listed yet: " << folder.name << "/" << file << ": " << figures.str() << "\n";
    } else {
        std::cout << "differs " << folder.name << "/" << file << ": " << figures.str()
                  << (known != kKnownMisses.end() ? " (" + known->second + ")" : "") << "\n";
    }
}

class CorpusComposite : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusComposite, MatchesTheStoredComposite) { ExpectStoredComposite(kShared, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, CorpusComposite, ::testing::ValuesIn(Files(kShared.table)), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusComposite);

class CorpusMoreComposite : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusMoreComposite, MatchesTheStoredComposite) { ExpectStoredComposite(kMore, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, CorpusMoreComposite, ::testing::ValuesIn(Files(kMore.table)), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusMoreComposite);

TEST(CorpusComposite, TableIsThere) {
    if (Table().empty()) {
        GTEST_SKIP() << "no COMPOSITE.tsv at " << kCorpus << ": the renderer is not compared with stored composites";
    }
    EXPECT_GE(Table().size(), 100u);
}

TEST(CorpusMoreComposite, TableIsThere) {
    if (MoreTable().empty()) {
        GTEST_SKIP() << "no COMPOSITE.tsv at " << kCorpusMore
                     << ": the renderer is not compared with the further stored composites";
    }
    EXPECT_GE(MoreTable().size(), 70u);
}

// The list holds, for every tier of every folder that is there, at least
// the tier's floor of files, each a file of that tier in the folder's
// COMPOSITE.tsv (a misspelt or moved file would otherwise never be judged).
TEST(CorpusComposite, MatchListKeepsEveryTierAtItsFloor) {
    ASSERT_FALSE(MatchList().empty()) << "no list of matching files at " << kMatchList;
    for (const Folder& folder : {kShared, kMore}) {
        if (folder.table.empty()) {
            std::cout << "no COMPOSITE.tsv at " << folder.path << ": its tiers are not checked\n";
            continue;
        }
        std::map<std::string, size_t> listed;
        for (const Listed& entry : MatchList()) {
            if (entry.folder != folder.name) continue;
            const auto row = std::find_if(folder.table.begin(), folder.table.end(),
                                          [&](const CompositeRow& r) { return r.file == entry.file; });
            if (row == folder.table.end()) {
                ADD_FAILURE() << "listed but not in " << folder.name << "/COMPOSITE.tsv: " << entry.file;
                continue;
            }
            EXPECT_EQ(row->tier, entry.tier) << folder.name << "/" << entry.file << " is listed under another tier";
            ++listed[row->tier];
        }
        std::map<std::string, size_t> tiers;
        for (const CompositeRow& row : folder.table) ++tiers[row.tier];
        for (const auto& [tier, files] : tiers) {
            const auto floor = kFloors.find({folder.name, tier});
            if (floor == kFloors.end()) {
                ADD_FAILURE() << folder.name << "/COMPOSITE.tsv has tier " << tier << " (" << files
                              << " files) with no floor";
                continue;
            }
            EXPECT_GE(listed[tier], floor->second)
                << folder.name << " " << tier << ": the list holds fewer files than the floor";
        }
    }
}

}  // namespace
}  // namespace varnock::test
