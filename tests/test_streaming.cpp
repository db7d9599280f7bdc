// The layer-by-layer walk and its worker threads: decoding one layer at a
// time gives the layers that a whole-document load gives, and the run's
// output (standard output and error, status, every file and its bytes) is
// the same whatever the number of threads, in PNG and TGA, over built files,
// the bad-input corpus and the shared corpus of real files.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ExportPipeline.h"
#include "app/LayerWalk.h"
#include "app/Options.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = VARNOCK_CORPUS_DIR;
const fs::path kHostile = fs::path(VARNOCK_SOURCE_DIR) / "tests" / "corpus";
const std::string kBanner = "varnock v1.1\n";

Layer NoiseLayer(int32_t top, int32_t left, int32_t height, int32_t width, const std::string& name, bool rle,
                 uint32_t seed) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<Channel> channels;
    for (uint32_t c = 0; c < 4; ++c) {
        const Bytes samples = Noise(n, seed + c);
        channels.push_back(rle ? RleChannel(samples, static_cast<size_t>(width), static_cast<int16_t>(c) - 1)
                               : RawChannel(samples, static_cast<int16_t>(c) - 1));
    }
    return MakeLayer(top, left, top + height, left + width, name, channels);
}

// Documents whose layers take very different times to encode, so that
// workers finish out of order; with layers the file never reaches, empty
// rectangles, names that come out alike, and sizes the writers refuse.
std::map<std::string, Bytes> BuiltInputs() {
    std::map<std::string, Bytes> inputs;
    Psd mixed;
    mixed.layers.push_back(NoiseLayer(0, 0, 300, 400, "Big first", true, 1));
    for (int i = 0; i < 12; ++i) {
        mixed.layers.push_back(NoiseLayer(i, -i, 1 + i % 3, 2 + i, "small " + std::to_string(i % 5), i % 2 == 0, 10u + i));
    }
    mixed.layers.push_back(MakeLayer(0, 0, 0, 5, "empty", {}));
    mixed.layers.push_back(NoiseLayer(5, 5, 200, 150, "Big last", false, 99));
    mixed.layers.back().flags = 2;  // hidden
    inputs["mixed.psd"] = BuildPsd(mixed);
    // Cut inside the last layer's channels, then inside the first's.
    inputs["mixed_cut_late.psd"] = Truncated(inputs["mixed.psd"], inputs["mixed.psd"].size() - 1000);
    inputs["mixed_cut_early.psd"] = Truncated(inputs["mixed.psd"], 3000);

    // 70000 pixels wide: no TGA header holds it; 1,000,001 high: more rows
    // than libpng takes, which it says at the header (status 1 in PNG).
    Psd refused;
    refused.layers.push_back(MakeLayer(0, 0, 1, 70000, "Wide", {RawChannel(Bytes(70000, 7))}));
    refused.layers.push_back(NoiseLayer(0, 0, 3, 3, "Between", false, 5));
    refused.layers.push_back(MakeLayer(0, 0, 1000001, 1, "Tall", {RawChannel(Bytes(1000001, 9))}));
    refused.layers.push_back(NoiseLayer(0, 0, 3, 3, "After", true, 6));
    inputs["refused.psd"] = BuildPsd(refused);
    return inputs;
}

struct Output {
    int status = -1;
    std::string out, err;
    std::map<std::string, Bytes> files;
    long peakKiB = 0;
};

// Runs the binary in a fresh directory with the input copied into it, so
// that every path it prints and every file it writes is relative to it.
Output RunIn(const fs::path& input, const std::vector<std::string>& options, const std::string& prefix = "out/") {
    TempDir dir("stream");
    const fs::path work = dir.path() / "work";
    fs::create_directories(work / "out");
    fs::copy_file(input, work / "in.psd");
    std::vector<std::string> args = options;
    args.push_back("in.psd");
    args.push_back(prefix);
    const RunResult run = RunTool(args, dir.path(), work);
    Output output{run.status, run.out, run.err, {}, run.peakKiB};
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        const std::string name = fs::relative(entry.path(), work).string();
        if (entry.is_regular_file() && name != "in.psd") output.files[name] = ReadFile(entry.path());
    }
    return output;
}

