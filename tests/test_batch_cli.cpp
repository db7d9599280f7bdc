// The options for scripts that run the program over many files: -strict's
// status and reasons, the reasons of inputs that do not load, -mkdir,
// -unique, -with-input and -progress, and the warning for options written
// after the prefix. Each run happens in a fresh directory; standard output
// and standard error are compared byte for byte, for one thread and for
// several, which must agree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "varnock v1.1\n";

std::vector<Channel> Rgb(const Bytes& samples) {
    return {RawChannel(samples, 0), RawChannel(samples, 1), RawChannel(samples, 2)};
}

// A layer of one pixel.
Layer Pixel(const std::string& name, uint8_t value) { return MakeLayer(0, 0, 1, 1, name, Rgb({value})); }

Bytes File(const std::vector<Layer>& layers) {
    Psd psd;
    psd.layers = layers;
    return BuildPsd(psd);
}

std::string Line(int index, const std::string& name) {
    return "Layer " + std::to_string(index) + ": \"" + name + "\", width:1, height:1, x:0, y:0\n";
}

std::string Join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = root_.path() / "work";
        scratch_ = root_.path() / "scratch";
        fs::create_directory(work_);
        fs::create_directory(scratch_);
    }

    void Input(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(WriteFile((work_ / name).string(), bytes));
        inputs_.insert(name);
    }
    // A folder of the test's, and the folders it is in.
    void Folder(const std::string& name) {
        fs::create_directories(work_ / name);
        for (fs::path part = name; !part.empty(); part = part.parent_path()) inputs_.insert(part.string());
    }

    RunResult Run(const std::vector<std::string>& args) { return RunTool(args, scratch_, work_); }

    // Every file and folder under the run's directory that the test did not
    // put there, by its path from there.
    std::set<std::string> Written() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(work_)) {
            const std::string name = fs::relative(entry.path(), work_).string();
            if (inputs_.count(name) == 0) names.insert(name);
        }
        return names;
    }
    void RemoveWritten() {
        for (const std::string& name : Written()) fs::remove_all(work_ / name);
    }
    nlohmann::json Manifest(const std::string& name) const {
        const Bytes text = ReadFile(work_ / name);
        return nlohmann::json::parse(text.begin(), text.end());
    }

    TempDir root_{"batch-cli"};
    fs::path work_;
    fs::path scratch_;
    std::set<std::string> inputs_;
};

// -strict: status 2 once every layer is done, where a layer is FAILED or its
// file was not written; each file not written says why on standard error.
// Without it, the same runs end with status 0 and say nothing there.
TEST_F(BatchRun, StrictStatusAndReasons) {
    const Bytes two = File({Pixel("Sky", 1), Pixel("Sea", 2)});
    Input("in.psd", two);
    Input("cut.psd", Truncated(two, two.size() - 9));  // without the second layer's pixels
    Folder("out");
    Folder("out/Sea.png");  // a folder where the second layer's file goes
    const std::string longPrefix(250, 'p');  // 250 + "Sky.png" is longer than a path may be
    const std::string sky = Line(0, "Sky"), sea = Line(1, "Sea");
    const std::string seaFailed = "Layer 1: FAILED (Sea)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {{"-strict", "in.psd", "fresh_"}, 0, sky + sea, "", {"fresh_Sky.png", "fresh_Sea.png"}},
        {{"-strict", "in.psd", "missing/"},
         2,
         sky + "Error saving layer 0 (Sky)\n" + sea + "Error saving layer 1 (Sea)\n",
         "varnock: in.psd: layer 0: No such file or directory\n"
         "varnock: in.psd: layer 1: No such file or directory\n",
         {}},
        {{"in.psd", "missing/"}, 0, sky + "Error saving layer 0 (Sky)\n" + sea + "Error saving layer 1 (Sea)\n", "",
         {}},
        {{"-strict", "-tga", "in.psd", "missing/"},
         2,
         sky + "Error saving layer 0 (Sky)\n" + sea + "Error saving layer 1 (Sea)\n",
         "varnock: in.psd: layer 0: No such file or directory\n"
         "varnock: in.psd: layer 1: No such file or directory\n",
         {}},
        {{"-strict", "in.psd", "out/"},
         2,
         sky + sea + "Error saving layer 1 (Sea)\n",
         "varnock: in.psd: layer 1: Is a directory\n",
         {"out/Sky.png"}},
        {{"-strict", "in.psd", longPrefix},
         2,
         sky + "Error saving layer 0 (Sky)\n" + sea + "Error saving layer 1 (Sea)\n",
         "varnock: in.psd: layer 0: path longer than 255\nvarnock: in.psd: layer 1: path longer than 255\n",
         {}},
        // Only what the run was to write counts: a layer -only leaves out
        // is no error, a FAILED one is, written or listed.
        {{"-strict", "-only", "0", "in.psd", "out/"}, 0, sky + sea, "", {"out/Sky.png"}},
        {{"-strict", "cut.psd", "f_"}, 2, sky + seaFailed, "", {"f_Sky.png"}},
        {{"-strict", "-list", "cut.psd"}, 2, sky + seaFailed, "", {}},
        {{"-strict", "-only", "0", "cut.psd", "f_"}, 2, sky + seaFailed, "", {"f_Sky.png"}},
        {{"cut.psd", "f_"}, 0, sky + seaFailed, "", {"f_Sky.png"}},
    };
    for (const char* jobs : {"1", "4"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(Join(args));
            const RunResult run = Run(args);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.out, kBanner + c.out);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(Written(), c.written);
            RemoveWritten();
        }
    }
}

