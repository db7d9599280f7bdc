#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace varnock {

// An output file that appears under its name whole or not at all. It is
// written to a temporary file (".varnock-XXXXXX") in the directory of the
// file it replaces, and renamed over that name only when every byte is out:
// a write that fails leaves no part of it behind, and an older file of that
// name stays as it was. A symbolic link is followed: the file it leads to is
// replaced, in that file's directory, and the link stays. A path that leads
// to a device, a pipe, a socket or a terminal is written to as it is, with
// no temporary file; so is an existing file in a directory that is not
// writable.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { Abandon(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens the stream for `path`. False when nothing can be written there:
    // a directory, a directory that is missing or not writable, a name too
    // long, a loop of links.
    [[nodiscard]] bool Begin(const char* path);
    std::FILE* Stream() const { return stream_; }
    // Flushes and closes the stream, then renames the file over its name;
    // with `sync`, the file reaches the disk before the rename. False, with
    // the temporary file removed, when any step fails.
    [[nodiscard]] bool Commit(bool sync = false);
    // Closes the stream and removes the temporary file; nothing else changes.
    void Abandon();

private:
    bool BeginThroughLink(const char* path);
    bool WriteThrough(const char* path);
    // An existing file in a directory where no temporary file can be made
    // (not writable): truncated and written where it is, with no rename.
    bool WriteInPlace(const std::string& target);
    // Begins a temporary file beside `target` that gets `mode`: the mode of
    // the file it replaces, or the one fopen gives a new file.
    bool Create(const std::string& target, mode_t mode);

    std::FILE* stream_ = nullptr;
    std::string target_;     // the name the file is renamed to
    std::string temporary_;  // empty when written straight through
};

// Abandons the file that the calling thread began last and has not yet
// committed or abandoned, if any: for an exit that never returns to the
// file's owner (libpng's error handler).
void AbandonFileInFlight();

}  // namespace varnock