void ExpectSameForAnyThreadCount(const fs::path& input) {
    for (const bool tga : {false, true}) {
        SCOPED_TRACE(input.filename().string() + (tga ? " tga" : " png"));
        std::vector<std::string> options = {"-layernum"};
        if (tga) options.push_back("-tga");
        auto with = [&](const char* jobs) {
            std::vector<std::string> o = {"-j", jobs};
            o.insert(o.end(), options.begin(), options.end());
            return RunIn(input, o);
        };
        const Output one = with("1");
        for (const char* jobs : {"2", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const Output many = with(jobs);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
            ASSERT_EQ(many.files.size(), one.files.size());
            for (const auto& [name, bytes] : one.files) {
                const auto other = many.files.find(name);
                ASSERT_NE(other, many.files.end()) << name;
                EXPECT_TRUE(other->second == bytes) << name << " differs";
            }
        }
    }
}

TEST(Threads, SameOutputForAnyNumberOfThreadsOnBuiltFiles) {
    TempDir dir("built");
    for (const auto& [name, bytes] : BuiltInputs()) {
        const fs::path path = dir.path() / name;
        ASSERT_TRUE(WriteFile(path, bytes));
        ExpectSameForAnyThreadCount(path);
    }
    ExpectSameForAnyThreadCount(fs::path(VARNOCK_SOURCE_DIR) / "examples" / "sample.psd");
}

TEST(Threads, SameOutputForAnyNumberOfThreadsOnTheBadInputCorpus) {
    for (const auto& entry : fs::directory_iterator(kHostile)) {
        if (entry.path().extension() != ".psd") continue;
        ExpectSameForAnyThreadCount(entry.path());
    }
}

// Sizes that a writer refuses whatever the pixels give the messages they
// always gave, and the walk goes on or ends as before.
TEST(Threads, RefusedSizesGiveTheirMessages) {
    TempDir dir("refused");
    const fs::path path = dir.path() / "refused.psd";
    ASSERT_TRUE(WriteFile(path, BuiltInputs()["refused.psd"]));
    const std::string wide = "Layer 0: \"Wide\", width:70000, height:1, x:0, y:0\n";
    const std::string between = "Layer 1: \"Between\", width:3, height:3, x:0, y:0\n";
    const std::string tall = "Layer 2: \"Tall\", width:1, height:1000001, x:0, y:0\n";
    const std::string after = "Layer 3: \"After\", width:3, height:3, x:0, y:0\n";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const Output tga = RunIn(path, {"-j", jobs, "-tga"});
        EXPECT_EQ(tga.status, 0);
        EXPECT_EQ(tga.out, kBanner + wide + "Error saving layer 0 (Wide)\n" + between + tall +
                               "Error saving layer 2 (Tall)\n" + after);
        EXPECT_EQ(tga.err, "");
        EXPECT_EQ(tga.files.size(), 2u);

        const Output png = RunIn(path, {"-j", jobs});
        EXPECT_EQ(png.status, 1);
        EXPECT_EQ(png.out, kBanner + wide + between + tall);
        EXPECT_EQ(png.err, "libpng warning: Image height exceeds user limit in IHDR\n"
                           "libpng ERROR: Invalid IHDR data\n");
        // The file libpng stops at the header is not left behind, nor any
        // part of it.
        std::vector<std::string> names;
        for (const auto& [name, bytes] : png.files) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"out/Between.png", "out/Wide.png"}));
    }
}

// A layer named like the input, with its extension, replaces the input with
// its own file: the layers after it are still read whole, as they were
// when the whole document was read first. The layer between holds more
// than the reader's buffer, so that the rest of the file is not yet read
// when the input is replaced.
TEST(Threads, ALayerThatReplacesTheInputLeavesTheLaterLayersWhole) {
    Psd psd;
    psd.layers.push_back(NoiseLayer(0, 0, 2, 2, "in", false, 3));
    psd.layers.push_back(NoiseLayer(0, 0, 900, 900, "between", false, 5));
    psd.layers.push_back(NoiseLayer(0, 0, 2, 2, "later", false, 4));
    const Bytes file = BuildPsd(psd);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempDir dir("replace");
        ASSERT_TRUE(WriteFile(dir.path() / "in.png", file));
        const RunResult run = RunTool({"-j", jobs, "in.png"}, dir.path(), dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + "Layer 0: \"in\", width:2, height:2, x:0, y:0\n" +
                               "Layer 1: \"between\", width:900, height:900, x:0, y:0\n" +
                               "Layer 2: \"later\", width:2, height:2, x:0, y:0\n");
        const RgbaImage later = DecodeRgba(dir.path() / "later.png");
        ASSERT_TRUE(later.ok) << later.error;
        const Bytes red = Noise(4, 4 + 1), alpha = Noise(4, 4);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(later.pixels[4 * i], red[i]);
            EXPECT_EQ(later.pixels[4 * i + 3], alpha[i]);
        }
        EXPECT_TRUE(DecodeRgba(dir.path() / "in.png").ok);
    }
}

