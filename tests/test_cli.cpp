// The varnock program as a user runs it: options and arguments, the usage
// text, the layer lines, the exit status and the files written. Each run
// happens in a fresh directory; standard output and standard error are
// compared byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/PsdBuilder.h"

// Starts the built program as a child process and checks what it leaves behind: exit status, both
// output streams and new files. Within a test, Input places files in a private directory and
// records their names, Run executes the program there and waits for it, and Written lists what has
// appeared since. Most tests walk a table of command lines against one directory, so cases that
// write files remove them before the next case starts. The tests hand the child this process's own
// environment through environ.
extern char** environ;

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

// Expected at the start of standard output in every full comparison below. With "-json -" the
// manifest itself has to come first there instead. A change of the program's version line has to
// be made here too.
const std::string kBanner = "varnock v1.1\n";

// Compared in full, including the blank line at the end, so any edit to the program's usage text
// needs the same edit here.
const std::string kUsage =
    "Usage: varnock [-metatofn] [-layernum] [-tga] input.psd [prefix]\n"
    "\n"
    "Saves each layer as layername.png file with optional prefix.\n"
    "PSD file should be saved in \"maximized compatibility mode\" and\n"
    "without any special features such as layer groups.\n"
    "\n"
    "Warning: Destination files are overwritten!\n"
    "\n"
    "    -metatofn  use complex output name with prefix, layer\n"
    "               number, org. XY offset and layer name.\n"
    "\n"
    "    -layernum  add layer number to output filenames\n"
    "               (used without -metatofn)\n"
    "    -tga       save to .tga files instead of .png\n"
    "    -full      read every layer as the file describes it:\n"
    "               channel ids, depth, colour mode, ZIP and PSB\n"
    "    -j N       encode layers on N threads (1-256; default:\n"
    "               one per CPU); the output is the same for any N\n"
    "    -z N       zlib compression level of PNG files, 0-9\n"
    "               (default: libpng's own)\n"
    "    -json FILE write a JSON manifest of the input and its\n"
    "               layers to FILE; with FILE \"-\" to standard\n"
    "               output, and the messages to standard error\n"
    "    -list      print the layer lines only, write no layer files\n"
    "    -only LIST write only the layers in LIST, such as 3,\n"
    "               0,2,5 or 1,4-6; print every layer's line\n"
    "    --version  print the version line and exit\n"
    "    -visible   write only the layers that show: not hidden,\n"
    "               not in a hidden group; print every layer's line\n"
    "    -utf8      keep UTF-8 letters in output names; replace\n"
    "               only /, control bytes and a leading dot\n"
    "    -composite FILE\n"
    "               render the document from its layers (masks,\n"
    "               clipping, blend modes, groups) into FILE\n"
    "    -merged FILE\n"
    "               write the merged image the file stores to FILE\n"
    "    -render    write each layer as the editor shows it alone:\n"
    "               masks, opacity, fill opacity, clipping\n"
    "    -groups    write each group too, as the editor shows it,\n"
    "               over its contents' rectangle\n"
    "    -comp COMP render (-composite, -render, -groups) as the\n"
    "               layer comp named COMP shows the layers, or\n"
    "               the one at index COMP, from 0 as -json lists\n"
    "               them; the other layer files stay as they are\n"
    "    -strict    exit with status 2 when any layer is FAILED or\n"
    "               its file is not written; reasons on stderr\n"
    "    -mkdir     create the prefix's folder when it ends in /\n"
    "    -unique    never replace a file an earlier layer wrote:\n"
    "               add ~N, N the layer's number, to the name\n"
    "    -progress  print the layers done and the time left on\n"
    "               standard error\n"
    "    -with-input\n"
    "               begin each layer line with the input's name\n"
    "    -trim      crop each layer file (and -render, -groups file)\n"
    "               to its pixels with alpha above 0; a layer with\n"
    "               none gets no file\n"
    "    -webp      save lossless .webp files instead of .png (also\n"
    "               -composite, -merged); not with -tga; with -z N\n"
    "               the effort, 0-9 (default: 6)\n"
    "    -q N       save lossy .webp files at quality N, 0-100,\n"
    "               with lossless alpha\n"
    "    -keep-profile\n"
    "               put the document's ICC profile into every PNG\n"
    "               (iCCP), pixels unchanged; TGA has no such chunk\n"
    "    -srgb      convert every image from the document's profile\n"
    "               to sRGB (lcms2, relative colorimetric with black\n"
    "               point compensation) and mark its PNG sRGB\n"
    "\n";

