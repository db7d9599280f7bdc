// Helpers shared by several test executables: files and scratch
// directories, loading a document from bytes, running the real binary, and
// reading PNG files back through libpng. Header-only, since every test file
// builds into its own executable.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psd/PsdDocument.h"

namespace varnock::test {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory under the system temp directory, removed with all its
// contents at the end of the scope. `tag` only names it, so that a left-over
// directory tells which test made it. A test cannot go on without its
// directory, so failing to make one aborts.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "test") {
        std::string pattern = (std::filesystem::temp_directory_path() / ("varnock-" + tag + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        // Readable by the unprivileged user that some cases run the binary as.
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ignored;
        // A case may have taken the owner's rights away to make writes fail.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Loads `document` from `file` through a memory stream; the load must
// succeed. The stream is closed before the check, so a failing case does not
// leak it.
inline void LoadBytes(PsdDocument& document, const Bytes& file) {
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    const bool loaded = document.Load(stream);
    std::fclose(stream);
    ASSERT_TRUE(loaded);
}

// A test name made of a corpus file's path: every byte that GoogleTest does
// not take in a name becomes '_'.
inline std::string CorpusTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return name;
}

// Built with AddressSanitizer or ThreadSanitizer: they reserve terabytes of
// address space and keep memory of their own, so no address space limit
// holds, and no resident set means much, under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The process's address space in bytes, as /proc tells it; 0 when unknown.
// A test that limits it (RLIMIT_AS) does so in a child.
inline rlim_t AddressSpaceInUse() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr && std::sscanf(line, "VmSize: %lu kB", &kib) != 1) {
    }
    std::fclose(status);
    return rlim_t{kib} << 10;
}

// In a child: limits the address space to what is in use and `room` more,
// or lifts the limit again. False when the limit cannot be set.
inline bool LimitAddressSpace(rlim_t room) {
    rlimit limit{};
    const rlim_t used = AddressSpaceInUse();
    if (used == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = used + room;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}
inline void LiftAddressSpaceLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

// Runs `body` in a child process, where alone a test may lower its own
// limits, and gives the child's status: what `body` returns, 128 + the
// signal that ended it, 255 when it threw, -1 when it did not run.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 255;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------------------
// The real binary as a child process.

struct RunResult {
    int status = -1;  // exit status, 128 + signal when killed, -1 when not run
    std::string out, err;
    long peakKiB = 0;  // the child's largest resident set, in KiB
};

// Runs the binary with `args`, its stdout and stderr going to files in
// `scratch` (files, not pipes, so a chatty child can never block), in `cwd`
// when it is given and in the test's own directory otherwise.
inline RunResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                         const std::filesystem::path& cwd = {}) {
    const std::filesystem::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(VARNOCK_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VARNOCK_BINARY, argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peakKiB = usage.ru_maxrss;
    }
    const Bytes out = ReadFile(outPath), err = ReadFile(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// ---------------------------------------------------------------------------
// PNG files read back through libpng's own reader.

namespace detail {

inline void OnPngReadError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

inline void OnPngReadWarning(png_structp, png_const_charp) {}

struct PngMemoryReader {
    const Bytes* bytes;
    size_t offset;
};

inline void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size()) png_error(png, "read past the end of the file");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

}  // namespace detail

// A PNG as libpng's reader sees it, with no transformation asked for: the
// header fields as stored and the rows exactly as filtered back.
struct DecodedPng {
    bool ok = false;
    std::string error;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
    Bytes rows;  // height rows of rowBytes each
    size_t rowBytes = 0;
};

inline DecodedPng DecodePng(const Bytes& file) {
    DecodedPng result;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &result.error, detail::OnPngReadError, detail::OnPngReadWarning);
    png_infop info = png_create_info_struct(png);
    detail::PngMemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.ok = false;
        return result;
    }
    png_set_read_fn(png, &reader, detail::ReadPngFromMemory);
    png_read_info(png, info);
    png_get_IHDR(png, info, &result.width, &result.height, &result.bitDepth, &result.colorType, &result.interlace,
                 &result.compression, &result.filter);
    result.rowBytes = png_get_rowbytes(png, info);
    result.rows.assign(result.rowBytes * result.height, 0);
    for (png_uint_32 y = 0; y < result.height; ++y) png_read_row(png, result.rows.data() + y * result.rowBytes, nullptr);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return result;
}

// Any PNG file as 8-bit RGBA (palette, grey and RGB expanded, alpha 255 where
// the file has none), with no gamma or colour handling.
struct RgbaImage {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    Bytes pixels;
};

inline RgbaImage DecodeRgba(const std::filesystem::path& path) {
    RgbaImage image;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        image.error = "cannot open " + path.string();
        return image;
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &image.error, detail::OnPngReadError, detail::OnPngReadWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        image.ok = false;
        return image;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t{4} * image.width) png_error(png, "not RGBA after the expansion");
    // Rows one at a time: nothing with a destructor may live between the
    // setjmp above and a libpng error.
    image.pixels.assign(rowBytes * image.height, 0);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < image.height; ++y) png_read_row(png, image.pixels.data() + y * rowBytes, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    image.ok = true;
    return image;
}

}  // namespace varnock::test