// -z sets zlib's level: the pixels stay, the size follows the level, and
// without it the files are those of libpng's default.
TEST(Threads, CompressionLevelChangesOnlyTheSize) {
    Psd psd;
    psd.layers.push_back(NoiseLayer(0, 0, 64, 64, "noise", true, 8));
    Bytes smooth(64 * 64);
    for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = static_cast<uint8_t>(i / 64);
    psd.layers.push_back(MakeLayer(0, 0, 64, 64, "ramp", {RawChannel(smooth), RawChannel(smooth), RawChannel(smooth)}));
    TempDir dir("level");
    const fs::path path = dir.path() / "in.psd";
    ASSERT_TRUE(WriteFile(path, BuildPsd(psd)));
    const Output standard = RunIn(path, {});
    const Output stored = RunIn(path, {"-z", "0"});
    const Output best = RunIn(path, {"-z9", "-j", "2"});
    for (const Output* run : {&standard, &stored, &best}) {
        EXPECT_EQ(run->status, 0);
        EXPECT_EQ(run->out, standard.out);
        ASSERT_EQ(run->files.size(), 2u);
    }
    for (const char* name : {"out/noise.png", "out/ramp.png"}) {
        SCOPED_TRACE(name);
        const DecodedPng a = DecodePng(standard.files.at(name)), b = DecodePng(stored.files.at(name)),
                         c = DecodePng(best.files.at(name));
        ASSERT_TRUE(a.ok && b.ok && c.ok);
        EXPECT_EQ(a.rows, b.rows);
        EXPECT_EQ(a.rows, c.rows);
    }
    // Noise does not shrink at any level; the ramp does, except at level 0.
    EXPECT_GT(stored.files.at("out/ramp.png").size(), 2 * best.files.at("out/ramp.png").size());
}

// ---------------------------------------------------------------------------
// Threads that the system will not give.

// Lets at most `limit` worker threads run at once, as a process limit does,
// for the scope; counts the starts tried.
class ThreadLimit {
public:
    explicit ThreadLimit(int limit) : saved_(startWorkerThread) {
        limit_ = limit;
        tried_ = 0;
        startWorkerThread = Start;
    }
    ~ThreadLimit() { startWorkerThread = saved_; }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;
    int tried() const { return tried_; }

private:
    static std::thread Start(std::function<void()> body) {
        ++tried_;
        if (running_ >= limit_) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++running_;
        return std::thread([body = std::move(body)] {
            body();
            --running_;
        });
    }
    static inline int limit_ = 0;
    static inline int tried_ = 0;  // by the reading thread only
    static inline std::atomic<int> running_{0};
    WorkerStarter saved_;
};

// The walk in this process, into `dir`: its messages and files.
Output WalkIn(const fs::path& input, const fs::path& dir, std::vector<std::string> args) {
    fs::create_directories(dir);
    args.insert(args.begin(), "varnock");
    args.push_back(input.string());
    args.push_back(dir.string() + "/");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    char* text = nullptr;
    size_t length = 0;
    line.options.messages = open_memstream(&text, &length);
    Output output;
    output.status = WalkLayers(line.options);
    std::fclose(line.options.messages);
    output.out.assign(text, length);
    std::free(text);
    for (const auto& entry : fs::directory_iterator(dir)) {
        output.files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return output;
}

// Where fewer threads start than asked for, or none at all, the run goes on
// with those it keeps (none: the reading thread encodes each layer) and its
// output is that of one thread.
TEST(Threads, ThreadsThatCannotStartLeaveTheOutputOfOneThread) {
    TempDir dir("nothreads");
    const fs::path input = dir.path() / "mixed.psd";
    ASSERT_TRUE(WriteFile(input, BuiltInputs()["mixed.psd"]));
    const Output one = WalkIn(input, dir.path() / "one", {"-j", "1"});
    ASSERT_EQ(one.status, 0);
    ASSERT_FALSE(one.files.empty());
    // 0: no thread; 1: the one started is given back; 3: one of them stays.
    for (const int limit : {0, 1, 3}) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
        const ThreadLimit threads(limit);
        const Output limited = WalkIn(input, dir.path() / std::to_string(limit), {"-j", "4"});
        EXPECT_GT(threads.tried(), limit);
        EXPECT_EQ(limited.status, one.status);
        EXPECT_EQ(limited.out, one.out);
        EXPECT_TRUE(limited.files == one.files);
    }
}

