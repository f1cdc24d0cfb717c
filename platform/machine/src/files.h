// Host file helpers of the machine: whole-file reads, crash-safe replacement, the machine's
// file lock and running a helper program by argument vector.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace machine::files {

// The whole file, or nullopt with a message naming the file in *error (also when it is missing).
std::optional<std::string> ReadFile(const std::filesystem::path& path, std::string* error);

// Replaces (or creates) a file so that a crash at any moment leaves either the old or the new
// contents: written to a file beside it, flushed to the disk, renamed over it, and the folder
// flushed. The file beside it has a name of this process's own (TemporaryName), so writers in
// several processes never take each other's, and is made afresh, never through a link
// (hostfiles::Replace); a read-modify-write of a shared file still needs the machine's lock from
// the read to the replacement. The file keeps its mode; a file that its owner made read-only is
// refused. Throws MachineError naming the file on failure (the old file then stays).
void ReplaceFile(const std::filesystem::path& path, std::string_view contents);

// The name beside `path` that this process writes a new version of it to: "<path>.new-<pid>".
std::filesystem::path TemporaryName(const std::filesystem::path& path);

// Removes what writers cut short by a kill left in a folder (not below it): "<name>.new" files,
// and "<name>.new-<pid>" files of processes that have ended; links of those names too, as links.
void RemoveStaleTemporaries(const std::filesystem::path& folder);

// The folder in `folder` that this process gathers a disc's files in before making its image:
// ".staging-<pid>".
std::filesystem::path StagingFolder(const std::filesystem::path& folder);

// Removes the ".staging-<pid>" folders (real folders, not links) in `folder` of processes that
// have ended, with all they hold.
void RemoveStaleStagingFolders(const std::filesystem::path& folder);

// Writes a file only when it does not exist yet; true when it wrote it.
bool WriteNewFile(const std::filesystem::path& path, std::string_view contents);

// Appends `line` and a line end to the machine's log in one write. The log is never written
// through a link nor into anything but a plain file: such a log is left as it is, and the first
// time in a process standard error says so.
void AppendLogLine(const std::filesystem::path& log, std::string_view line);

// A lock file that a process keeps open to lock it many times (each lock is then one flock call,
// not an open, a flock and a close). It is opened again when the file was deleted or replaced.
class KeptLockFile {
 public:
  explicit KeptLockFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~KeptLockFile();
  KeptLockFile(const KeptLockFile&) = delete;
  KeptLockFile& operator=(const KeptLockFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The open descriptor of the file now at the path; throws MachineError when it cannot be opened
  // (also when a link is in its place).
  int Descriptor();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// An exclusive flock on a lock file, taken within a bounded wait; released by the destructor.
class FileLock {
 public:
  FileLock() = default;
  // Throws MachineError when the lock cannot be taken within `wait`.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  // The same on a kept lock file, which stays open when the lock is released.
  FileLock(KeptLockFile& file, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  void Take(const std::filesystem::path& path, std::chrono::milliseconds wait);
  void Drop();
  int fd_ = -1;
  bool owns_fd_ = true;
};

// A file held open as this process last read or wrote it, to tell cheaply whether anyone has
// replaced or changed it since. Files here are replaced by renaming (ReplaceFile), so a new
// file has another inode; holding the old one open keeps its inode from being reused. A change
// in place shows in the size or the modification time.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Whether the file at `path` is the one held, unchanged. False when none is held; also false
  // when `path` is missing (ask Missing).
  bool Unchanged(const std::filesystem::path& path) const;
  // Opens the file at `path`, holds it and returns its contents; nullopt with a message naming
  // the file in *error (nothing held then).
  std::optional<std::string> Read(const std::filesystem::path& path, std::string* error);
  // Holds the file now at `path` (just written by this process); holds nothing when it cannot
  // be opened, so that the next look reads it again.
  void Hold(const std::filesystem::path& path);
  void Release();

 private:
  bool Take(int fd);
  int fd_ = -1;
  unsigned long long device_ = 0, inode_ = 0;
  long long size_ = 0, mtime_ns_ = 0;
};

// Runs a program found on PATH with the given arguments (argv[0] is the program name), never
// through a shell; its standard input is empty and its output goes to `output_file`. Returns
// the exit status, or throws MachineError when it cannot be started or does not end within
// `timeout` (it is then killed).
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& output_file,
               std::chrono::milliseconds timeout);

}  // namespace machine::files
