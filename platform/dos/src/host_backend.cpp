#include "dos/host_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "dos/dos.h"
#include "hostfiles/safe_files.h"

namespace dos {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kKeptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr uint8_t kFileDefault = kAttrArchive;
constexpr uint8_t kDirectoryDefault = 0;

uint16_t ErrorOf(int err, uint16_t missing = kErrorFileNotFound) {
  switch (err) {
    case ENOENT: return missing;
    case ENOTDIR: return kErrorPathNotFound;
    case EROFS:
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    default: return kErrorWriteFault;
  }
}

bool Within(const fs::path& canonical, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  return root_end == root.end();
}

// The sidecar: one line per entry whose attributes differ from the default, "<hex> <name>".
using AttributeMap = std::map<std::string, uint8_t>;

AttributeMap LoadAttributes(const fs::path& directory) {
  AttributeMap map;
  // Read only as a plain file of its own: a link, a FIFO or a device in its place holds none.
  const int fd = hostfiles::OpenPlain(directory / HostFolderBackend::kAttributeFile, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return map;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0) continue;
    unsigned value = 0;
    std::istringstream hex(line.substr(0, blank));
    if (!(hex >> std::hex >> value)) continue;
    map[line.substr(blank + 1)] = static_cast<uint8_t>(value & kKeptAttributes);
  }
  return map;
}

// The sidecar itself, or the aside file of a process that is rewriting it.
bool IsSidecar(const fs::path& entry) {
  const std::string name = entry.filename().string();
  const std::string_view sidecar = HostFolderBackend::kAttributeFile;
  return name.starts_with(sidecar) &&
         (name.size() == sidecar.size() || (name[sidecar.size()] == '.' && name.ends_with(".new")));
}

// Writes the sidecar aside and renames it into place, so that it is never half written. The
// aside file names this process, so that processes changing the same directory never write into
// each other's aside file.
uint16_t SaveAttributes(const fs::path& directory, const AttributeMap& map) {
  const fs::path file = directory / HostFolderBackend::kAttributeFile;
  std::error_code ec;
  if (map.empty()) {
    fs::remove(file, ec);
    return ec ? kErrorAccessDenied : kErrorNone;
  }
  const fs::path aside =
      directory / (std::string(HostFolderBackend::kAttributeFile) + "." + std::to_string(::getpid()) + ".new");
  std::ostringstream text;
  for (const auto& [name, value] : map) {
    text << std::hex << static_cast<unsigned>(value) << ' ' << name << '\n';
  }
  // The aside file is made afresh, never through a link that anybody put in its place.
  const int fd = hostfiles::CreateAside(aside, 0666);
  if (fd < 0) return kErrorAccessDenied;
  const bool written = hostfiles::WriteAll(fd, text.str());
  if (::close(fd) != 0 || !written) {
    fs::remove(aside, ec);
    return kErrorWriteFault;
  }
  fs::rename(aside, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(aside, ignored);
    return kErrorAccessDenied;
  }
  return kErrorNone;
}

