// Output that cannot be written, end to end through the real binary: a
// directory the process may not write to, a full device, a file-size limit
// and a path that is a directory. Each failing layer gives exactly the error
// line (or, for a PNG that libpng itself cannot write, its error message and
// status 1), the walk goes on where it should, and no layer is reported as
// written that was not - nor as failed that was written.
//
// A missing directory and a full device under a PNG are covered beside the
// export and PNG writer tests; this file adds the other classes and TGA,
// a standard output that nobody reads, and the limits of memory and threads
// under which the run goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/EffectBuilder.h"
#include "tests/ManifestSupport.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "varnock v1.1\n";
constexpr int kExecFailed = 127;

// How the child is restricted before it runs varnock.
struct Limits {
    std::optional<rlim_t> fileSize;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    bool unprivileged = false;       // run as uid/gid 65534 with no groups
    // RLIMIT_AS in bytes, with thread stacks of 8 MiB (RLIMIT_STACK), so that
    // the limit holds as many of them wherever the test runs.
    std::optional<rlim_t> addressSpace;
    bool stdoutUnread = false;  // standard output a pipe whose read end is closed
};

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Runs the binary with `args` in `dir`. Standard output and error go to
// pipes, which no file-size limit applies to; the outputs here are small
// enough for the pipes' buffers.
RunResult RunVarnock(const std::vector<std::string>& args, const fs::path& dir, const Limits& limits) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    // Closed before the child starts: its every write of standard output fails.
    if (limits.stdoutUnread) close(out[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0) _exit(kExecFailed);
        if (!limits.stdoutUnread) close(out[0]);
        close(out[1]), close(err[0]), close(err[1]);
        if (limits.fileSize) {
            // Ignored, so that a write past the limit fails with EFBIG
            // instead of killing the process; exec keeps it ignored.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*limits.fileSize, *limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kExecFailed);
        }
        if (limits.addressSpace) {
            const rlimit stack{rlim_t{8} << 20, rlim_t{8} << 20};
            const rlimit space{*limits.addressSpace, *limits.addressSpace};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(kExecFailed);
        }
        if (limits.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kExecFailed);
        }
        std::vector<char*> argv;
        static char program[] = "varnock";
        argv.push_back(program);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        std::fprintf(stderr, "exec failed: %s\n", std::strerror(errno));
        _exit(kExecFailed);
    }
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (!limits.stdoutUnread) result.out = Drain(out[0]);
    result.err = Drain(err[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The layer that is meant to fail, a square of noise, then a 1 x 1 layer
// whose file (22 bytes as TGA, about 70 as PNG) fits under every limit below.
fs::path WriteInput(const fs::path& dir, int side) {
    const size_t n = static_cast<size_t>(side) * static_cast<size_t>(side);
    Psd psd;
    psd.layers.push_back(MakeLayer(0, 0, side, side, "Big",
                                   {RawChannel(Noise(n, 1)), RawChannel(Noise(n, 2)), RawChannel(Noise(n, 3))}));
    psd.layers.push_back(MakeLayer(0, 0, 1, 1, "After", {RawChannel({1}), RawChannel({2}), RawChannel({3})}));
    const Bytes bytes = BuildPsd(psd);
    const fs::path path = dir / "in.psd";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    chmod(path.c_str(), 0644);
    return path;
}

// The temporary files of output files (AtomicFile) anywhere under `dir`.
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".varnock-", 0) == 0) names.push_back(entry.path().string());
    }
    return names;
}

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

const Bytes kOldFile = {'o', 'l', 'd', '\n'};

std::string LayerLine(int index, const std::string& name, int side) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:" + std::to_string(side) +
           ", height:" + std::to_string(side) + ", x:0, y:0\n";
}

enum class Failure {
    kDevFull,        // the output path is a link to /dev/full
    kFileSizeLimit,  // RLIMIT_FSIZE
    kPathIsDirectory,
};

enum class Outcome {
    kWritten,     // no error line; the file is whole
    kErrorLine,   // "Error saving layer 0 (Big)", the walk goes on
    kLibpngExit,  // "libpng ERROR: ..." on stderr, status 1, the walk ends
};

