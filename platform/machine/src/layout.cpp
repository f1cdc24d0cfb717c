#include "machine/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/error.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;

MachinePaths::MachinePaths(fs::path machine_folder)
    : folder(std::move(machine_folder)),
      config(folder / "machine.ini"),
      lock(folder / "machine.lock"),
      state_folder(folder / "state"),
      hardware_state(state_folder / "hardware.ini"),
      windows_session(state_folder / "windows"),
      c_drive(folder / "C"),
      discs(folder / "discs"),
      log(folder / "machine.log") {}

fs::path MachineFolder() {
  auto variable = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  std::string named = variable(kMachineVariable);
  if (!named.empty()) return fs::absolute(named);
  std::string data_home = variable("XDG_DATA_HOME");
  if (!data_home.empty() && fs::path(data_home).is_absolute()) return fs::path(data_home) / "vandrel" / "machine";
  std::string home = variable("HOME");
  if (home.empty()) {
    throw MachineError(std::string("no machine folder: set ") + kMachineVariable +
                       " (neither XDG_DATA_HOME nor HOME is set)");
  }
  return fs::path(home) / ".local" / "share" / "vandrel" / "machine";
}

bool MachineExists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(MachinePaths(folder).config, ec);
}

namespace {

struct Entry {
  const char* folder;  // the folder it lies in, relative to the machine folder ("" for itself)
  const char* name;
  bool is_folder;
};

// Every entry of the machine folder that the programs read, write, lock or clean up, each after
// the folder it lies in.
constexpr Entry kEntries[] = {
    {"", "machine.ini", false},
    {"", "machine.lock", false},
    {"", "state", true},
    {"", "C", true},
    {"", "discs", true},
    {"state", "hardware.ini", false},
    {"state", "dos_session.bin", false},
    {"state", "windows", true},
    {"state/windows", "registry", false},
    {"state/windows", "session.lock", false},
    {"state/windows", "start.lock", false},
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

void CheckMachineEntries(const MachinePaths& paths) {
  // The machine folder is opened as it is named (it may be a link); below it nothing is followed.
  Descriptor machine(::open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (machine.get() < 0) return;  // not there yet: nothing in it to look at
  // The entries of one folder follow one another: it is opened once for them.
  Descriptor opened(-1);
  std::string_view opened_name;
  for (const Entry& e : kEntries) {
    const fs::path relative = fs::path(e.folder) / e.name;
    int folder = machine.get();
    if (*e.folder != '\0') {
      // Its folder was looked at before it: a missing one holds nothing, a wrong one was refused.
      if (opened_name != e.folder) {
        opened.Reset(::openat(machine.get(), e.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        opened_name = e.folder;
      }
      if (opened.get() < 0) continue;
      folder = opened.get();
    }
    struct stat st {};
    if (::fstatat(folder, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // missing: made when needed
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlinkat(folder, e.name, target, sizeof target - 1);
      const std::string to =
          n > 0 ? " (to \"" + values::Printable(std::string(target, static_cast<std::size_t>(n))) + "\")" : "";
      throw MachineError("the machine in \"" + paths.folder.string() + "\" is refused: its " + relative.string() +
                         " is a link" + to + ", and a machine's own files and folders must be real ones inside it " +
                         "(put a real " + (e.is_folder ? "folder" : "file") + " in its place)");
    }
    if (e.is_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
      throw MachineError("the machine in \"" + paths.folder.string() + "\" is refused: its " + relative.string() +
                         " is not a " + (e.is_folder ? "folder" : "file"));
    }
  }
}

}  // namespace machine