// Holds a directory's sidecar for one read-modify-write, against other processes too: an
// exclusive lock on the directory itself, waited for at most the given time so that a process
// that keeps it can never hang another.
class SidecarLock {
 public:
  SidecarLock(const fs::path& directory, std::chrono::milliseconds wait) {
    fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = ErrorOf(errno, kErrorPathNotFound);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        error_ = kErrorAccessDenied;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~SidecarLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  SidecarLock(const SidecarLock&) = delete;
  SidecarLock& operator=(const SidecarLock&) = delete;

  uint16_t error() const { return error_; }

 private:
  int fd_ = -1;
  uint16_t error_ = kErrorNone;
};

uint16_t UpdateAttribute(const fs::path& directory, const std::string& name, std::optional<uint8_t> value,
                         std::chrono::milliseconds wait) {
  const SidecarLock lock(directory, wait);
  if (lock.error() != kErrorNone) return lock.error();
  AttributeMap map = LoadAttributes(directory);
  const auto old = map.find(name);
  if (!value) {
    if (old == map.end()) return kErrorNone;
    map.erase(old);
  } else {
    if (old != map.end() && old->second == *value) return kErrorNone;
    map[name] = *value;
  }
  return SaveAttributes(directory, map);
}

// An open host file. Writes that follow one another are gathered and handed to the host at
// aligned boundaries: the host file system takes writes that start and end on page boundaries for
// a fraction of what small ones at odd offsets cost (a capture writes 37,632 bytes at a time after
// a 44-byte header). Small writes are gathered into whole 1 MiB blocks; a large one is not copied
// but handed over from the program's memory with the bytes gathered before it, up to its last page
// boundary, and only the rest is gathered. Gathering never hides a full disk: before a write is
// taken in, the host has set aside room for it (fallocate), so a write that does not fit comes
// back short at once, as DOS reports it; where room cannot be set aside, writes go straight
// through. Every read, size, resize, flush and close first hands the gathered bytes over.
class HostFile : public FileStream {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    (void)Close();
    ::close(fd_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint16_t Read(uint64_t offset, std::span<uint8_t> buffer, uint32_t& count) override {
    count = 0;
    (void)HandOver();  // a failure is the next write's or the close's answer
    while (count < buffer.size()) {
      const ssize_t n = ::pread(fd_, buffer.data() + count, buffer.size() - count, static_cast<off_t>(offset + count));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kErrorAccessDenied;
      if (n == 0) break;
      count += static_cast<uint32_t>(n);
    }
    return kErrorNone;
  }

  uint16_t Write(uint64_t offset, std::span<const uint8_t> data, uint32_t& count) override {
    count = 0;
    if (const uint16_t error = TakeHeldError(); error != kErrorNone) return error;
    if (!gathered_.empty() && offset != gathered_at_ + gathered_.size() && HandOver() != kErrorNone) {
      return TakeHeldError();
    }
    if (data.size() > kLargestGathered || !SetAside(offset, data.size())) {
      if (HandOver() != kErrorNone) return TakeHeldError();
      return WriteThrough(offset, data, count);
    }
    if (gathered_.empty()) {
      gathered_.reserve(kBlock + kLargestGathered);
      gathered_at_ = offset;
    }
    gathered_.insert(gathered_.end(), data.begin(), data.end());
    // The whole blocks go to the host now; the part past the last boundary waits for more.
    const uint64_t boundary = (gathered_at_ + gathered_.size()) / kBlock * kBlock;
    if (boundary > gathered_at_) {
      const std::size_t whole = static_cast<std::size_t>(boundary - gathered_at_);
      uint32_t written = 0;
      const uint16_t error = WriteThrough(gathered_at_, std::span(gathered_).first(whole), written);
      if (error != kErrorNone || written != whole) {
        gathered_.clear();  // room was set aside, so only a failing disk gets here
        return error != kErrorNone ? error : kErrorWriteFault;
      }
      gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(whole));
      gathered_at_ = boundary;
    }
    count = static_cast<uint32_t>(data.size());
    return kErrorNone;
  }

  uint16_t Resize(uint64_t size) override {
    if (HandOver() != kErrorNone) return TakeHeldError();
    // Cutting the file gives back the room set aside past its end; making it longer keeps that
    // room beyond its new end, which the close gives back.
    aside_from_ = aside_to_ = 0;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? kErrorNone : kErrorWriteFault;
  }