TEST(OutputFailures, EachFailingWriteIsReportedAndOnlyThose) {
    struct Case {
        const char* name;
        Failure failure;
        bool tga;
        int side;
        rlim_t limit;  // for kFileSizeLimit
        Outcome outcome;
    };
    // TGA files are 18 + 4 x side^2 bytes: 82 for a 4 x 4 layer.
    const Case cases[] = {
        {"tga to /dev/full, small", Failure::kDevFull, true, 2, 0, Outcome::kErrorLine},
        {"tga to /dev/full, larger than any buffer", Failure::kDevFull, true, 256, 0, Outcome::kErrorLine},
        {"tga one byte over the size limit", Failure::kFileSizeLimit, true, 4, 81, Outcome::kErrorLine},
        {"tga exactly at the size limit", Failure::kFileSizeLimit, true, 4, 82, Outcome::kWritten},
        {"tga far over the size limit", Failure::kFileSizeLimit, true, 256, 100, Outcome::kErrorLine},
        // A PNG that fits in the stream's buffer meets the limit at the close.
        {"png small, over the size limit at the close", Failure::kFileSizeLimit, false, 16, 100,
         Outcome::kErrorLine},
        // A larger one meets it in libpng's own write.
        {"png large, over the size limit inside libpng", Failure::kFileSizeLimit, false, 256, 100,
         Outcome::kLibpngExit},
        {"png path is a directory", Failure::kPathIsDirectory, false, 2, 0, Outcome::kErrorLine},
        {"tga path is a directory", Failure::kPathIsDirectory, true, 2, 0, Outcome::kErrorLine},
    };
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    // One thread, and several that encode ahead of the failing write: the
    // same lines, status and files.
    for (const char* jobs : {"1", "4"})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
        TempDir dir("outfail");
        WriteInput(dir.path(), c.side);
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        const std::string extension = c.tga ? ".tga" : ".png";
        const fs::path big = out / ("Big" + extension), after = out / ("After" + extension);
        Limits limits;
        switch (c.failure) {
            case Failure::kDevFull: fs::create_symlink("/dev/full", big); break;
            case Failure::kFileSizeLimit:
                limits.fileSize = c.limit;
                // A file of the layer's name from before the run.
                ASSERT_TRUE(WriteFile(big.string(), kOldFile));
                break;
            case Failure::kPathIsDirectory: fs::create_directory(big); break;
        }
        std::vector<std::string> args = {"-j", jobs, "in.psd", "out/"};
        if (c.tga) args.insert(args.begin(), "-tga");

        const RunResult run = RunVarnock(args, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;

        const std::string first = kBanner + LayerLine(0, "Big", c.side);
        const std::string second = LayerLine(1, "After", 1);
        switch (c.outcome) {
            case Outcome::kWritten:
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.out, first + second);
                EXPECT_EQ(run.err, "");
                ASSERT_TRUE(fs::is_regular_file(big));
                EXPECT_EQ(fs::file_size(big), 18u + 4u * static_cast<uintmax_t>(c.side * c.side));
                break;
            case Outcome::kErrorLine:
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.out, first + "Error saving layer 0 (Big)\n" + second);
                EXPECT_EQ(run.err, "");
                break;
            case Outcome::kLibpngExit:
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.out, first);
                EXPECT_EQ(run.err.rfind("libpng ERROR: ", 0), 0u) << run.err;
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
                break;
        }
        // A file that could not be written is not there in part: the file of
        // that name from before stays as it was, whatever stopped the write.
        EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
        switch (c.failure) {
            case Failure::kDevFull: EXPECT_EQ(fs::read_symlink(big), "/dev/full"); break;
            case Failure::kFileSizeLimit:
                if (c.outcome == Outcome::kWritten) {
                    EXPECT_NE(ReadFile(big), kOldFile);
                } else {
                    EXPECT_EQ(ReadFile(big), kOldFile);
                }
                break;
            case Failure::kPathIsDirectory: EXPECT_TRUE(fs::is_directory(big) && fs::is_empty(big)); break;
        }
        // The walk goes on after an error line (the small layer's file fits
        // under every limit), and ends with a libpng error.
        EXPECT_EQ(fs::is_regular_file(after), c.outcome != Outcome::kLibpngExit);
        if (c.tga && fs::exists(after)) {
            EXPECT_EQ(fs::file_size(after), 22u);
        }
    }
}

