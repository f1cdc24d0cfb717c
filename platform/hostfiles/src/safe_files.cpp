/*
 * Implements the helpers that write host files without following planted links or files. Replace
 * chains AsideName, CreateAside, WriteAll and rename, and deletes the aside file on any failure so
 * the old file stays. OpenPlain opens without blocking and without O_TRUNC, checks the opened file
 * with fstat, and only then truncates it and turns blocking back on.
 */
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
  // O_EXCL with O_NOFOLLOW fails if anything took the name again after the unlink, so the
  // descriptor is always a file this call made.
  return ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked, so the rest is sent on the next pass.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Replace(const fs::path& path, std::string_view contents, mode_t mode, bool durable) {
  const fs::path aside = AsideName(path);
  // Created as 0600 and set to `mode` by fchmod, which the umask does not narrow as it does the
  // mode given to open.
  const int fd = CreateAside(aside, 0600);
  if (fd < 0) return std::strerror(errno);
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents) && (!durable || ::fsync(fd) == 0);
  // errno is read now, before close or unlink can change it.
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
    // A bare name such as "win.ini" has no parent, so the current folder is flushed.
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

int OpenPlain(const fs::path& path, int flags, mode_t mode, bool sole_name) {
  // Not blocking: opening a FIFO waits for its other end, which may never come.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ENXIO) errno = EINVAL;  // a FIFO with no reader, opened for writing
    return -1;
  }
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refused = EINVAL;
  } else if (sole_name && st.st_nlink > 1) {
    refused = EMLINK;
  } else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    refused = errno;
  } else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refused = errno;
  }
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

}  // namespace hostfiles
