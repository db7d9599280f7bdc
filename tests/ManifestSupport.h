// Manifests read back by Python's json module, a parser of their own:
// check_manifest.py run on a file, and single values computed from a
// manifest. Header-only, like TestSupport.h.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace varnock::test {

inline std::string FileText(const std::filesystem::path& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the checker with `args`; its report goes into the failure message.
inline void ExpectChecked(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    std::vector<std::string> command = {VARNOCK_PYTHON, VARNOCK_CHECK_MANIFEST, std::string("--varnock=") + VARNOCK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    const std::filesystem::path report = scratch / "checker.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << FileText(report);
}

// One value computed by Python from the manifest `m`: `expression` is a
// Python expression whose str() is returned.
inline std::string Query(const std::filesystem::path& manifest, const std::string& expression, const std::filesystem::path& scratch) {
    const std::string code = "import json,sys\nm=json.load(open(sys.argv[1],encoding='utf-8'))\nprint(" +
                             expression + ",end='')\n";
    const std::filesystem::path out = scratch / "query.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        execl(VARNOCK_PYTHON, VARNOCK_PYTHON, "-c", code.c_str(), manifest.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<python failed on " + manifest.string() + ">";
    return FileText(out);
}

}  // namespace varnock::test