  uint64_t Size() override {
    (void)HandOver();
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  uint16_t Flush() override { return HandOver(); }

  void RoomMayBeGone() override { aside_from_ = aside_to_ = 0; }

  uint16_t Close() override {
    (void)HandOver();
    const uint16_t error = TakeHeldError();
    if (past_end_) {
      past_end_ = false;
      aside_from_ = aside_to_ = 0;
      struct stat st {};
      // Cutting a file at its own size frees the blocks set aside beyond it.
      if (::fstat(fd_, &st) == 0) (void)::ftruncate(fd_, st.st_size);
    }
    return error;
  }

 private:
  // Writes are gathered up to this boundary of the file's offsets.
  static constexpr uint64_t kBlock = 1 << 20;
  // Larger writes go straight through.
  static constexpr std::size_t kLargestGathered = 1 << 16;

  uint16_t WriteThrough(uint64_t offset, std::span<const uint8_t> data, uint32_t& count) {
    count = 0;
    while (count < data.size()) {
      const ssize_t n = ::pwrite(fd_, data.data() + count, data.size() - count, static_cast<off_t>(offset + count));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;  // DOS: a full disk gives a short count
      if (n < 0) return kErrorWriteFault;
      count += static_cast<uint32_t>(n);
    }
    return kErrorNone;
  }

  // A hand-over that fails where nobody asked for it (a size, a search) is kept and answered
  // at the handle's next write or its close.
  uint16_t HandOver() {
    if (gathered_.empty()) return kErrorNone;
    uint32_t written = 0;
    const uint16_t error = WriteThrough(gathered_at_, gathered_, written);
    const bool whole = written == gathered_.size();
    gathered_.clear();
    if (error == kErrorNone && whole) return kErrorNone;
    held_error_ = error != kErrorNone ? error : kErrorWriteFault;
    return held_error_;
  }
  uint16_t TakeHeldError() { return std::exchange(held_error_, kErrorNone); }

  // Whether the host holds room for the bytes at [offset, offset + size): set aside a block at a
  // time, never past the process's file size limit (a write there must come back short).
  bool SetAside(uint64_t offset, std::size_t size) {
    const uint64_t end = offset + size;
    if (offset >= aside_from_ && end <= aside_to_) return true;
    if (!can_set_aside_) return false;
    uint64_t to = (end + kBlock - 1) / kBlock * kBlock;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      if (end > limit.rlim_cur) return false;
      to = std::min<uint64_t>(to, limit.rlim_cur);
    }
    past_end_ = true;  // a refused request may still have set some blocks aside
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(to - offset)) != 0) {
      if (errno == EOPNOTSUPP || errno == ENOSYS) can_set_aside_ = false;
      aside_from_ = aside_to_ = 0;
      return false;
    }
    aside_from_ = offset;
    aside_to_ = to;
    return true;
  }

  int fd_;
  std::vector<uint8_t> gathered_;
  uint64_t gathered_at_ = 0;
  uint64_t aside_from_ = 0;
  uint64_t aside_to_ = 0;
  bool past_end_ = false;
  bool can_set_aside_ = true;
  uint16_t held_error_ = kErrorNone;
};

// The entry at a host path (following links) under the given name, with the attributes that
// its directory's sidecar keeps for it.
uint16_t Describe(const fs::path& host, const AttributeMap& map, std::string name, EntryInfo& info) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return ErrorOf(errno);
  info = EntryInfo{};
  const auto stored = map.find(name);
  info.name = std::move(name);
  PackDosDateTime(st.st_mtime, info.time, info.date);
  if (S_ISDIR(st.st_mode)) {
    info.attributes = kAttrDirectory | (stored != map.end() ? stored->second : kDirectoryDefault);
  } else if (S_ISREG(st.st_mode)) {
    info.size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
    info.attributes = stored != map.end() ? stored->second : kFileDefault;
  } else {
    return kErrorFileNotFound;  // devices, pipes and sockets are no DOS files
  }
  return kErrorNone;
}

}  // namespace

void PackDosDateTime(std::time_t when, uint16_t& time, uint16_t& date) {
  std::tm tm{};
  if (::localtime_r(&when, &tm) == nullptr || tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1 Jan 1980
    return;
  }
  if (tm.tm_year > 207) {
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);  // 31 Dec 2107
    return;
  }
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

HostFolderBackend::HostFolderBackend(fs::path folder, HostFolderOptions options) : options_(std::move(options)) {
  std::error_code ec;
  folder_ = fs::absolute(folder, ec);
  if (ec) folder_ = std::move(folder);
}