// As root, permissions do not stop a write: the run then drops to an
// unprivileged user, which may not write into a directory owned by root.
// A directory that takes no new file: a layer whose file is not there yet
// cannot be written; an existing file that the user may write is written
// in place, as it always was, and one the user may not write stays as it is.
TEST(OutputFailures, UnwritableDirectoryWritesOnlyFilesThatAreThereAndWritable) {
    for (const bool tga : {false, true}) {
        for (const bool writableFile : {false, true}) {
            SCOPED_TRACE(std::string(tga ? "tga" : "png") + (writableFile ? ", existing file writable" : ""));
            TempDir dir("outfail");
            WriteInput(dir.path(), 2);
            const fs::path out = dir.path() / "out";
            fs::create_directory(out);
            const fs::path before = out / (tga ? "Big.tga" : "Big.png");
            ASSERT_TRUE(WriteFile(before.string(), kOldFile));
            chmod(before.c_str(), writableFile ? 0666 : 0644);
            chmod(out.c_str(), 0555);
            Limits limits;
            limits.unprivileged = true;
            std::vector<std::string> args = {"in.psd", "out/"};
            if (tga) args.insert(args.begin(), "-tga");

            const RunResult run = RunVarnock(args, dir.path(), limits);
            if (run.status == kExecFailed) {
                GTEST_SKIP() << "cannot run the binary as an unprivileged user here: " << run.err;
            }
            if (geteuid() != 0 && access(out.c_str(), W_OK) == 0) {
                GTEST_SKIP() << "this user may write into a directory of mode 0555";
            }
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, kBanner + LayerLine(0, "Big", 2) + (writableFile ? "" : "Error saving layer 0 (Big)\n") +
                                   LayerLine(1, "After", 1) + "Error saving layer 1 (After)\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(FilesIn(out), std::set<std::string>{before.filename().string()});
            if (writableFile) {
                // The new layer file, whole: at least a TGA header and 2 x 2 pixels.
                EXPECT_GE(ReadFile(before).size(), 18u + 2 * 2 * 4);
            } else {
                EXPECT_EQ(ReadFile(before), kOldFile);
            }
        }
    }
}

// -strict gives each layer file that could not be written the system's
// reason, on standard error and in the manifest, and status 2 once the run
// is done: a full disk, a file size limit, a folder that takes no new file.
TEST(OutputFailures, StrictNamesTheSystemsReason) {
    struct Case {
        const char* name;
        Failure failure;
        bool tga;
        int side;
        const char* reason;
    };
    const Case cases[] = {
        {"tga to /dev/full", Failure::kDevFull, true, 2, "No space left on device"},
        {"tga over the size limit", Failure::kFileSizeLimit, true, 4, "File too large"},
        {"png over the size limit at the close", Failure::kFileSizeLimit, false, 16, "File too large"},
        {"png path is a directory", Failure::kPathIsDirectory, false, 2, "Is a directory"},
    };
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("outfail");
        WriteInput(dir.path(), c.side);
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        const fs::path big = out / (c.tga ? "Big.tga" : "Big.png");
        Limits limits;
        switch (c.failure) {
            case Failure::kDevFull: fs::create_symlink("/dev/full", big); break;
            case Failure::kFileSizeLimit: limits.fileSize = 81; break;
            case Failure::kPathIsDirectory: fs::create_directory(big); break;
        }
        // A manifest would outgrow the size limit.
        const bool manifest = c.failure != Failure::kFileSizeLimit;
        std::vector<std::string> args = {"-strict", "in.psd", "out/"};
        if (manifest) args.insert(args.begin(), {"-json", "m.json"});
        if (c.tga) args.insert(args.begin(), "-tga");

        const RunResult run = RunVarnock(args, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("varnock: in.psd: layer 0: ") + c.reason + "\n");
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "Big", c.side) + "Error saving layer 0 (Big)\n" +
                               LayerLine(1, "After", 1));
        if (manifest) {
            EXPECT_EQ(Query(dir.path() / "m.json", "[(l['status'], l.get('reason')) for l in m['layers']]",
                            dir.path()),
                      std::string("[('error', '") + c.reason + "'), ('written', None)]");
        }
    }
}

