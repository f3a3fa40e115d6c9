// The one place of plain POSIX file input and output. Every reader and writer of the program's
// files builds on these: whole reads and writes that survive interrupted system calls,
// temporary names no other program can be using, and the atomic replacement of a file.
//
// Failures: the functions returning bool or a count report an error with false or -1 and
// leave errno (or *error) saying why; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

// Reads until n bytes are in or the file ends, from offset (pread) or, with offset -1, from
// the file position. Returns the bytes read (fewer than n only at the end), -1 on an error.
ssize_t ReadFully(int fd, void* data, std::size_t n, std::int64_t offset = -1);

// Writes all n bytes at offset (pwrite) or, with offset -1, at the file position.
bool WriteFully(int fd, const void* data, std::size_t n, std::int64_t offset = -1);

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Marks temporary files: "<path>.tmp-<process>-<n>" is unique among the programs at work,
// and a file so named in a folder nobody writes to any more is a leftover of a killed one.
inline constexpr const char* TemporaryFileMark = ".tmp-";
std::string TemporaryNameFor(const std::string& path);

// Whether a process of this id is running (a zombie counts as ended): temporary files that
// carry the id of their writer are leftovers once it is not.
bool ProcessIsRunning(long pid);

// Replaces path with what write puts into a new temporary file beside it (write returns
// false, with errno set, to give up): the file is flushed to disk, renamed over path and the
// folder flushed, so that path holds the old or the new contents, never a mix. On failure
// path is unchanged, the temporary file is gone and *error says why.
bool ReplaceFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                           mode_t mode = 0644, std::string* error = nullptr);
bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode = 0644,
                         std::string* error = nullptr);

// Flushes the folder holding path so that a rename or a new file in it survives a crash.
bool SyncParentDirectory(const std::string& path);