// A run with no file to encode starts no thread: -list, an -only that names
// only empty layers, TGA files, and a single layer.
TEST(Threads, NoThreadStartsWithoutALayerToEncode) {
    TempDir dir("nostart");
    const fs::path mixed = dir.path() / "mixed.psd";
    ASSERT_TRUE(WriteFile(mixed, BuiltInputs()["mixed.psd"]));
    const fs::path sample = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "sample.psd";
    Psd single;
    single.layers.push_back(NoiseLayer(0, 0, 8, 8, "alone", false, 2));
    const fs::path alone = dir.path() / "alone.psd";
    ASSERT_TRUE(WriteFile(alone, BuildPsd(single)));
    struct Case {
        const char* name;
        fs::path input;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"-list", mixed, {"-j", "4", "-list"}},
        {"-only of an empty layer", mixed, {"-j", "4", "-only", "13"}},
        {"-tga", mixed, {"-j", "4", "-tga"}},
        {"one layer", alone, {"-j", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadLimit threads(kMaxJobs);
        const Output run = WalkIn(c.input, dir.path() / c.name, c.options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(threads.tried(), 0);
    }
    const ThreadLimit threads(kMaxJobs);
    WalkIn(sample, dir.path() / "sample", {"-j", "4"});
    EXPECT_EQ(threads.tried(), 4) << "a file with layers to encode starts the threads asked for";
}

// ---------------------------------------------------------------------------
// The default number of threads: one per CPU the process may run on.

// Sets the calling thread's CPUs for the scope, and gives it back its own.
class PinnedCpus {
public:
    explicit PinnedCpus(const cpu_set_t& set) {
        ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0 && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~PinnedCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
    PinnedCpus(const PinnedCpus&) = delete;
    PinnedCpus& operator=(const PinnedCpus&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// The first `count` CPUs of `set`.
cpu_set_t FirstCpus(const cpu_set_t& set, int count) {
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&first) < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &first);
    }
    return first;
}

TEST(DefaultJobs, FollowTheCpusTheProcessMayRunOn) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int cpus = CPU_COUNT(&all);
    Options png, tga, three;
    tga.tga = true;
    three.jobs = 3;
    {
        const PinnedCpus one(FirstCpus(all, 1));
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(DefaultJobCount(), 1);
        EXPECT_EQ(png.EncodingThreads(), 1);
        EXPECT_EQ(three.EncodingThreads(), 3);
    }
    if (cpus < 2) GTEST_SKIP() << "one CPU only: the default of several threads is not checked";
    {
        const PinnedCpus two(FirstCpus(all, 2));
        ASSERT_TRUE(two.ok());
        EXPECT_EQ(DefaultJobCount(), 2);
        EXPECT_EQ(png.EncodingThreads(), 2);
    }
    EXPECT_EQ(DefaultJobCount(), std::min(cpus, kMaxJobs));
    EXPECT_EQ(png.EncodingThreads(), std::min(cpus, kMaxJobs));
    EXPECT_EQ(tga.EncodingThreads(), 1);
}

// ---------------------------------------------------------------------------
// Memory: the reader waits while the pipeline is full.

// Flat layers decode in a few milliseconds and take many times longer to
// encode, so a reader that did not wait for the workers would soon hold most
// of the 40 layers' 16 MB buffers at once. With -j 2, three are held: the
// bound leaves room for three more and for the program itself, and stays far
// below what the layers take together.
TEST(PipelineMemory, HoldsNoMoreThanJobsPlusOneLayersAtOnce) {
    if (kSanitized) GTEST_SKIP() << "the resident set of a sanitized build says nothing of the layers it holds";
    constexpr int32_t kSide = 2000;
    constexpr int kLayers = 40;
    constexpr long kLayerKiB = long{kSide} * kSide * 4 / 1024;
    TempDir dir("memory");
    const fs::path path = dir.path() / "flat.psd";
    {
        const Bytes row = PackBits(Bytes(kSide, 0x80));
        std::vector<Channel> channels;
        for (int16_t id = -1; id < 3; ++id) channels.push_back(RleFromPackedRows(std::vector<Bytes>(kSide, row), id));
        Psd psd;
        for (int i = 0; i < kLayers; ++i) {
            psd.layers.push_back(MakeLayer(0, 0, kSide, kSide, "flat " + std::to_string(i), channels));
        }
        ASSERT_TRUE(WriteFile(path, BuildPsd(psd)));
    }
    const Output run = RunIn(path, {"-j", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.files.size(), static_cast<size_t>(kLayers));
    // At least one layer's buffer: the measure is the child's.
    EXPECT_GT(run.peakKiB, kLayerKiB);
    EXPECT_LT(run.peakKiB, (2 + 1 + 3) * kLayerKiB + 64 * 1024);
}

// Small buffers are carved from shared blocks: a block that cannot be
// mapped fails that allocation alone, and the buffers before and after it
// are whole. In a child, which alone runs under an address space limit.
TEST(PixelBufferMemory, ABlockThatCannotBeMappedFailsOneAllocationAlone) {
    if (kSanitized) GTEST_SKIP() << "sanitized buffers come from malloc, and no address space limit holds under them";
    const int status = InChild([] {
        constexpr size_t kPixels = 16384;  // 64 KiB: carved
        std::vector<PixelBuffer> buffers;
        buffers.reserve(64);
        buffers.push_back(PixelBuffer::Allocate(kPixels, 1));
        // Room for a little heap, none for another block (4 MiB mapped).
        if (!LimitAddressSpace(rlim_t{2} << 20)) return 10;
        bool failed = false;
        while (!failed && buffers.size() < 64) {
            try {
                buffers.push_back(PixelBuffer::Allocate(kPixels, 2));
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        LiftAddressSpaceLimit();
        if (!failed) return 11;
        buffers.clear();
        for (int i = 0; i < 64; ++i) {
            buffers.push_back(PixelBuffer::Allocate(kPixels, 3));
            if (buffers.back().data()[kPixels - 1] != 3) return 12;
        }
        return 0;
    });
    ASSERT_NE(status, 10) << "the limit could not be set";
    EXPECT_EQ(status, 0) << "11: no allocation failed, 12: a buffer not whole, 255: thrown, above 128: killed";
}

// ---------------------------------------------------------------------------
// The reading steps one layer at a time against Load.

// Decodes `bytes` layer by layer, each layer's buffer handed over before the
// next is decoded, as the walk does.
std::vector<PixelBuffer> DecodeLayerByLayer(const Bytes& bytes, int64_t maxLayerPixels) {
    std::vector<PixelBuffer> buffers;
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (stream == nullptr) return buffers;
    PsdDocument document;
    document.maxLayerPixels = maxLayerPixels;
    BigEndianReader in(stream);
    if (document.ReadUntilChannelData(in)) {
        bool reachable = !in.AtEnd();
        for (int32_t i = 0; i < document.layerCount; ++i) {
            if (reachable) reachable = document.ReadLayerChannelData(in, i, true);
            buffers.push_back(std::move(document.layers[i].pixels));
        }
    }
    std::fclose(stream);
    return buffers;
}

void ExpectSameLayersAsLoad(const Bytes& bytes) {
    // Buffers of up to 64 Mi pixels, the same limit for both.
    constexpr int64_t kLimit = int64_t{1} << 26;
    PsdDocument whole;
    whole.maxLayerPixels = kLimit;
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    const bool loaded = whole.Load(stream);
    std::fclose(stream);
    const std::vector<PixelBuffer> layers = DecodeLayerByLayer(bytes, kLimit);
    ASSERT_EQ(static_cast<int32_t>(layers.size()), loaded ? whole.layerCount : 0);
    for (int32_t i = 0; i < whole.layerCount; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const PixelBuffer& a = whole.layers[i].pixels;
        const PixelBuffer& b = layers[static_cast<size_t>(i)];
        ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
        if (!a) continue;
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(uint32_t)), 0);
    }
}

TEST(LayerByLayer, GivesTheLayersOfLoadOnBuiltFilesAndTheBadInputCorpus) {
    for (const auto& [name, bytes] : BuiltInputs()) {
        SCOPED_TRACE(name);
        ExpectSameLayersAsLoad(bytes);
    }
    for (const auto& entry : fs::directory_iterator(kHostile)) {
        if (entry.path().extension() != ".psd") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ExpectSameLayersAsLoad(ReadFile(entry.path()));
    }
}

// ---------------------------------------------------------------------------
// The shared corpus of real files, one test per file.

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    if (!fs::is_directory(kCorpus / "files")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus / "files")) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), kCorpus / "files").string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusStreaming : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusStreaming, SameLayersAndSameOutputForAnyNumberOfThreads) {
    const fs::path path = kCorpus / "files" / GetParam();
    ExpectSameLayersAsLoad(ReadFile(path));
    ExpectSameForAnyThreadCount(path);
}


INSTANTIATE_TEST_SUITE_P(Files, CorpusStreaming, ::testing::ValuesIn(CorpusFiles()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusStreaming);

TEST(CorpusStreamingPresence, SaysWhenTheCorpusIsAbsent) {
    if (!fs::is_directory(kCorpus / "files")) {
        GTEST_SKIP() << "no PSD corpus at " << kCorpus << ": the corpus streaming tests do not run";
    }
    EXPECT_FALSE(CorpusFiles().empty());
}

}  // namespace
}  // namespace varnock::test