// Every `error` entry of the manifest has the reason, with -strict or not;
// no other entry has one.
TEST_F(BatchRun, ManifestErrorEntriesHaveTheirReason) {
    Input("in.psd", File({Pixel("Sky", 1), Pixel("Sea", 2)}));
    Folder("out/Sky.png");
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "-strict" : "without -strict");
        std::vector<std::string> args = {"-json", "m.json", "in.psd", "out/"};
        if (strict) args.insert(args.begin(), "-strict");
        const RunResult run = Run(args);
        ASSERT_TRUE(fs::is_regular_file(work_ / "m.json")) << run.out << run.err;
        const nlohmann::json layers = Manifest("m.json")["layers"];
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0]["status"], "error");
        EXPECT_EQ(layers[0]["file"], "out/Sky.png");
        EXPECT_EQ(layers[0]["reason"], "Is a directory");
        EXPECT_EQ(layers[1]["status"], "written");
        EXPECT_FALSE(layers[1].contains("reason"));
        RemoveWritten();
    }
}

// "Error loading" as ever on standard output and status 1; with -strict the
// reason also goes to standard error, and -json writes a manifest of the
// input and the reason. Without -strict no manifest is written.
TEST_F(BatchRun, InputsThatDoNotLoadSayWhy) {
    Input("empty.psd", {});
    Input("short.psd", {'8', 'B', 'P'});
    Input("notpsd.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    Folder("folder.psd");
    struct Case {
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.psd", "cannot open: No such file or directory"},
        {"empty.psd", "empty"},
        {"short.psd", "not a PSD file"},
        {"notpsd.png", "not a PSD file"},
        {"folder.psd", "cannot open: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult plain = Run({"-json", "m.json", c.input});
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.out, kBanner + "Error loading " + c.input + "\n");
        EXPECT_EQ(plain.err, "");
        EXPECT_TRUE(Written().empty());

        const RunResult strict = Run({"-strict", "-json", "m.json", c.input, "out/"});
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, kBanner + "Error loading " + c.input + "\n");
        EXPECT_EQ(strict.err, "varnock: " + c.input + ": " + c.reason + "\n");
        EXPECT_EQ(Written(), std::set<std::string>{"m.json"});
        const Bytes manifest = ReadFile(work_ / "m.json");
        EXPECT_EQ(std::string(manifest.begin(), manifest.end()),
                  "{\n  \"tool\": \"varnock\",\n  \"version\": \"1.1\",\n  \"input\": \"" + c.input +
                      "\",\n  \"error\": \"" + c.reason + "\"\n}\n");
        RemoveWritten();
    }
}