// The manifest is written once the last layer is done: after an error line
// it tells of the error, and a run that libpng ends leaves none, nor a
// temporary file.
TEST(OutputFailures, ManifestOnlyForARunThatFinishes) {
    for (const bool libpngEnds : {false, true}) {
        SCOPED_TRACE(libpngEnds ? "libpng ends the run" : "an error line");
        TempDir dir("outfail");
        const int side = libpngEnds ? 256 : 2;
        WriteInput(dir.path(), side);
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        Limits limits;
        if (libpngEnds) {
            limits.fileSize = 100;  // the large PNG meets it inside libpng
        } else {
            fs::create_directory(out / "Big.png");
        }
        const RunResult run = RunVarnock({"-json", "m.json", "in.psd", "out/"}, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, libpngEnds ? 1 : 0);
        if (libpngEnds) {
            EXPECT_EQ(run.err.rfind("libpng ERROR: ", 0), 0u) << run.err;
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                EXPECT_EQ(entry.path().filename().string().rfind("m.json", 0), std::string::npos) << entry.path();
            }
        } else {
            EXPECT_EQ(run.out, kBanner + LayerLine(0, "Big", side) + "Error saving layer 0 (Big)\n" +
                                   LayerLine(1, "After", 1));
            EXPECT_EQ(Query(dir.path() / "m.json", "[(l['status'], l['file']) for l in m['layers']]", dir.path()),
                      "[('error', 'out/Big.png'), ('written', 'out/After.png')]");
        }
    }
}

// With -json FILE the manifest is the record of the run: a standard output
// that nobody reads (`| head -1`) does not stop it. Every layer file and the
// whole manifest are written, and the run ends with status 1 and says why.
// Without a manifest file the run dies of SIGPIPE, as any filter does.
TEST(OutputFailures, StandardOutputThatNobodyReads) {
    constexpr int kLayers = 300;
    TempDir dir("outfail");
    Psd psd;
    for (int i = 0; i < kLayers; ++i) {
        psd.layers.push_back(MakeLayer(0, 0, 2, 2, "L" + std::to_string(i),
                                       {RawChannel(Noise(4, 3 * i)), RawChannel(Noise(4, 3 * i + 1)),
                                        RawChannel(Noise(4, 3 * i + 2))}));
    }
    ASSERT_TRUE(WriteFile(dir.path() / "in.psd", BuildPsd(psd)));
    chmod((dir.path() / "in.psd").c_str(), 0644);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"-json FILE", {"-json", "m.json"}, 1, "Error writing standard output\n"},
        {"-json FILE, one thread", {"-j", "1", "-json", "m.json"}, 1, "Error writing standard output\n"},
        {"no manifest", {}, 128 + SIGPIPE, ""},
        {"-json -", {"-json", "-"}, 128 + SIGPIPE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::remove(dir.path() / "m.json");
        fs::create_directory(out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.psd", "out/"});
        Limits limits;
        limits.stdoutUnread = true;
        const RunResult run = RunVarnock(args, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, c.status);
        if (c.status == 128 + SIGPIPE) continue;  // where it dies depends on the stream's buffer
        EXPECT_EQ(run.err, c.err);
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, static_cast<size_t>(kLayers));
        const std::string counts =
            "(len(m['layers']), [l['status'] for l in m['layers']].count('written'), m['layers'][-1]['file'])";
        EXPECT_EQ(Query(dir.path() / "m.json", counts, dir.path()), "(300, 300, 'out/L299.png')");
    }
}

// ---------------------------------------------------------------------------
// Limits of memory and threads: the run goes on.