// The defaults double as the result of a run that never started: status -1 and two empty strings.
// No case expects -1, so such a run cannot pass as a success.
struct RunResult {
    int status = -1;  // the exit status, or -1 when the program did not exit
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are, which the exact comparisons need. A path that cannot be
// opened gives an empty string, the same as an empty file, so a caller that cares about the
// difference has to check for the file itself.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest makes a new fixture object for each TEST_F, so inputs_ starts empty and no directory
// is shared between tests. Cases inside one test do share the directory and have to clean up
// between themselves.
class Varnock : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varnock-cli-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern has to be a modifiable
        // string and holds the real path only after the call. If it fails, ASSERT_NE leaves SetUp
        // and GoogleTest skips the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The program runs one level below root_, so the captured stdout and stderr files, which
        // sit in root_ itself, never show up in Written().
        work_ = root_ / "work";
        fs::create_directory(work_);
    }
    // Removes the captured output together with the run directory. remove_all deletes a symbolic
    // link itself and does not follow it to its target.
    void TearDown() override { fs::remove_all(root_); }

    // An input file in the directory the program runs in.
    void Input(const std::string& name, const Bytes& bytes) {
        // A failed ASSERT here returns from Input only; the calling test is marked failed but
        // carries on, and the name is not recorded. Writing the same name again is fine, since
        // inputs_ is a set.
        ASSERT_TRUE(WriteFile((work_ / name).string(), bytes));
        inputs_.insert(name);
    }

    // Takes the arguments without the program name, which is added as argv[0]. The call blocks
    // until the child ends, and each call truncates the two capture files, so a result holds the
    // output of its own run only.
    RunResult Run(const std::vector<std::string>& args) {
        const fs::path outPath = root_ / "stdout";
        const fs::path errPath = root_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the child in the order they are added. The directory change
        // therefore affects only the child, and relative paths in args resolve inside work_. The
        // two opens come after it, so a relative capture path would be looked up from work_ as
        // well.
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        std::string program = "varnock";
        argv.push_back(program.data());
        // argv needs modifiable char pointers, so the constant arguments are copied. All copies
        // exist before the first pointer is taken; growing the vector afterwards could move short
        // strings and leave argv pointing at freed memory. The copies also have to outlive the
        // posix_spawn call.
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);

        RunResult result;
        pid_t pid = 0;
        // posix_spawn returns the error number directly instead of setting errno, so zero is the
        // success value tested below.
        const int spawned = posix_spawn(&pid, VARNOCK_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << VARNOCK_BINARY;
        // Without this return, pid could still be 0, and waitpid(0, ...) would wait for any child
        // in the process group rather than for this one.
        if (spawned != 0) return result;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has not exited, so the status stays -1 and a crash fails the
        // status check of whichever case caused it.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        // Read only after waitpid, when the child has finished writing. Capturing to files rather
        // than pipes also means that a long output cannot block the child on a full buffer.
        result.out = ReadAll(outPath);
        result.err = ReadAll(errPath);
        return result;
    }

    // Every file in the run's directory that the test did not put there.
    std::set<std::string> Written() const {
        std::set<std::string> names;
        // The iterator does not descend, so a folder counts as one name and the files inside it
        // are not listed.
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            // An input that the program overwrites is still left out here, because only its name
            // is compared. A test that cares about that has to read the file's contents.
            if (inputs_.count(name) == 0) names.insert(name);
        }
        return names;
    }

    fs::path root_;
    fs::path work_;
    // Names that Written() leaves out. Input adds them; a test that creates a link or a folder by
    // hand has to insert the name itself, or it will be reported as output.
    std::set<std::string> inputs_;
};

