#include "hostfiles/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostfiles {

namespace fs = std::filesystem;

fs::path AsideName(const fs::path& path) {
  fs::path aside = path;
  aside += ".new-" + std::to_string(::getpid());
  return aside;
}

int CreateAside(const fs::path& aside, mode_t mode) {
  // unlink removes a link itself; a folder of that name stays, and the create below then fails.
  if (::unlink(aside.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) return -1;
  return ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Replace(const fs::path& path, std::string_view contents, mode_t mode, bool durable) {
  const fs::path aside = AsideName(path);
  const int fd = CreateAside(aside, 0600);
  if (fd < 0) return std::strerror(errno);
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents) && (!durable || ::fsync(fd) == 0);
  std::string why = ok ? std::string() : std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && ::rename(aside.c_str(), path.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(aside.c_str());
    return why;
  }
  if (durable) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

int OpenNoLink(const fs::path& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace hostfiles