// -j 256 under an address space that holds the stacks of some of the threads
// only (8 MiB each, in 1 GiB): the run goes on with fewer, as -j 1 makes it;
// -list starts none.
TEST(MemoryLimits, ThreadsThatCannotStartLeaveTheOutputOfOneThread) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "-list" : "writing");
        TempDir dir("nothreads");
        WriteInput(dir.path(), 64);
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        std::vector<std::string> args = {"in.psd", "out/"};
        if (list) args.insert(args.begin(), "-list");
        std::vector<std::string> one = args, many = args;
        one.insert(one.begin(), {"-j", "1"});
        many.insert(many.begin(), {"-j", "256"});

        const RunResult expected = RunVarnock(one, dir.path(), {});
        ASSERT_EQ(expected.status, 0) << expected.err;
        const Bytes big = ReadFile(out / "Big.png"), after = ReadFile(out / "After.png");
        fs::remove_all(out);
        fs::create_directory(out);
        Limits limits;
        limits.addressSpace = rlim_t{1} << 30;
        const RunResult run = RunVarnock(many, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_TRUE(ReadFile(out / "Big.png") == big);
        EXPECT_TRUE(ReadFile(out / "After.png") == after);
    }
}

// A layer whose pixels do not fit in memory is FAILED, as a layer too large
// for a buffer is, and the layers around it are written: 2^30 - 1 pixels
// (4 GiB) under an address space of 2 GiB, and under -full a 32-bit layer
// whose buffer fits (128 MiB) but whose decode does not fit beside it (a
// plane of 32 MiB, then the stored samples, 128 MiB more, in 224 MiB).
TEST(MemoryLimits, ALayerThatDoesNotFitInMemoryFailsAlone) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    auto Small = [](const std::string& name, int depth) {
        const size_t bytes = 4 * static_cast<size_t>(depth / 8);
        return MakeLayer(0, 0, 2, 2, name, {RawChannel(Noise(bytes, 1)), RawChannel(Noise(bytes, 2)),
                                            RawChannel(Noise(bytes, 3))});
    };
    // Rows of counts of 0: the channels hold no bytes but their counts.
    constexpr int32_t kSide = 32767;  // 32767 x 32769 = 2^30 - 1
    Psd huge;
    huge.layers = {Small("Before", 8),
                   MakeLayer(0, 0, kSide + 2, kSide, "Huge",
                             std::vector<Channel>(3, RleFromPackedRows(std::vector<Bytes>(kSide + 2)))),
                   Small("After", 8)};
    // 8192 x 4096 32-bit samples of 0, in RLE rows of 32768 bytes.
    Psd deep;
    deep.depth = 32;
    deep.layers = {Small("Before", 32),
                   MakeLayer(0, 0, 4096, 8192, "Deep",
                             {RleFromPackedRows(std::vector<Bytes>(4096, PackBits(Bytes(8192 * 4, 0))))}),
                   Small("After", 32)};
    struct Case {
        const char* name;
        const Psd* psd;
        std::vector<std::string> options;
        rlim_t limit;
        std::string failed;
    };
    const Case cases[] = {
        {"buffer", &huge, {"-j", "1"}, rlim_t{2} << 30, "Layer 1: FAILED (Huge)\n"},
        {"buffer, threads", &huge, {"-j", "4"}, rlim_t{2} << 30, "Layer 1: FAILED (Huge)\n"},
        {"buffer, -full", &huge, {"-full"}, rlim_t{2} << 30, "Layer 1: FAILED (Huge)\n"},
        {"-full decode", &deep, {"-j", "1", "-full"}, rlim_t{224} << 20, "Layer 1: FAILED (Deep)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("memory");
        ASSERT_TRUE(WriteFile(dir.path() / "in.psd", BuildPsd(*c.psd)));
        chmod((dir.path() / "in.psd").c_str(), 0644);
        fs::create_directory(dir.path() / "out");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-json", "m.json", "in.psd", "out/"});
        Limits limits;
        limits.addressSpace = c.limit;
        const RunResult run = RunVarnock(args, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + LayerLine(0, "Before", 2) + c.failed + LayerLine(2, "After", 2));
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(DecodeRgba(dir.path() / "out" / "Before.png").ok);
        EXPECT_TRUE(DecodeRgba(dir.path() / "out" / "After.png").ok);
        EXPECT_EQ(Query(dir.path() / "m.json", "[l['status'] for l in m['layers']]", dir.path()),
                  "['written', 'failed', 'written']");
    }
}