// Brackets around each argument keep empty ones and embedded spaces visible in a failure trace:
// {"-z", "", "in.psd"} becomes [-z][][in.psd].
std::string Join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

// No input is ever created here, so the cases that name in.psd also show that help and option
// errors are settled before the input is opened: otherwise they would end in a loading error.
// Usage and error messages alike are expected on standard output.
TEST_F(Varnock, WithoutAnInputPathPrintsTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // The whole output of a run that ends with status 0. The error cases put one message line
    // between the banner and the usage text and expect status 1.
    const std::string usage = kBanner + kUsage;
    // Arguments count from left to right and the first one that settles the run wins: "--help
    // -bogus" is help with status 0, while "-%s %n" before "-h" is an error. The numeric cases sit
    // on the edges of the ranges, such as 0, 1, 256 and 257 for -j, and 2147483648, one more than
    // a signed 32-bit integer holds, for -only. Values with percent signs have to come back
    // unchanged, not be taken as a format.
    const Case cases[] = {
        {{}, usage, 0},
        {{"-tga"}, usage, 0},
        {{"-metatofn", "-layernum", "-tga"}, usage, 0},
        {{"-tga", "-tga", "-layernum", "-layernum"}, usage, 0},
        {{"--"}, usage, 0},
        {{"-layernum", "--"}, usage, 0},
        {{"-h"}, usage, 0},
        {{"--help"}, usage, 0},
        {{"-tga", "-h", "in.psd"}, usage, 0},
        {{"--help", "-bogus"}, usage, 0},
        {{"-x"}, kBanner + "Unknown option: -x\n" + kUsage, 1},
        {{"-"}, kBanner + "Unknown option: -\n" + kUsage, 1},
        {{"-TGA", "in.psd"}, kBanner + "Unknown option: -TGA\n" + kUsage, 1},
        {{"-tga", "-tgax"}, kBanner + "Unknown option: -tgax\n" + kUsage, 1},
        {{"-help"}, kBanner + "Unknown option: -help\n" + kUsage, 1},
        {{"---"}, kBanner + "Unknown option: ---\n" + kUsage, 1},
        {{"-metatofn", "-%s %n", "-h"}, kBanner + "Unknown option: -%s %n\n" + kUsage, 1},
        {{"-jobs", "in.psd"}, kBanner + "Unknown option: -jobs\n" + kUsage, 1},
        {{"-zip"}, kBanner + "Unknown option: -zip\n" + kUsage, 1},
        // Thread counts and compression levels: accepted in range, separate or
        // joined; anything else names the value.
        {{"-j", "1"}, usage, 0},
        {{"-j256", "-z", "0", "-z9"}, usage, 0},
        {{"-j", "01", "-h"}, usage, 0},
        {{"-j"}, kBanner + "Invalid -j value: \n" + kUsage, 1},
        {{"-j", "0", "in.psd"}, kBanner + "Invalid -j value: 0\n" + kUsage, 1},
        {{"-j", "-1", "in.psd"}, kBanner + "Invalid -j value: -1\n" + kUsage, 1},
        {{"-j", "abc", "in.psd"}, kBanner + "Invalid -j value: abc\n" + kUsage, 1},
        {{"-j", "257", "in.psd"}, kBanner + "Invalid -j value: 257\n" + kUsage, 1},
        {{"-j", "+2", "in.psd"}, kBanner + "Invalid -j value: +2\n" + kUsage, 1},
        {{"-j99999999999999999999", "in.psd"}, kBanner + "Invalid -j value: 99999999999999999999\n" + kUsage, 1},
        {{"-j", "in.psd"}, kBanner + "Invalid -j value: in.psd\n" + kUsage, 1},
        {{"-z", "10", "in.psd"}, kBanner + "Invalid -z value: 10\n" + kUsage, 1},
        {{"-z", "-1", "in.psd"}, kBanner + "Invalid -z value: -1\n" + kUsage, 1},
        {{"-z", "", "in.psd"}, kBanner + "Invalid -z value: \n" + kUsage, 1},
        {{"-z1x", "in.psd"}, kBanner + "Invalid -z value: 1x\n" + kUsage, 1},
        // The options for scripts: their values are the next argument, and
        // a malformed -only list is named.
        {{"-list"}, usage, 0},
        {{"-list", "-only", "1,4-6", "-json", "m.json", "-h", "in.psd"}, usage, 0},
        {{"-json", "-h"}, usage, 0},
        {{"-only", "-h"}, kBanner + "Invalid -only list: -h\n" + kUsage, 1},
        {{"-only"}, kBanner + "Invalid -only list: \n" + kUsage, 1},
        {{"-only", "", "in.psd"}, kBanner + "Invalid -only list: \n" + kUsage, 1},
        {{"-only", "a", "in.psd"}, kBanner + "Invalid -only list: a\n" + kUsage, 1},
        {{"-only", "1,", "in.psd"}, kBanner + "Invalid -only list: 1,\n" + kUsage, 1},
        {{"-only", "5-3", "in.psd"}, kBanner + "Invalid -only list: 5-3\n" + kUsage, 1},
        {{"-only", "-3", "in.psd"}, kBanner + "Invalid -only list: -3\n" + kUsage, 1},
        {{"-only", "1, 2", "in.psd"}, kBanner + "Invalid -only list: 1, 2\n" + kUsage, 1},
        {{"-only", "2147483648", "in.psd"}, kBanner + "Invalid -only list: 2147483648\n" + kUsage, 1},
        {{"-only", "1", "-only", "%s", "in.psd"}, kBanner + "Invalid -only list: %s\n" + kUsage, 1},
        {{"-only3", "in.psd"}, kBanner + "Unknown option: -only3\n" + kUsage, 1},
        {{"-json"}, kBanner + "Invalid -json value: \n" + kUsage, 1},
        {{"-json", "", "in.psd"}, kBanner + "Invalid -json value: \n" + kUsage, 1},
        {{"-version"}, kBanner + "Unknown option: -version\n" + kUsage, 1},
        // The options for batch runs take no value.
        {{"-strict", "-mkdir", "-unique", "-progress", "-with-input"}, usage, 0},
        {{"-strict3", "in.psd"}, kBanner + "Unknown option: -strict3\n" + kUsage, 1},
        {{"-with-inputs", "in.psd"}, kBanner + "Unknown option: -with-inputs\n" + kUsage, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Written().empty());
    }
}

