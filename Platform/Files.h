#pragma once
// File operations (the platform file manager's stand-in). Every function runs on the caller's
// thread, blocks on the file system and reports failure through its result, never by throwing.
// A path holding a NUL byte names no file: every operation on it fails (errno EINVAL) and
// touches nothing, since the system would read it only up to the NUL.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelm::files {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// True for a regular file (after following links) that the process may execute.
bool isExecutable(const std::string& path);
// Creates `path` with every missing parent (mode 0755). True when the folder exists afterwards.
bool createDirectories(const std::string& path);
// The whole file, or nothing when it cannot be opened or read, or is no regular file (a FIFO,
// a device or a folder is never read, so nothing waits for a writer).
std::optional<std::string> readFile(const std::string& path);
// Writes `bytes` to a new temporary file in the same folder, flushes it, then renames it over
// `path`: a reader sees the old file or the new one, never a part. Creates no folder. The
// temporary file is locked (flock) from before it is written until after the rename, so no
// clean-up (removeLeftovers) takes it from under a writer.
// On failure the temporary file is removed and `error` (when given) says why.
bool writeAtomically(const std::string& path, const std::string& bytes, std::string* error = nullptr);
// Writes `bytes` to `path` in place (created or truncated), mode 0644. False, with nothing
// written, when `path` is no regular file (a FIFO is never waited on).
bool writeInPlace(const std::string& path, const std::string& bytes);
// Removes a file or an empty folder. True when it is gone afterwards... or was never there
// only when `missingOk`.
bool remove(const std::string& path, bool missingOk = false);
// Removes a file or a folder with everything below it.
bool removeAll(const std::string& path);
// Copies a regular file, keeping its permission bits; replaces an existing destination.
bool copyFile(const std::string& from, const std::string& to);
// Copies the regular file `from` over `to` through a new temporary file beside `to` (named as
// writeAtomically names its own), with `from`'s permission bits: the copy is flushed to disk and
// must hold as many bytes as `from` before it replaces `to` in one rename, made while the copy
// is still locked, as writeAtomically's temporary file is. On failure the
// temporary file is removed, `to` is as it was, and `errnum` (when given) says why: ENOSPC for a
// full disk, EIO when the copy came out another size.
bool copyFileAtomically(const std::string& from, const std::string& to, int* errnum = nullptr);
// True when `name` ends with `marker` and the six letters or digits that mkostemp puts in place
// of "XXXXXX". Pure.
bool endsWithTemporaryMarker(std::string_view name, std::string_view marker);
// True for a name that writeAtomically and copyFileAtomically give their temporary files
// (".tmp-" and six letters or digits, nothing before). Pure.
bool isAtomicWriteTemporary(std::string_view name);
// Removes the regular files directly in `folder` whose names `isLeftover` accepts, that were last
// modified at least `minimumAge` ago and that no writer holds locked (the temporary files of this
// module are locked while they are written). Symbolic links and folders are left. `folder` is
// opened without following a link in its last component and its entries are reached only through
// that open folder: when `folder` is a symbolic link, nothing is removed and one line says so
// ("[Nelm] <folder> is a symbolic link, not a folder — its leftovers are not removed"). Yields the
// names removed, sorted.
std::vector<std::string> removeLeftovers(const std::string& folder,
                                         const std::function<bool(std::string_view name)>& isLeftover,
                                         std::chrono::seconds minimumAge);
// rename(2): atomic within one file system; replaces an existing destination.
bool rename(const std::string& from, const std::string& to);
// rename(2) of a temporary file that the caller still holds open and locked (writeAtomically,
// copyFileAtomically, http::downloadToFile): the lock ends only when the caller closes the file
// after this. Tells the observer below first.
bool renameLockedTemporary(const std::string& from, const std::string& to);
// Test seam: while set, called on the writing thread with the temporary file's path just before
// renameLockedTemporary renames it (its writer's lock still held). Nothing: not called. Any thread.
void setTemporaryRenameObserverForTesting(std::function<void(const std::string& temporaryPath)> observer);
// Moves a file, across file systems too (copy and remove when rename cannot).
bool move(const std::string& from, const std::string& to);
bool setPermissions(const std::string& path, mode_t mode);
std::optional<std::uint64_t> size(const std::string& path);
// The names (not paths) of the entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);
// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join(const std::string& folder, const std::string& name);
// The folder part of `path`: everything before its last "/"; "/" for an entry of the root and
// "." for a bare name.
std::string folderOf(const std::string& path);
// The description of an errno value, as strerror gives it ("No such file or directory").
std::string describeErrno(int errnum);

}  // namespace nelm::files