// The files under `dir`, by name, with their bytes.
std::map<std::string, Bytes> FilesUnder(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    }
    return files;
}

// Memory that runs out gives the same lines, files and status for every
// -j. A layer that waits in the pipeline for its file is written before the
// run ends; and a layer whose memory the waiting layers hold gets it once
// they are written, as with one thread, which writes them before it reads
// the next. Uniform layers (a few KB of file): under -render the rendering
// of a 4096 x 4096 layer (64 MiB of pixels) needs about 256 MiB more, which
// an address space of 320 MiB does not hold: that layer fails, and the run
// goes on. Two layers of 5120 x 5120 (100 MiB each) fit in 208 MiB one at
// a time (beside the stacks of eight threads), not both at once. A layer of
// noise fits in 52 MiB with its file written as it is encoded, as one
// thread does, not with the whole file encoded in memory first: a worker
// whose encoding runs out of memory leaves it to the reading thread.
TEST(MemoryLimits, MemoryThatRunsOutGivesTheSameOutputForAnyThreadCount) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    auto Uniform = [](const std::string& name, int32_t side, uint8_t value) {
        return MakeLayer(0, 0, side, side, name,
                         std::vector<Channel>(3, RleFromPackedRows(std::vector<Bytes>(
                                                     size_t(side), PackBits(Bytes(size_t(side), value))))));
    };
    Psd render;
    render.layers = {Uniform("Before", 2, 1), Uniform("Big", 4096, 2), Uniform("After", 2, 3)};
    Psd two;
    two.layers = {Uniform("First", 5120, 1), Uniform("Second", 5120, 2), Uniform("After", 2, 3)};
    // Noise, whose file a worker keeps whole in memory (16 MiB more).
    const size_t noisePixels = size_t{2048} * 2048;
    Psd noise;
    noise.layers = {MakeLayer(0, 0, 2048, 2048, "Noise",
                              {RawChannel(Noise(noisePixels, 1)), RawChannel(Noise(noisePixels, 2)),
                               RawChannel(Noise(noisePixels, 3))}),
                    Uniform("After", 2, 3)};
    const std::string renderLines =
        kBanner + LayerLine(0, "Before", 2) + "Layer 1: FAILED (Big)\n" + LayerLine(2, "After", 2);
    const std::string twoLines = kBanner + LayerLine(0, "First", 5120) + LayerLine(1, "Second", 5120) +
                                 LayerLine(2, "After", 2);
    struct Case {
        const char* name;
        const Psd* psd;
        std::vector<std::string> options;
        rlim_t limit;
        int status;
        std::string out;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"-render: the big layer's rendering does not fit, and fails alone", &render, {"-render"}, rlim_t{320} << 20,
         0, renderLines, {"Before.png", "After.png"}},
        {"two big layers do not fit at once", &two, {}, rlim_t{208} << 20, 0, twoLines,
         {"First.png", "Second.png", "After.png"}},
        {"a worker's encoding does not fit beside the pixels", &noise, {}, rlim_t{52} << 20, 0,
         kBanner + LayerLine(0, "Noise", 2048) + LayerLine(1, "After", 2), {"Noise.png", "After.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("memory-jobs");
        ASSERT_TRUE(WriteFile(dir.path() / "in.psd", BuildPsd(*c.psd)));
        chmod((dir.path() / "in.psd").c_str(), 0644);
        std::map<std::string, Bytes> oneThread;
        for (const char* jobs : {"1", "2", "4", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            fs::remove_all(dir.path() / "out");
            fs::create_directory(dir.path() / "out");
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"-j", jobs, "in.psd", "out/"});
            Limits limits;
            limits.addressSpace = c.limit;
            const RunResult run = RunVarnock(args, dir.path(), limits);
            ASSERT_NE(run.status, kExecFailed) << run.err;
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, "");
            const std::map<std::string, Bytes> files = FilesUnder(dir.path() / "out");
            std::set<std::string> names;
            for (const auto& file : files) names.insert(file.first);
            EXPECT_EQ(names, c.files);
            if (oneThread.empty()) oneThread = files;
            EXPECT_TRUE(files == oneThread) << "not the bytes of -j 1";
        }
    }
}