std::optional<fs::path> HostFolderBackend::Inside(const BackendPath& path, bool must_exist) const {
  fs::path host = folder_;
  for (const std::string& name : path) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    host /= name;
  }
  // The folder itself, wherever it lies.
  struct stat st {};
  if (path.empty()) return ::stat(folder_.c_str(), &st) == 0 ? std::optional(host) : std::nullopt;
  // Nearly always no entry on the way is a link: the path then lies inside as it is written,
  // which one look at each entry from the folder down shows (a missing last entry has its parent
  // inside). Anything else is resolved in full below.
  fs::path at = folder_;
  bool plain = true;
  for (std::size_t k = 0; k < path.size() && plain; ++k) {
    at /= path[k];
    if (::lstat(at.c_str(), &st) != 0) {
      plain = false;
      if (errno == ENOENT && k + 1 == path.size() && !must_exist) return host;
    } else if (S_ISLNK(st.st_mode)) {
      plain = false;
    }
  }
  if (plain) return host;
  std::error_code ec;
  const fs::path root = fs::canonical(folder_, ec);
  if (ec) return std::nullopt;
  const fs::file_status link = fs::symlink_status(host, ec);
  if (fs::exists(link)) {
    // Also a dangling link: canonical fails, and nothing is created through it.
    const fs::path target = fs::canonical(host, ec);
    if (ec || !Within(target, root)) return std::nullopt;
    return host;
  }
  if (must_exist) return std::nullopt;
  const fs::path parent = fs::canonical(host.parent_path(), ec);
  if (ec || !Within(parent, root)) return std::nullopt;
  return host;
}

uint16_t HostFolderBackend::StatHost(const fs::path& host, EntryInfo& info) const {
  const bool root = host == folder_;
  return Describe(host, root ? AttributeMap{} : LoadAttributes(host.parent_path()),
                  root ? std::string() : host.filename().string(), info);
}

uint16_t HostFolderBackend::List(const BackendPath& directory, std::vector<EntryInfo>& entries) {
  return ListWanted(
      directory, [](const std::string&) { return true; }, entries);
}

uint16_t HostFolderBackend::ListWanted(const BackendPath& directory,
                                       const std::function<bool(const std::string&)>& wanted,
                                       std::vector<EntryInfo>& entries) {
  entries.clear();
  const auto host = Inside(directory, true);
  std::error_code ec;
  if (!host || !fs::is_directory(*host, ec)) return kErrorPathNotFound;
  // The sidecar and the folder's real place are read once, and only when an entry needs them.
  std::optional<AttributeMap> map;
  std::optional<fs::path> root;
  for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (IsSidecar(entry)) continue;
    std::string name = entry.filename().string();
    if (!wanted(name)) continue;
    if (it->is_symlink(ec)) {
      if (!root) root = fs::canonical(folder_, ec);
      const fs::path target = ec ? fs::path() : fs::canonical(entry, ec);
      if (ec || !Within(target, *root)) {
        ec.clear();
        continue;
      }
    }
    if (!map) map = LoadAttributes(*host);
    EntryInfo info;
    if (Describe(entry, *map, std::move(name), info) == kErrorNone) entries.push_back(std::move(info));
  }
  return kErrorNone;
}

uint16_t HostFolderBackend::Stat(const BackendPath& path, EntryInfo& info) {
  const auto host = Inside(path, true);
  if (!host) return kErrorFileNotFound;
  return StatHost(*host, info);
}

uint16_t HostFolderBackend::Open(const BackendPath& path, bool writable, std::unique_ptr<FileStream>& file) {
  if (writable && options_.read_only) return kErrorAccessDenied;
  const auto host = Inside(path, true);
  if (!host) return kErrorFileNotFound;
  // Written in place only when it has no other name (a hard link) through which the write would
  // reach a file elsewhere.
  const int fd = hostfiles::OpenPlain(*host, writable ? O_RDWR : O_RDONLY, 0, /*sole_name=*/writable);
  if (fd < 0) return errno == EINVAL || errno == EMLINK ? kErrorAccessDenied : ErrorOf(errno);
  file = std::make_unique<HostFile>(fd);
  return kErrorNone;
}

uint16_t HostFolderBackend::Create(const BackendPath& path, std::unique_ptr<FileStream>& file) {
  if (options_.read_only) return kErrorAccessDenied;
  const auto host = Inside(path, false);
  if (!host) return kErrorAccessDenied;
  // A file that has other names too (hard links) keeps its contents under them: this name gets a
  // new file, as a created file is a new one.
  struct stat st {};
  if (::lstat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1 && ::unlink(host->c_str()) != 0) {
    return ErrorOf(errno);
  }
  const int fd = hostfiles::OpenPlain(*host, O_RDWR | O_CREAT | O_TRUNC, 0666, /*sole_name=*/true);
  if (fd < 0) return errno == EINVAL || errno == EMLINK ? kErrorAccessDenied : ErrorOf(errno, kErrorPathNotFound);
  file = std::make_unique<HostFile>(fd);
  return kErrorNone;
}

