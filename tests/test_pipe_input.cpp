// Every file of the bad-input corpus (tests/corpus, manifest.tsv and
// found.tsv) read through a pipe: `cat <name>.psd | varnock [options] -tga
// -layernum -- - <prefix>` must print the same lines, end with the same
// status and write the same files as the run from disk that corpus.<name>
// checks, the input path in "Error loading" aside. A pipe has no size, so
// nothing the file claims can be clamped to it beforehand; the peak memory of
// the run is bounded, so that a claimed length that sizes a buffer shows here
// even where the output comes out right.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHostile = fs::path(VARNOCK_SOURCE_DIR) / "tests" / "corpus";

// A few MB are what these small inputs need. Under AddressSanitizer the
// shadow of the one 4 GiB buffer that is legitimately made counts too.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakRssKib = 1L << 20;
#else
constexpr long kPeakRssKib = 256L << 10;
#endif

struct Row {
    std::string name;
    int status = 0;
    bool releaseOnly = false;
    bool missingDirectory = false;
    std::vector<std::string> options;
};

std::map<std::string, Row>& Rows() {
    static std::map<std::string, Row> rows = [] {
        std::map<std::string, Row> all;
        for (const char* list : {"manifest.tsv", "found.tsv"}) {
            std::ifstream in(kHostile / list);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                std::vector<std::string> cells;
                std::istringstream fields(line);
                std::string cell;
                while (std::getline(fields, cell, '\t')) cells.push_back(cell);
                if (cells.size() < 6) continue;
                Row row;
                row.name = cells[0];
                row.status = std::stoi(cells[1]);
                row.releaseOnly = cells[2] == "release";
                row.missingDirectory = cells[3] == "missing";
                std::istringstream words(cells.size() > 6 ? cells[5] : "none");
                for (std::string word; words >> word;) {
                    if (word != "none") row.options.push_back(word);
                }
                all[row.name] = row;
            }
        }
        return all;
    }();
    return rows;
}

std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (const auto& entry : Rows()) names.push_back(entry.first);
    return names;
}

struct PipedRun {
    RunResult result;
    long peakRssKib = -1;
};