// -mkdir makes the prefix's folder and its parents where the prefix ends in
// '/', once the input has loaded and only for a run that writes files.
TEST_F(BatchRun, MkdirMakesThePrefixFolder) {
    Input("in.psd", File({Pixel("Sky", 1)}));
    Input("plain", {'x'});
    Folder("there");
    const std::string sky = Line(0, "Sky");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {{"-mkdir", "in.psd", "a/b/c/"}, kBanner + sky, "", {"a", "a/b", "a/b/c", "a/b/c/Sky.png"}},
        {{"-mkdir", "in.psd", "there/new/"}, kBanner + sky, "", {"there/new", "there/new/Sky.png"}},
        {{"-mkdir", "in.psd", "there/"}, kBanner + sky, "", {"there/Sky.png"}},
        {{"-mkdir", "in.psd", "a//b/"}, kBanner + sky, "", {"a", "a/b", "a/b/Sky.png"}},
        {{"-mkdir", "in.psd", "a/pre_"}, kBanner + sky + "Error saving layer 0 (Sky)\n", "", {}},
        {{"-mkdir", "in.psd", "pre_"}, kBanner + sky, "", {"pre_Sky.png"}},
        {{"-mkdir", "-list", "in.psd", "a/"}, kBanner + sky, "", {}},
        {{"-mkdir", "missing.psd", "a/"}, kBanner + "Error loading missing.psd\n", "", {}},
        {{"-mkdir", "in.psd", "plain/a/"},
         kBanner + sky + "Error saving layer 0 (Sky)\n",
         "varnock: cannot create plain/a/: Not a directory\n",
         {}},
        {{"-mkdir", "-strict", "in.psd", "plain/a/"},
         kBanner + sky + "Error saving layer 0 (Sky)\n",
         "varnock: cannot create plain/a/: Not a directory\nvarnock: in.psd: layer 0: Not a directory\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Written(), c.written);
        RemoveWritten();
    }
}

// -unique: a name an earlier layer took gets ~N, N the layer's index, in
// the lines' order whatever the threads; the manifest names each file as
// written. With -full an empty name is "_", as -utf8 makes it.
TEST_F(BatchRun, UniqueNamesLoseNoLayer) {
    Input("same.psd", File({Pixel("A", 1), Pixel("A", 2), Pixel("B", 3), Pixel("A", 4)}));
    Input("tilde.psd", File({Pixel("A", 1), Pixel("A", 2), Pixel("A~1", 3)}));
    Input("unnamed.psd", File({Pixel("", 1), Pixel("", 2)}));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // each layer's, as the manifest names it
    };
    const Case cases[] = {
        {{"-unique", "same.psd"}, {"A.png", "A~1.png", "B.png", "A~3.png"}},
        {{"-unique", "-tga", "same.psd", "out_"}, {"out_A.tga", "out_A~1.tga", "out_B.tga", "out_A~3.tga"}},
        {{"-unique", "-layernum", "same.psd"}, {"0-A.png", "1-A.png", "2-B.png", "3-A.png"}},
        // A name that is already another's with its ~N gets the index again.
        {{"-unique", "-utf8", "tilde.psd"}, {"A.png", "A~1.png", "A~1~2.png"}},
        {{"-unique", "tilde.psd"}, {"A.png", "A~1.png", "A_1.png"}},
        {{"-unique", "-full", "unnamed.psd"}, {"_.png", "_~1.png"}},
        {{"-unique", "unnamed.psd"}, {".png", "~1.png"}},
        {{"-full", "-utf8", "unnamed.psd"}, {"_.png", "_.png"}},
    };
    for (const char* jobs : {"1", "4"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {"-j", jobs, "-json", "m.json"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(Join(args));
            const RunResult run = Run(args);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            std::set<std::string> expected(c.files.begin(), c.files.end());
            expected.insert("m.json");
            EXPECT_EQ(Written(), expected);
            const nlohmann::json layers = Manifest("m.json")["layers"];
            ASSERT_EQ(layers.size(), c.files.size());
            for (size_t i = 0; i < c.files.size(); ++i) {
                EXPECT_EQ(layers[i]["file"], c.files[i]) << i;
                EXPECT_EQ(layers[i]["status"], "written") << i;
            }
            RemoveWritten();
        }
    }
}

