// Writing host files in folders whose contents may come from someone else (a machine folder
// copied, unpacked or shared): a file is replaced by writing its new version aside and renaming
// it over the old one, and the aside file is always a new file of the writer's own, never a link
// nor a file that was there before, so nothing planted in the folder leads a write elsewhere.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace hostfiles {

// The name beside `path` that this process writes a new version of it to: "<path>.new-<pid>".
std::filesystem::path AsideName(const std::filesystem::path& path);

// Creates `aside` afresh for writing: whatever holds the name (the file of a writer cut short,
// or a link that anybody put there) is removed first, as itself and never what it points to;
// then the file is created exclusively and without following links. Returns the open descriptor
// (write only, close-on-exec), or -1 with errno set.
int CreateAside(const std::filesystem::path& aside, mode_t mode);

// Writes all of `data`; false with errno set.
bool WriteAll(int fd, std::string_view data);

// Replaces (or creates) `path` with a file of `mode` holding `contents`: written to
// AsideName(path) (made by CreateAside) and renamed over it, so a reader sees the old or the new
// file whole. With `durable`, the file is flushed to the disk before the rename and the folder
// after it, so that a crash too leaves one or the other. A link at `path` is replaced, never
// followed. Returns an empty text, or why it failed; the old file then stays and no aside file.
std::string Replace(const std::filesystem::path& path, std::string_view contents, mode_t mode, bool durable);

// Opens `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added): a link there is refused (-1 with
// errno ELOOP), whatever it points to.
int OpenNoLink(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// Opens the plain file at `path` with `flags` (O_CLOEXEC added; with O_NOFOLLOW a link there is
// refused): a FIFO or a device in its place is neither waited on nor read, and is refused (-1
// with errno EINVAL). With `sole_name`, a file that has other names too (hard links) is refused
// as well (EMLINK): a write into it would reach that file elsewhere. O_TRUNC cuts the file only
// once it has passed these checks.
int OpenPlain(const std::filesystem::path& path, int flags, mode_t mode = 0644, bool sole_name = false);

}  // namespace hostfiles
