#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "hostfiles/safe_files.h"
#include "machine/error.h"

extern char** environ;

namespace machine::files {

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string Errno() { return std::strerror(errno); }

// The process id that a name ends with ("<digits>"), or nothing when the text is not one.
std::optional<pid_t> ProcessId(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return {};
  long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
  if (pid <= 0) return {};
  return static_cast<pid_t>(pid);
}

bool ProcessEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::optional<std::string> ReadFile(const fs::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + Quote(path) + ": " + Errno();
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + Quote(path);
    return std::nullopt;
  }
  return s.str();
}

fs::path TemporaryName(const fs::path& path) { return hostfiles::AsideName(path); }

void ReplaceFile(const fs::path& path, std::string_view contents) {
  // A file made read-only by its owner stays as it is; any other mode is kept by the new file.
  // A link in the file's place is replaced like a file, and what it points to is not looked at.
  mode_t mode = 0644;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if ((existing.st_mode & S_IWUSR) == 0) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(existing.st_mode & 07777));
      throw MachineError(Quote(path) + " is read-only (mode " + octal +
                         "): make it writable to change it (the file is unchanged)");
    }
    mode = existing.st_mode & 07777;
  }
  const std::string why = hostfiles::Replace(path, contents, mode, /*durable=*/true);
  if (!why.empty()) throw MachineError("cannot write " + Quote(path) + ": " + why + " (the file is unchanged)");
}

void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::size_t at = name.rfind(".new");
    if (at == std::string::npos || at == 0) continue;
    std::string rest = name.substr(at + 4);
    if (!rest.empty()) {
      // "<name>.new-<pid>": the writer's; stale once that process has ended.
      std::optional<pid_t> pid = rest[0] == '-' ? ProcessId(std::string_view(rest).substr(1)) : std::nullopt;
      if (!pid || !(ProcessEnded(*pid) || *pid == ::getpid())) continue;
    }
    // A link of such a name goes as a link (what it points to stays): a writer never writes
    // through one, and none should wait in the folder for it.
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (fs::is_regular_file(status) || fs::is_symlink(status)) fs::remove(it->path(), entry_ec);
  }
}

fs::path StagingFolder(const fs::path& folder) { return folder / (".staging-" + std::to_string(::getpid())); }

void RemoveStaleStagingFolders(const fs::path& folder) {
  constexpr std::string_view kPrefix = ".staging-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    std::optional<pid_t> pid = ProcessId(std::string_view(name).substr(kPrefix.size()));
    if (!pid || !ProcessEnded(*pid)) continue;
    // A link of that name is someone else's: neither it nor what it points to is touched. Below a
    // real folder, remove_all removes links as links and never descends through them.
    std::error_code entry_ec;
    if (fs::is_directory(it->symlink_status(entry_ec))) fs::remove_all(it->path(), entry_ec);
  }
}

bool WriteNewFile(const fs::path& path, std::string_view contents) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return false;
  ReplaceFile(path, contents);
  return true;
}

void AppendLogLine(const fs::path& log, std::string_view line) {
  // Only a plain file of the log's one name: not a FIFO put in its place (never waited on), nor a
  // file that has other names too (a hard link), whose appended lines would land elsewhere.
  const int fd = hostfiles::OpenPlain(log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644, /*sole_name=*/true);
  if (fd >= 0) {
    // One write, so that lines of programs writing at once never mix.
    std::string text(line);
    text += '\n';
    hostfiles::WriteAll(fd, text);
    ::close(fd);
    return;
  }
  const char* what = errno == ELOOP    ? " is a link"
                     : errno == EMLINK ? " has other names too (hard links)"
                     : errno == EINVAL ? " is not a plain file"
                                       : nullptr;
  if (what == nullptr) return;  // a log that cannot be opened at all is left out silently, as before
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::cerr << "vandrel machine: " << Quote(log) << what
            << "; nothing is written to the machine's log through it (put a plain file in its place)" << std::endl;
}

namespace {

// A lock file opened (made when missing) without following a link in its place.
int OpenLockFile(const fs::path& path) {
  const int fd = hostfiles::OpenNoLink(path, O_RDWR | O_CREAT, 0644);
  if (fd >= 0) return fd;
  if (errno == ELOOP)
    throw MachineError("the lock file " + Quote(path) + " is a link; a machine's lock file must be a file of its own");
  throw MachineError("cannot open the lock file " + Quote(path) + ": " + Errno());
}

}  // namespace

KeptLockFile::~KeptLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

int KeptLockFile::Descriptor() {
  if (fd_ >= 0) {
    // A file deleted or replaced (renamed over) has no name left; asking the open file is
    // cheaper than looking the path up.
    struct stat held;
    if (::fstat(fd_, &held) == 0 && held.st_nlink > 0) return fd_;
    ::close(fd_);
  }
  fd_ = -1;  // closed: a file that cannot be opened again leaves none held
  fd_ = OpenLockFile(path_);
  return fd_;
}

FileLock::FileLock(const fs::path& path, std::chrono::milliseconds wait) {
  fd_ = OpenLockFile(path);
  Take(path, wait);
}

FileLock::FileLock(KeptLockFile& file, std::chrono::milliseconds wait) : fd_(file.Descriptor()), owns_fd_(false) {
  Take(file.path(), wait);
}

void FileLock::Take(const fs::path& path, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = Errno();
      Drop();
      throw MachineError("cannot lock " + Quote(path) + ": " + why);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Drop();
      throw MachineError("another program holds the machine's lock " + Quote(path) + " for too long");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// Releases the lock: closing a descriptor of its own releases its flock; a kept file is unlocked.
void FileLock::Drop() {
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
  fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ >= 0 && !owns_fd_) ::flock(fd_, LOCK_UN);
  Drop();
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), owns_fd_(other.owns_fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0 && !owns_fd_) ::flock(fd_, LOCK_UN);
    Drop();
    fd_ = other.fd_;
    owns_fd_ = other.owns_fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

long long ModificationNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

HeldFile::~HeldFile() { Release(); }

void HeldFile::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HeldFile::Unchanged(const fs::path& path) const {
  if (fd_ < 0) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == device_ && st.st_ino == inode_ && st.st_size == size_ && ModificationNs(st) == mtime_ns_;
}

bool HeldFile::Take(int fd) {
  Release();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = ModificationNs(st);
  return true;
}

std::optional<std::string> HeldFile::Read(const fs::path& path, std::string* error) {
  Release();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !Take(fd)) {
    if (error) *error = "cannot read " + Quote(path) + ": " + Errno();
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = "cannot read " + Quote(path) + ": " + Errno();
      Release();
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // What was read must be what the stamp describes: a writer changing the file in place while
  // it was read leaves a stamp that the next look finds changed.
  if (static_cast<long long>(text.size()) != size_) size_ = -1;
  return text;
}

void HeldFile::Hold(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !Take(fd)) Release();
}

int RunProgram(const std::vector<std::string>& argv, const fs::path& output_file, std::chrono::milliseconds timeout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw MachineError("cannot run " + argv[0] + ": " + std::strerror(rc));

  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw MachineError("lost track of " + argv[0] + ": " + Errno());
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw MachineError(argv[0] + " did not finish within " + std::to_string(timeout.count() / 1000) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace machine::files