uint16_t HostFolderBackend::Delete(const BackendPath& path) {
  if (options_.read_only) return kErrorAccessDenied;
  const auto host = Inside(path, true);
  if (!host) return kErrorFileNotFound;
  if (::unlink(host->c_str()) != 0) return ErrorOf(errno);
  return UpdateAttribute(host->parent_path(), host->filename().string(), std::nullopt, options_.attribute_lock_wait);
}

uint16_t HostFolderBackend::Rename(const BackendPath& from, const BackendPath& to) {
  if (options_.read_only) return kErrorAccessDenied;
  const auto source = Inside(from, true);
  if (!source) return kErrorFileNotFound;
  const auto target = Inside(to, false);
  if (!target) return kErrorAccessDenied;
  const AttributeMap source_map = LoadAttributes(source->parent_path());
  const auto stored = source_map.find(source->filename().string());
  const std::optional<uint8_t> attributes =
      stored != source_map.end() ? std::optional<uint8_t>(stored->second) : std::nullopt;
  if (::rename(source->c_str(), target->c_str()) != 0) return ErrorOf(errno);
  const uint16_t removed =
      UpdateAttribute(source->parent_path(), source->filename().string(), std::nullopt, options_.attribute_lock_wait);
  const uint16_t added =
      UpdateAttribute(target->parent_path(), target->filename().string(), attributes, options_.attribute_lock_wait);
  return removed != kErrorNone ? removed : added;
}

uint16_t HostFolderBackend::MakeDirectory(const BackendPath& path) {
  if (options_.read_only) return kErrorAccessDenied;
  const auto host = Inside(path, false);
  if (!host) return kErrorAccessDenied;
  if (::mkdir(host->c_str(), 0777) != 0) return ErrorOf(errno, kErrorPathNotFound);
  return kErrorNone;
}

uint16_t HostFolderBackend::RemoveDirectory(const BackendPath& path) {
  if (options_.read_only || path.empty()) return kErrorAccessDenied;
  const auto host = Inside(path, true);
  if (!host) return kErrorPathNotFound;
  {
    // The sidecar goes only when nothing else is left, so a failed removal keeps the attributes.
    // Under the sidecar's lock no other process is writing an aside file here: one that is left
    // is from a process that ended midway, and goes too.
    const SidecarLock lock(*host, options_.attribute_lock_wait);
    if (lock.error() != kErrorNone) return lock.error();
    std::vector<fs::path> sidecars;
    std::error_code ec;
    for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
      if (!IsSidecar(it->path())) return kErrorAccessDenied;
      sidecars.push_back(it->path());
    }
    if (ec) return kErrorPathNotFound;
    for (const fs::path& sidecar : sidecars) fs::remove(sidecar, ec);
    if (::rmdir(host->c_str()) != 0) return ErrorOf(errno, kErrorPathNotFound);
  }
  return UpdateAttribute(host->parent_path(), host->filename().string(), std::nullopt, options_.attribute_lock_wait);
}

uint16_t HostFolderBackend::SetAttributes(const BackendPath& path, uint8_t attributes) {
  if (options_.read_only) return kErrorAccessDenied;
  const auto host = Inside(path, true);
  if (!host || path.empty()) return kErrorFileNotFound;
  EntryInfo info;
  if (const uint16_t error = StatHost(*host, info); error != kErrorNone) return error;
  const uint8_t kept = attributes & kKeptAttributes;
  const uint8_t fallback = (info.attributes & kAttrDirectory) != 0 ? kDirectoryDefault : kFileDefault;
  return UpdateAttribute(host->parent_path(), info.name, kept == fallback ? std::nullopt : std::optional<uint8_t>(kept),
                         options_.attribute_lock_wait);
}

int64_t HostFolderBackend::FreeBytes() {
  struct statvfs vfs {};
  if (::statvfs(folder_.c_str(), &vfs) != 0) return 0;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::optional<fs::path> HostFolderBackend::HostPath(const BackendPath& path) const { return Inside(path, false); }

}  // namespace dos