// -unique where the marked name no longer fits, and under -list, whose
// manifest names the files a run that writes them gives.
TEST_F(BatchRun, UniqueNamesAtTheirLimits) {
    Input("same.psd", File({Pixel("A", 1), Pixel("A", 2), Pixel("A", 3)}));
    const std::string prefix(249, 'p');  // 249 + "A.png" fits in 255; with "~1" it does not
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> statuses;
        std::vector<std::string> files;
    };
    const std::string lines = Line(0, "A") + Line(1, "A") + Line(2, "A");
    const Case cases[] = {
        {{"-unique", "same.psd", prefix},
         kBanner + Line(0, "A") + Line(1, "A") + "Error saving layer 1 (A)\n" + Line(2, "A") +
             "Error saving layer 2 (A)\n",
         {"written", "error", "error"},
         {prefix + "A.png", "", ""}},
        {{"-unique", "-list", "same.psd"}, kBanner + lines, {"listed", "listed", "listed"},
         {"A.png", "A~1.png", "A~2.png"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-json", "m.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Join(args));
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        const nlohmann::json layers = Manifest("m.json")["layers"];
        ASSERT_EQ(layers.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(layers[i]["status"], c.statuses[i]) << i;
            EXPECT_EQ(layers[i]["file"], c.files[i].empty() ? nlohmann::json() : nlohmann::json(c.files[i])) << i;
        }
        RemoveWritten();
    }
}

// -with-input: each layer line, a FAILED one too, begins with the input's
// name; the other messages and the files stay as they are.
TEST_F(BatchRun, WithInputNamesTheInputOnEachLayerLine) {
    const Bytes two = File({Pixel("Sky", 1), Pixel("Sea", 2)});
    Input("in.psd", two);
    Input("cut.psd", Truncated(two, two.size() - 9));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"-with-input", "in.psd"}, kBanner + "in.psd: " + Line(0, "Sky") + "in.psd: " + Line(1, "Sea"), ""},
        {{"-with-input", "cut.psd", "missing/"},
         kBanner + "cut.psd: " + Line(0, "Sky") + "Error saving layer 0 (Sky)\ncut.psd: Layer 1: FAILED (Sea)\n", ""},
        {{"-with-input", "-json", "-", "-list", "in.psd"}, "", kBanner + "in.psd: " + Line(0, "Sky") + "in.psd: " +
                                                                   Line(1, "Sea")},
        {{"-with-input", "missing.psd"}, kBanner + "Error loading missing.psd\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        if (c.out.empty()) {
            EXPECT_EQ(run.out.rfind("{\n", 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, c.err);
        RemoveWritten();
    }
}

// -progress, where standard error is not a terminal: a line per layer done,
// with the count and an estimate of the time left; standard output, status
// and files as without it.
TEST_F(BatchRun, ProgressLinesOnStandardError) {
    Input("in.psd", File({Pixel("Sky", 1), Pixel("Sea", 2), Pixel("Sun", 3)}));
    const RunResult plain = Run({"-layernum", "in.psd", "a_"});
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const RunResult run = Run({"-j", jobs, "-progress", "-layernum", "in.psd", "b_"});
        EXPECT_EQ(run.status, plain.status);
        EXPECT_EQ(run.out, plain.out);
        const std::regex lines(
            "varnock: in\\.psd: 1/3 layers, [0-9]+s left\n"
            "varnock: in\\.psd: 2/3 layers, [0-9]+s left\n"
            "varnock: in\\.psd: 3/3 layers, 0s left\n");
        EXPECT_TRUE(std::regex_match(run.err, lines)) << run.err;
        for (const char* name : {"0-Sky.png", "1-Sea.png", "2-Sun.png"}) {
            EXPECT_EQ(ReadFile(work_ / (std::string("a_") + name)), ReadFile(work_ / (std::string("b_") + name)));
        }
    }
}

// Everything the child writes to a terminal: standard error is the pty.
std::string RunOnTerminal(const std::vector<std::string>& args, const fs::path& dir) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const std::string slaveName = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_WRONLY);
        if (slave < 0 || null < 0 || dup2(null, 1) < 0 || dup2(slave, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed its end
        text.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return text;
}

// On a terminal, -progress is one line that rewrites itself: a bar, ended
// with a line break once the last layer is done.
TEST_F(BatchRun, ProgressBarOnATerminal) {
    Input("in.psd", File({Pixel("Sky", 1), Pixel("Sea", 2)}));
    const std::string text = RunOnTerminal({"-progress", "in.psd"}, work_);
    const std::regex bar(
        "\r\x1B\\[Kin\\.psd \\[#{15}\\.{15}\\] 1/2, [0-9]+s left"
        "\r\x1B\\[Kin\\.psd \\[#{30}\\] 2/2, 0s left\r?\n");
    EXPECT_TRUE(std::regex_match(text, bar)) << text;
}

}  // namespace
}  // namespace varnock::test