// A layer whose effect runs out of memory while it is drawn into the
// composite: the composite can no longer be right and fails with its
// message; the layers' own files, that one's too, are written. (One thread:
// under an address-space limit the renderer's threads take address space of
// their own, which moves where the memory runs out.)
TEST(MemoryLimits, ALayerWhoseEffectDoesNotFitFailsTheCompositeAlone) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    const auto Uniform = [](const std::string& name, int32_t side, uint8_t value) {
        return MakeLayer(0, 0, side, side, name,
                         std::vector<Channel>(3, RleFromPackedRows(std::vector<Bytes>(
                                                     size_t(side), PackBits(Bytes(size_t(side), value))))));
    };
    Psd psd;
    psd.width = psd.height = 512;
    psd.layers = {Uniform("Before", 2, 1), Uniform("Big", 4096, 2), Uniform("After", 2, 3)};
    // The shadow's mattes are of the layer's size, not the canvas's.
    With(psd.layers[1], LayerEffectsBlock({{"Scl ", UnitF("#Prc", 100)},
                                           {"masterFXSwitch", Bool(true)},
                                           {"DrSh", DropShadow(20, 10, 75, 120)}}));
    TempDir dir("memory-effect");
    ASSERT_TRUE(WriteFile(dir.path() / "in.psd", BuildPsd(psd)));
    chmod((dir.path() / "in.psd").c_str(), 0644);
    fs::create_directory(dir.path() / "out");
    Limits limits;
    limits.addressSpace = rlim_t{176} << 20;
    const RunResult run = RunVarnock({"-j", "1", "-composite", "c.png", "in.psd", "out/"}, dir.path(), limits);
    ASSERT_NE(run.status, kExecFailed) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + LayerLine(0, "Before", 2) + LayerLine(1, "Big", 4096) + LayerLine(2, "After", 2) +
                           "Error saving composite c.png\n");
    EXPECT_EQ(run.err, "");
    std::set<std::string> names;
    for (const auto& file : FilesUnder(dir.path() / "out")) names.insert(file.first);
    EXPECT_EQ(names, (std::set<std::string>{"Before.png", "Big.png", "After.png"}));
    EXPECT_FALSE(fs::exists(dir.path() / "c.png"));
}

// Memory that runs out where no layer can take the blame ends the run with
// a message after what was printed, and status 1. Here it is the copy of the
// input that a layer named like the input needs before it replaces it: a
// file of 1 GiB (a hole after the layer) under an address space of 512 MiB.
TEST(MemoryLimits, MemoryThatRunsOutOutsideALayerEndsTheRunWithAMessage) {
    if (kSanitized) GTEST_SKIP() << "no address space limit under a sanitizer";
    TempDir dir("memory");
    Psd psd;
    psd.layers.push_back(MakeLayer(0, 0, 1, 1, "in", {RawChannel({1}), RawChannel({2}), RawChannel({3})}));
    const fs::path input = dir.path() / "in.png";
    ASSERT_TRUE(WriteFile(input, BuildPsd(psd)));
    fs::resize_file(input, uintmax_t{1} << 30);
    chmod(input.c_str(), 0644);
    const std::string said = kBanner + "Error: out of memory\n";
    for (const bool manifestOnStdout : {false, true}) {
        SCOPED_TRACE(manifestOnStdout ? "-json -" : "lines on standard output");
        std::vector<std::string> args = {"in.png"};
        if (manifestOnStdout) args.insert(args.begin(), {"-json", "-"});
        Limits limits;
        limits.addressSpace = rlim_t{512} << 20;
        const RunResult run = RunVarnock(args, dir.path(), limits);
        ASSERT_NE(run.status, kExecFailed) << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, manifestOnStdout ? "" : said);
        EXPECT_EQ(run.err, manifestOnStdout ? said : "");
        EXPECT_EQ(fs::file_size(input), uintmax_t{1} << 30);
    }
}

}  // namespace
}  // namespace varnock::test