// A file name that is really the next argument (the name was left out), a
// PSD file or the input itself is refused before anything is read or
// written, and every file stays as it was. Any other file is replaced by
// the manifest.
TEST_F(Varnock, OutputFileValuesThatAreReallyAnotherArgumentAreRefused) {
    Psd psd;
    psd.layers = {MakeLayer(0, 0, 1, 1, "Sky", {RawChannel({1}), RawChannel({2}), RawChannel({3})})};
    const Bytes file = BuildPsd(psd);
    Input("a.psd", file);
    Input("b.psd", file);
    // The four signature bytes and two more, under a name that does not end in .psd, so the
    // refusal has to come from the content. notes.txt stops one byte short of the signature and
    // may be replaced.
    Input("old.json", Bytes{'8', 'B', 'P', 'S', 0, 1});
    Input("notes.txt", Bytes{'8', 'B', 'P'});
    // The relative target resolves from the link's own folder, so the link leads to work_/a.psd.
    // It is made without Input, hence the insert on the next line.
    fs::create_symlink("a.psd", work_ / "link.json");
    inputs_.insert("link.json");
    struct Case {
        std::vector<std::string> args;
        const char* refused;  // the value named in the message; nullptr: accepted
        // New names only. The notes.txt case expects an empty set although that file is rewritten,
        // because it is one of the inputs.
        std::set<std::string> written;
    };
    // In the first case the manifest's name was left out, so a.psd lands in its place and would be
    // overwritten if it were accepted. The missing.psd case names a file that does not exist, so
    // it can be refused only because value and input are the same path.
    const Case cases[] = {
        {{"-json", "a.psd", "b.psd", "out_"}, "a.psd", {}},
        {{"-json", "-list", "a.psd", "out_"}, "-list", {}},
        {{"-json", "-x", "-tga", "a.psd"}, "-x", {}},
        {{"-json", "old.json", "a.psd"}, "old.json", {}},
        {{"-json", "link.json", "a.psd"}, "link.json", {}},
        {{"-json", "./a.psd", "a.psd"}, "./a.psd", {}},
        {{"-json", "missing.psd", "missing.psd"}, "missing.psd", {}},
        {{"-json", "-", "a.psd", "out_"}, nullptr, {"out_Sky.png"}},
        {{"-json", "m.json", "a.psd", "out_"}, nullptr, {"m.json", "out_Sky.png"}},
        {{"-json", "notes.txt", "-list", "a.psd"}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        if (c.refused != nullptr) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, kBanner + "Invalid -json value: " + c.refused + "\n" + kUsage);
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            // -json comes first in every case, so args[1] is its value. The conditional mixes an
            // existing string with a temporary, so its result is a new string, which the const
            // reference keeps alive to the end of the block.
            const std::string& manifest = c.args[1] == "-" ? run.out : ReadAll(work_ / c.args[1]);
            // rfind with position 0 can match only at the very start. For "-" this also proves
            // that no banner precedes the JSON on standard output.
            EXPECT_EQ(manifest.rfind("{\n  \"tool\": \"varnock\"", 0), 0u) << manifest;
        }
        EXPECT_EQ(Written(), c.written);
        // Written() returns its own set, so deleting files here does not disturb a directory walk
        // in progress. The next case then starts with the inputs alone.
        for (const std::string& name : Written()) fs::remove(work_ / name);
        EXPECT_EQ(ReadAll(work_ / "a.psd"), std::string(file.begin(), file.end()));
        EXPECT_EQ(ReadAll(work_ / "b.psd"), std::string(file.begin(), file.end()));
        // The explicit length 6 is needed because the text contains a zero byte, where the plain
        // constructor would stop.
        EXPECT_EQ(ReadAll(work_ / "old.json"), std::string("8BPS\0\1", 6));
        EXPECT_TRUE(fs::is_symlink(work_ / "link.json"));
    }
    // Checked by content after the loop, since Written() cannot show that an input was replaced.
    EXPECT_EQ(ReadAll(work_ / "notes.txt").rfind("{\n", 0), 0u) << "a file of other bytes is replaced";
}