// Runs the binary with `args`, its standard input fed from `input` through
// a pipe, its standard output and error going to files in `scratch`.
PipedRun RunPiped(const std::vector<std::string>& args, const Bytes& input, const fs::path& scratch) {
    PipedRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(fds[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        _exit(127);
    }
    close(fds[0]);
    // A child that stops reading early closes its end: the rest is not wanted.
    signal(SIGPIPE, SIG_IGN);
    for (size_t written = 0; pid > 0 && written < input.size();) {
        const ssize_t n = write(fds[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fds[1]);
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakRssKib = usage.ru_maxrss;
    }
    const Bytes out = ReadFile(outPath), err = ReadFile(errPath);
    run.result.out.assign(out.begin(), out.end());
    run.result.err.assign(err.begin(), err.end());
    return run;
}

// The files below `dir`, by name, with their bytes.
std::map<std::string, Bytes> FilesIn(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return files;
}

std::string Text(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class PipedCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(PipedCorpus, SameOutputStatusAndFilesAsFromDisk) {
    const Row& row = Rows().at(GetParam());
    if (row.releaseOnly) {
        GTEST_SKIP() << row.name << " needs gigabytes from disk as well; corpus." << row.name << " runs it";
    }
    TempDir scratch("pipe");
    fs::create_directory(scratch.path() / "out");
    const fs::path prefix = scratch.path() / (row.missingDirectory ? "missing" : "out");
    // "{out}" in an option is the prefix (run_case.sh), and reads "{out}"
    // again in the expected output.
    const std::string out = prefix.string() + "/";
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& word : row.options) args.push_back(replace(word, "{out}", out));
    for (const char* word : {"-tga", "-layernum", "--", "-"}) args.push_back(word);
    args.push_back(out);

    const PipedRun run = RunPiped(args, ReadFile(kHostile / (row.name + ".psd")), scratch.path());

    std::string expected = "varnock v1.1\n" + replace(Text(kHostile / (row.name + ".stdout")), "{out}", out);
    const std::string fromDisk = "Error loading " + row.name + ".psd\n";
    if (const size_t at = expected.find(fromDisk); at != std::string::npos) {
        expected.replace(at, fromDisk.size(), "Error loading -\n");
    }
    EXPECT_EQ(run.result.out, expected);
    EXPECT_EQ(run.result.status, row.status);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(FilesIn(scratch.path() / "out"), FilesIn(kHostile / (row.name + ".out")));
    EXPECT_FALSE(fs::exists(scratch.path() / "missing"));
    EXPECT_LE(run.peakRssKib, kPeakRssKib) << "peak memory of the piped run, in KiB";
}

// "-" after "--" is standard input, read once in order: the same lines,
// files and manifest as the file itself (but the manifest's input, "-"),
// for -full and the renderer too. "./-" is a file of that name.
TEST(StandardInput, DashReadsThePipeAndDotSlashDashTheFile) {
    const fs::path sample = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "layers.psd";
    TempDir scratch("dash");
    for (const char* folder : {"disk", "pipe", "named"}) fs::create_directory(scratch.path() / folder);
    const std::vector<std::string> options = {"-full", "-render", "-layernum"};
    const auto argsFor = [&](const char* folder, const std::string& input) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-json", (scratch.path() / folder / "m.json").string(), "--", input,
                                 (scratch.path() / folder / "").string()});
        return args;
    };
    const RunResult disk = RunTool(argsFor("disk", sample.string()), scratch.path());
    const PipedRun piped = RunPiped(argsFor("pipe", "-"), ReadFile(sample), scratch.path());
    ASSERT_EQ(disk.status, 0) << disk.out;
    EXPECT_EQ(piped.result.status, 0);
    const std::string diskFolder = (scratch.path() / "disk/").string(), pipeFolder = (scratch.path() / "pipe/").string();
    auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    EXPECT_EQ(piped.result.out, replaceAll(disk.out, diskFolder, pipeFolder));
    std::map<std::string, Bytes> diskFiles = FilesIn(scratch.path() / "disk");
    std::map<std::string, Bytes> pipeFiles = FilesIn(scratch.path() / "pipe");
    const std::string diskManifest(diskFiles["m.json"].begin(), diskFiles["m.json"].end());
    const std::string pipeManifest(pipeFiles["m.json"].begin(), pipeFiles["m.json"].end());
    diskFiles.erase("m.json");
    pipeFiles.erase("m.json");
    EXPECT_EQ(pipeFiles, diskFiles);
    EXPECT_GT(pipeFiles.size(), 2u);
    EXPECT_EQ(pipeManifest, replaceAll(replaceAll(diskManifest, diskFolder, pipeFolder),
                                       "\"input\": \"" + sample.string() + "\"", "\"input\": \"-\""));

    // A file named "-", reached as "./-" from its folder; standard input is
    // left alone.
    fs::copy_file(sample, scratch.path() / "named" / "-");
    const RunResult named = RunTool({"-list", "--", "./-"}, scratch.path(), scratch.path() / "named");
    const RunResult listed = RunTool({"-list", sample.string()}, scratch.path());
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, listed.out);
    EXPECT_NE(named.out.find("Layer 0:"), std::string::npos);
}

// The reader over a real pipe: its size is unknown until its end is read.
TEST(PipeReader, ClaimsAreBoundedByArrivalEndsAreExactAndMovesBackStayInTheBuffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Bytes bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    std::FILE* stream = fdopen(fds[0], "rb");
    ASSERT_NE(stream, nullptr);
    {
        BigEndianReader in(stream);
        in.Skip(10);
        std::vector<uint8_t> data;
        EXPECT_EQ(in.AppendBytes(data, uint64_t{1} << 40), 990u);
        EXPECT_EQ(data, Bytes(bytes.begin() + 10, bytes.end()));
        EXPECT_LE(data.capacity(), 2 * BigEndianReader::kBufferSize);
        EXPECT_TRUE(in.AtEnd());

        // A skip past the end, then back to a byte the pipe gave.
        in.Seek(500);
        EXPECT_FALSE(in.AtEnd());
        in.Skip(uint64_t{1} << 40);
        EXPECT_EQ(in.Position(), 1000);
        in.Seek(999);
        EXPECT_EQ(in.ReadU8(), bytes[999]);
        EXPECT_TRUE(in.AtEnd());  // the last byte read, and none past it
        EXPECT_FALSE(in.EndFlag());
    }
    std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Hostile, PipedCorpus, ::testing::ValuesIn(RowNames()), CorpusTestName);

}  // namespace
}  // namespace varnock::test