// A file that cannot be loaded gives one line with the path exactly as typed and status 1, without
// the usage text that option errors bring.
TEST_F(Varnock, InputThatDoesNotLoad) {
    Input("notpsd.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'});
    Input("empty.psd", {});
    Input("short.psd", {'8', 'B', 'P'});
    // A path that exists but is a folder. Input writes files only, so the folder is made and
    // recorded by hand.
    fs::create_directory(work_ / "folder.psd");
    inputs_.insert("folder.psd");
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    // In the last case the first "--" ends the options, and the second is then an ordinary input
    // name.
    const Case cases[] = {
        {{"missing.psd"}, "missing.psd"},
        {{"my missing file.psd", "prefix"}, "my missing file.psd"},
        {{"./nowhere/../missing.psd"}, "./nowhere/../missing.psd"},
        {{"notpsd.png"}, "notpsd.png"},
        {{"-tga", "empty.psd"}, "empty.psd"},
        {{"short.psd"}, "short.psd"},
        {{"folder.psd"}, "folder.psd"},
        {{"--", "-odd.psd"}, "-odd.psd"},
        {{"--", "--"}, "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, kBanner + "Error loading " + c.shown + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Written().empty());
    }
}

TEST_F(Varnock, OptionsComeBeforeTheInputAndThePrefixAfterIt) {
    Psd psd;
    // One layer of 2 by 1 pixels, so each run writes exactly one file and its name alone shows how
    // the arguments were understood.
    psd.layers = {MakeLayer(0, 0, 1, 2, "Sky", {RawChannel({1, 2}), RawChannel({3, 4}), RawChannel({5, 6})})};
    const Bytes file = BuildPsd(psd);
    Input("in.psd", file);
    Input("-in.psd", file);
    // An argument after the prefix that looks like an option is ignored, as
    // every argument there is, but not without a word.
    const std::string ignored = "varnock: ignored argument after the prefix: ";
    const std::string why = " (options go before the input)\n";
    struct Case {
        std::vector<std::string> args;
        std::string file;
        // The default lets the cases that expect nothing on standard error leave this field out.
        std::string err = "";
    };
    // The argument right after the input is the prefix whatever it looks like, so "in.psd -tga"
    // gives -tgaSky.png. Later arguments are reported only if they begin with a dash: of "-visible
    // x -layernum" the first and last get a line each and x gets none. With -metatofn, prefix p,
    // number 0, offset 0,0 and the name join into p0-x0_y0_Sky.png.
    const Case cases[] = {
        {{"in.psd"}, "Sky.png"},
        {{"in.psd", "-tga"}, "-tgaSky.png"},
        {{"in.psd", "pre_", "third"}, "pre_Sky.png"},
        {{"in.psd", "pre_", "-x"}, "pre_Sky.png", ignored + "-x" + why},
        {{"in.psd", "out_", "-visible", "x", "-layernum"}, "out_Sky.png",
         ignored + "-visible" + why + ignored + "-layernum" + why},
        {{"in.psd", "out_", "-"}, "out_Sky.png", ignored + "-" + why},
        {{"--", "in.psd", "out_", "--"}, "out_Sky.png", ignored + "--" + why},
        {{"-tga", "in.psd"}, "Sky.tga"},
        {{"-tga", "-tga", "in.psd"}, "Sky.tga"},
        {{"-layernum", "in.psd"}, "0-Sky.png"},
        {{"-metatofn", "in.psd", "p"}, "p0-x0_y0_Sky.png"},
        {{"--", "-in.psd"}, "Sky.png"},
        {{"--", "-in.psd", "--"}, "--Sky.png"},
        {{"-tga", "--", "in.psd", "out-"}, "out-Sky.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.args));
        const RunResult run = Run(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + "Layer 0: \"Sky\", width:2, height:1, x:0, y:0\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Written(), std::set<std::string>{c.file});
        for (const std::string& name : Written()) fs::remove(work_ / name);
    }
}

TEST_F(Varnock, LayerLines) {
    const Channel noData{0, {}, 0, {}};
    auto rgb = [](uint8_t v) { return std::vector<Channel>{RawChannel({v}), RawChannel({v}), RawChannel({v})}; };
    // The rectangle is given as top, left, bottom, right: -3, -5, -1, -3 is 2 wide and 2 high at x
    // -5, y -3. "Wide" spans 2147483647 - (-2147483648) = 4294967295, which overflows 32-bit
    // signed arithmetic. "Inverted" is negative both ways and still gets a normal line, while
    // "Half", 5 wide and -2 high, is reported as failed.
    std::vector<Layer> layers = {
        MakeLayer(0, 0, 3, 4, "Background",
                  {RawChannel(Bytes(12, 9)), RawChannel(Bytes(12, 8)), RawChannel(Bytes(12, 7))}),
        MakeLayer(1, 1, 2, 3, "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
                  {RleChannel({0, 255}, 2), RleChannel({1, 2}, 2), RleChannel({3, 4}, 2), RleChannel({5, 6}, 2)}),
        MakeLayer(0, 5, 3, 5, "Empty", {noData, noData, noData}),
        MakeLayer(-3, -5, -1, -3, "Negative",
                  {RawChannel({1, 2, 3, 4}), RawChannel(Bytes(4, 0)), RawChannel(Bytes(4, 0))}),
        MakeLayer(0, 0, 1, 1, "Tree 1", rgb(0x40)),
        MakeLayer(3, 2, 0, 0, "Inverted", {}),
        MakeLayer(0, INT32_MIN, 0, INT32_MAX, "Wide", {}),
        MakeLayer(INT32_MIN, 7, INT32_MAX, 7, "Tall", {}),
        MakeLayer(0, 0, 1, 1 << 30, "Too big", {}),
        MakeLayer(2, 0, 0, 5, "Half", {noData}),
        MakeLayer(0, 0, 1, 1, "100% %s\xE9", rgb(0x50)),
        MakeLayer(0, 0, 1, 1, "", rgb(0x60)),
    };
    // Bit 0x02 is what marks a layer HIDDEN: 0x02 and 0x0A contain it, 0x01 does not.
    layers[1].flags = 0x02;
    layers[4].flags = 0x0A;
    layers[5].flags = 0x01;
    Psd psd;
    psd.layers = layers;
    Input("layers.psd", BuildPsd(psd));

    const RunResult run = Run({"layers.psd"});
    EXPECT_EQ(run.status, 0);
    // Names are cut to 32 bytes, so the 40-character one ends at 012345. The byte 0xE9 is printed
    // unchanged here, and failed layers leave the exit status at 0.
    EXPECT_EQ(run.out, kBanner +
                           "Layer 0: \"Background\", width:4, height:3, x:0, y:0\n"
                           "Layer 1: \"abcdefghijklmnopqrstuvwxyz012345\", width:2, height:1, x:1, y:1, HIDDEN\n"
                           "Layer 2: \"Empty\", width:0, height:3, x:5, y:0\n"
                           "Layer 3: \"Negative\", width:2, height:2, x:-5, y:-3\n"
                           "Layer 4: \"Tree 1\", width:1, height:1, x:0, y:0, HIDDEN\n"
                           "Layer 5: \"Inverted\", width:-2, height:-3, x:2, y:3\n"
                           "Layer 6: \"Wide\", width:4294967295, height:0, x:-2147483648, y:0\n"
                           "Layer 7: \"Tall\", width:0, height:4294967295, x:7, y:-2147483648\n"
                           "Layer 8: FAILED (Too big)\n"
                           "Layer 9: FAILED (Half)\n"
                           "Layer 10: \"100% %s\xE9\", width:1, height:1, x:0, y:0\n"
                           "Layer 11: \"\", width:1, height:1, x:0, y:0\n");
    EXPECT_EQ(run.err, "");
    // Hidden layers are written too, but layers with a zero or negative side get no file. Each
    // replaced byte becomes one underscore: in "100% %s\xE9" the two percent signs, the space and
    // the last byte change, giving 100___s_. An empty name leaves just .png.
    EXPECT_EQ(Written(), (std::set<std::string>{"Background.png", "abcdefghijklmnopqrstuvwxyz012345.png",
                                                "Negative.png", "Tree_1.png", "100___s_.png", ".png"}));
}

TEST_F(Varnock, LayersTheDecodeNeverReachedAreReportedAsFailed) {
    const std::string longName = "A name that runs on past the thirty-two bytes";
    Psd psd;
    psd.layers = {
        MakeLayer(0, 0, 1, 2, "First", {RawChannel({1, 2}), RawChannel({3, 4}), RawChannel({5, 6})}),
        MakeLayer(0, 0, 1, 2, "Second", {RawChannel({1, 2}), RawChannel({3, 4}), RawChannel({5, 6})}),
        MakeLayer(0, 0, 1, 1, longName, {RawChannel({1}), RawChannel({2}), RawChannel({3})}),
    };
    const Bytes full = BuildPsd(psd);
    // Each raw channel takes two bytes for its compression code plus its pixels: 3 * 4 bytes for
    // each of the first two layers and 3 * 3 for the last, 33 in all. The result is right only
    // while the channel data is the last thing in the built file.
    const size_t dataStart = full.size() - 3 * 4 - 3 * 4 - 3 * 3;
    struct Case {
        const char* name;
        size_t size;
        std::string out;
        std::set<std::string> files;
    };
    const std::string first = "Layer 0: \"First\", width:2, height:1, x:0, y:0\n";
    const std::string second = "Layer 1: \"Second\", width:2, height:1, x:0, y:0\n";
    const std::string failed0 = "Layer 0: FAILED (First)\n";
    const std::string failed1 = "Layer 1: FAILED (Second)\n";
    const std::string failed2 = "Layer 2: FAILED (A name that runs on past the thi)\n";
    // A cut inside a layer differs from a cut in front of it. With 5 of its 12 bytes present,
    // "Second" still gets a normal line and a file; with none it is FAILED. The failed lines can
    // still show names, because the records come before the pixel data.
    const Case cases[] = {
        {"complete",
         full.size(),
         first + second + "Layer 2: \"A name that runs on past the thi\", width:1, height:1, x:0, y:0\n",
         {"First.png", "Second.png", "A_name_that_runs_on_past_the_thi.png"}},
        {"ending inside the second layer", dataStart + 12 + 5, first + second + failed2, {"First.png", "Second.png"}},
        {"ending right after the first layer", dataStart + 12, first + failed1 + failed2, {"First.png"}},
        {"ending after the records", dataStart, failed0 + failed1 + failed2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its cut over the same file name, so the command line stays the same
        // throughout.
        Input("cut.psd", Truncated(full, c.size));
        const RunResult run = Run({"cut.psd"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Written(), c.files);
        for (const std::string& name : Written()) fs::remove(work_ / name);
    }
}

TEST_F(Varnock, FilesWithoutLayerLines) {
    Psd none;
    // A document with no layers is not a loading error: the banner alone is printed and the status
    // is 0.
    none.layerCount = 0;
    Input("none.psd", BuildPsd(none));
    const RunResult run = Run({"none.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_TRUE(Written().empty());
}

TEST_F(Varnock, MergedImageIsOneUnnamedLayer) {
    Psd merged;
    // Without a layer section, the merged image is the only picture in the file. Each of its three
    // planes holds 3 * 2 = 6 bytes.
    merged.layerSection = false;
    merged.width = 3;
    merged.height = 2;
    merged.imageData = MergedRle({Bytes(6, 1), Bytes(6, 2), Bytes(6, 3)}, 3);
    Input("merged.psd", BuildPsd(merged));
    const RunResult run = Run({"-layernum", "merged.psd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + "Layer 0: \"\", width:3, height:2, x:0, y:0\n");
    // The layer has no name, so with -layernum just the number and its dash remain before the
    // extension.
    EXPECT_EQ(Written(), std::set<std::string>{"0-.png"});
}

TEST_F(Varnock, ShippedSample) {
    // The path starts at the source directory because the program runs in work_, where a path
    // relative to the project would not resolve. The output still lands in work_, since the prefix
    // "out-" names no folder.
    const std::string sample = std::string(VARNOCK_SOURCE_DIR) + "/examples/sample.psd";
    const RunResult run = Run({"-layernum", sample, "out-"});
    EXPECT_EQ(run.status, 0);
    // These lines and the file names below describe the shipped sample, so replacing that file
    // means updating both. "Tree 1" begins left of the canvas, at x -6, and is still listed at its
    // full width of 20.
    EXPECT_EQ(run.out, kBanner +
                           "Layer 0: \"Background\", width:64, height:48, x:0, y:0\n"
                           "Layer 1: \"Sun\", width:16, height:16, x:40, y:4\n"
                           "Layer 2: \"Tree 1\", width:20, height:28, x:-6, y:22\n"
                           "Layer 3: \"Hidden note\", width:12, height:8, x:6, y:6, HIDDEN\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Written(), (std::set<std::string>{"out-0-Background.png", "out-1-Sun.png", "out-2-Tree_1.png",
                                                "out-3-Hidden_note.png"}));
}

}  // namespace
}  // namespace varnock::test
