// The Windows session shared by the programs (host processes) of one simulated PC.
//
// The session folder holds:
//   session.lock                 taken (flock) around every look at or change of the registry
//   start.lock                   held by a program from joining the session until it first
//                                waits for messages or looks at the other programs' windows
//   registry                     handle and instance counters, the live instances and their
//                                titled top-level windows; rewritten whole (aside, then renamed)
//   proc-<pid>-<token>.lock      held for life by each attached program; a program whose lock is
//                                free is gone, whatever process now has its pid
//   inbox-<pid>-<token>/         requests from other programs, one file each (written aside,
//                                then renamed in), taken in by GetMessage / PeekMessage
//
// A program watches its own inbox (inotify) and lists it only when something arrived, so looking
// for messages costs one system call; the same descriptor lets a waiting program wake when a
// message arrives. Where the watch cannot be set up, the inbox is listed at every look.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "hostfiles/safe_files.h"
#include "user_internal.h"
#include "win/system_control.h"

namespace win {

namespace detail {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirstHandle = 0x0100;
constexpr uint32_t kLastHandle = 0xFFF0;
constexpr uint32_t kHandleBlock = 64;  // 32 handles of step 2, taken at a time
constexpr uint32_t kFirstInstance = 0x1000;
constexpr uint32_t kLastInstance = 0xFFF0;
constexpr HINSTANCE kLocalInstance = 0x0F00;
constexpr auto kLockWait = std::chrono::milliseconds(2000);
// How long a program that joins waits for one that joined before it to reach its message loop.
constexpr auto kStartWait = std::chrono::milliseconds(5000);

struct InstanceRecord {
  int pid = 0;
  std::string token;
  HINSTANCE instance = 0;
  std::string module;
};

struct WindowRecord {
  int pid = 0;
  std::string token;
  HWND hwnd = 0;
  DWORD style = 0;
  RECT rect;
  int64_t z = 0;
  std::string class_name;
  std::string title;
  bool operator==(const WindowRecord&) const = default;
};

struct Registry {
  uint32_t next_handle = kFirstHandle;
  uint32_t next_instance = kFirstInstance;
  std::vector<InstanceRecord> instances;
  std::vector<WindowRecord> windows;
};

struct Session {
  bool attached = false;
  fs::path folder;
  std::string module;
  int pid = 0;
  std::string token;
  int lock_fd = -1;
  int inbox_watch_fd = -1;          // inotify on the inbox; -1 when arrivals cannot be watched
  bool inbox_pending = true;        // something may have arrived since the inbox was last listed
  Clock::time_point watch_asked{};  // when the inbox's watch was last asked
  int start_fd = -1;
  HINSTANCE instance = 0;
  HINSTANCE previous = 0;
  uint32_t handle_next = 0;
  uint32_t handle_end = 0;
  uint32_t file_seq = 0;
  uint32_t reply_seq = 0;
  std::map<uint32_t, LRESULT> replies;
  std::map<HWND, WindowRecord> published;  // this program's titled top-level windows as they are
  // Changes to them that the registry does not hold yet (nullopt: the window went). They are
  // written together when the program next lets others run: when it looks for messages, sends
  // to another program or looks at the session's windows, as a Windows program yields.
  std::map<HWND, std::optional<WindowRecord>> unwritten;
  int64_t last_z = 0;

  ~Session();
};

Session& S() {
  static Session session;
  return session;
}

// ---- Text fields: every field is "=" followed by its bytes, blanks and odd bytes as %XX ----

std::string Encode(const std::string& text) {
  std::string out = "=";
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Decode(const std::string& field) {
  std::string out;
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 && HexDigit(field[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// ---- Files ----

// A program's token as NewToken makes it: 16 lowercase hexadecimal digits. The registry and the
// inboxes are files anybody may have edited, so every token read from them is checked before a
// file name is built from it.
bool ValidToken(const std::string& token) {
  return token.size() == 16 && std::all_of(token.begin(), token.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool ValidProgram(int pid, const std::string& token) { return pid > 0 && ValidToken(token); }

fs::path LockPath(int pid, const std::string& token) {
  return S().folder / ("proc-" + std::to_string(pid) + "-" + token + ".lock");
}

fs::path InboxPath(int pid, const std::string& token) {
  return S().folder / ("inbox-" + std::to_string(pid) + "-" + token);
}

// flock held for the life of the object; gives up after a bounded wait.
class FileLock {
 public:
  FileLock(const fs::path& path, bool exclusive) {
    fd_ = hostfiles::OpenNoLink(path, O_RDWR | O_CREAT, 0666);
    if (fd_ < 0) return;
    const auto deadline = Clock::now() + kLockWait;
    while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (Clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool IsSelf(int pid, const std::string& token) { return pid == S().pid && token == S().token; }

bool Alive(int pid, const std::string& token) {
  if (IsSelf(pid, token)) return true;
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return false;
  // A lock file is a plain file: a FIFO in its place is never waited on, and the program is gone.
  int fd = hostfiles::OpenPlain(LockPath(pid, token), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

// Windows 3.1 runs a program that starts until it first yields: by then it has made its main
// window, so a second copy that looks for the first one finds it. Here programs run at once, so
// a program that joins the session waits (bounded) for the one that joined before it to yield,
// and yields itself when it first waits for messages or looks at the other programs.
void TakeStart(const fs::path& folder) {
  Session& s = S();
  int fd = hostfiles::OpenNoLink(folder / "start.lock", O_RDWR | O_CREAT, 0666);
  if (fd < 0) return;
  const auto deadline = Clock::now() + kStartWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= deadline) {  // the other one does not yield: start anyway
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.start_fd = fd;
}

void YieldStart() {
  Session& s = S();
  if (s.start_fd < 0) return;
  ::close(s.start_fd);  // closing the descriptor releases the flock
  s.start_fd = -1;
}

Registry Load() {
  Registry r;
  std::ifstream in(S().folder / "registry");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "handles") {
      fields >> r.next_handle;
    } else if (kind == "instances") {
      fields >> r.next_instance;
    } else if (kind == "instance") {
      InstanceRecord i;
      std::string module;
      fields >> i.pid >> i.token >> i.instance >> module;
      i.module = Decode(module);
      if (fields && ValidProgram(i.pid, i.token)) r.instances.push_back(i);
    } else if (kind == "window") {
      WindowRecord w;
      std::string class_name, title;
      fields >> w.pid >> w.token >> w.hwnd >> w.style >> w.rect.left >> w.rect.top >> w.rect.right >> w.rect.bottom >>
          w.z >> class_name >> title;
      w.class_name = Decode(class_name);
      w.title = Decode(title);
      if (fields && ValidProgram(w.pid, w.token)) r.windows.push_back(w);
    }
  }
  if (r.next_handle < kFirstHandle || r.next_handle > kLastHandle) r.next_handle = kFirstHandle;
  if (r.next_instance < kFirstInstance || r.next_instance > kLastInstance) r.next_instance = kFirstInstance;
  return r;
}

bool Save(const Registry& r) {
  std::ostringstream out;
  out << "handles " << r.next_handle << "\n";
  out << "instances " << r.next_instance << "\n";
  for (const auto& i : r.instances) {
    out << "instance " << i.pid << ' ' << i.token << ' ' << i.instance << ' ' << Encode(i.module) << "\n";
  }
  for (const auto& w : r.windows) {
    out << "window " << w.pid << ' ' << w.token << ' ' << w.hwnd << ' ' << w.style << ' ' << w.rect.left << ' '
        << w.rect.top << ' ' << w.rect.right << ' ' << w.rect.bottom << ' ' << w.z << ' ' << Encode(w.class_name) << ' '
        << Encode(w.title) << "\n";
  }
  // Written aside ("registry.new-<pid>", made afresh, never through a link) and renamed in.
  return hostfiles::Replace(S().folder / "registry", out.str(), 0644, /*durable=*/false).empty();
}

// Removes a program's inbox: the request files in it, then the folder. Never recursive and never
// through a link, so an inbox that somebody replaced by a link or filled with folders takes
// nothing else with it.
void RemoveInbox(const fs::path& inbox) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(inbox, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) fs::remove(it->path(), entry_ec);
    }
  }
  fs::remove(inbox, ec);  // a folder that still holds folders stays
}

// Drops the records of programs that are gone, with their lock files and inboxes.
void Prune(Registry& r, bool remove_files) {
  std::set<std::pair<int, std::string>> dead;
  auto gone = [&](int pid, const std::string& token) {
    if (dead.count({pid, token})) return true;
    if (Alive(pid, token)) return false;
    dead.insert({pid, token});
    return true;
  };
  std::erase_if(r.instances, [&](const InstanceRecord& i) { return gone(i.pid, i.token); });
  std::erase_if(r.windows, [&](const WindowRecord& w) { return gone(w.pid, w.token); });
  if (!remove_files) return;
  for (const auto& [pid, token] : dead) {
    std::error_code ec;
    fs::remove(LockPath(pid, token), ec);
    RemoveInbox(InboxPath(pid, token));
  }
}

// Reads, changes and writes the registry under the exclusive lock.
template <typename Change>
bool Update(Change&& change) {
  FileLock lock(S().folder / "session.lock", true);
  if (!lock.ok()) return false;
  Registry r = Load();
  Prune(r, true);
  change(r);
  return Save(r);
}

// Writes this program's window changes that the registry does not hold yet, in one go.
void WritePublished() {
  Session& s = S();
  if (!s.attached || s.unwritten.empty()) return;
  const bool ok = Update([&](Registry& r) {
    for (const auto& change : s.unwritten) {
      const auto& record = change.second;
      std::erase_if(r.windows, [&](const WindowRecord& old) {
        return old.hwnd == change.first && (record || IsSelf(old.pid, old.token));
      });
      if (record) r.windows.push_back(*record);
    }
  });
  if (ok) s.unwritten.clear();  // else tried again at the next chance
}

// The registry of live programs as it stands (empty when the lock cannot be had).
Registry Snapshot() {
  WritePublished();
  YieldStart();
  FileLock lock(S().folder / "session.lock", false);
  if (!lock.ok()) return {};
  Registry r = Load();
  Prune(r, false);
  return r;
}

std::optional<WindowRecord> OtherRecord(HWND hwnd) {
  if (!S().attached || hwnd == 0) return std::nullopt;
  for (auto& w : Snapshot().windows) {
    if (w.hwnd == hwnd && !IsSelf(w.pid, w.token)) return w;
  }
  return std::nullopt;
}

std::string ModuleOf(const Registry& r, int pid, const std::string& token) {
  for (const auto& i : r.instances) {
    if (i.pid == pid && i.token == token) return i.module;
  }
  return {};
}

control::SessionWindow ToSessionWindow(const Registry& r, const WindowRecord& w) {
  return {w.pid, w.hwnd, ModuleOf(r, w.pid, w.token), w.class_name, w.title, w.style, w.rect};
}

std::string NewToken() {
  std::random_device device;
  std::mt19937_64 gen((uint64_t{device()} << 32) ^ device() ^ static_cast<uint64_t>(::getpid()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(gen()));
  return text;
}

// Puts one request into a program's inbox: written aside, then renamed in whole. The receiver
// may look at this program's windows as soon as it has the request, so they are written first.
bool WriteRequest(int pid, const std::string& token, const std::string& text) {
  if (!ValidProgram(pid, token)) return false;
  WritePublished();
  const fs::path inbox = InboxPath(pid, token);
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  char name[64];
  std::snprintf(name, sizeof name, "%020lld-%010d-%010u", static_cast<long long>(stamp), S().pid, ++S().file_seq);
  const fs::path aside = inbox / (std::string("t-") + name);
  // An inbox is a folder that its program made: a link in its place leads nowhere.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(inbox, ec))) return false;
  const int fd = hostfiles::CreateAside(aside, 0644);
  if (fd < 0) return false;
  const bool written = hostfiles::WriteAll(fd, text + "\n");
  if (::close(fd) != 0 || !written) {
    fs::remove(aside, ec);
    return false;
  }
  fs::rename(aside, inbox / (std::string("m-") + name), ec);
  if (ec) fs::remove(aside, ec);
  return !ec;
}

const char* KindName(Delivery kind) {
  switch (kind) {
    case Delivery::kPost: return "post";
    case Delivery::kSend: return "send";
    case Delivery::kBringToTop: return "top";
  }
  return "post";
}

void DetachNow() {
  Session& s = S();
  if (!s.attached) return;
  Update([&](Registry& r) {
    std::erase_if(r.instances, [&](const InstanceRecord& i) { return IsSelf(i.pid, i.token); });
    std::erase_if(r.windows, [&](const WindowRecord& w) { return IsSelf(w.pid, w.token); });
  });
  std::error_code ec;
  RemoveInbox(InboxPath(s.pid, s.token));
  fs::remove(LockPath(s.pid, s.token), ec);
  if (s.lock_fd >= 0) ::close(s.lock_fd);
  s.lock_fd = -1;
  if (s.inbox_watch_fd >= 0) ::close(s.inbox_watch_fd);
  s.inbox_watch_fd = -1;
  YieldStart();
  s.attached = false;
  s.instance = 0;
  s.previous = 0;
  s.handle_next = s.handle_end = 0;
  s.replies.clear();
  s.published.clear();
  s.unwritten.clear();
}

Session::~Session() {
  // A program that ends leaves the session; a forked copy leaves the parent's entry alone.
  if (attached && pid == ::getpid()) {
    try {
      DetachNow();
    } catch (...) {
    }
  }
}

}  // namespace

bool SessionActive() { return S().attached; }

void ResetSession() { DetachNow(); }

HWND AllocateHandle() {
  Session& s = S();
  if (s.attached) {
    if (s.handle_next >= s.handle_end) {
      uint32_t start = 0;
      bool ok = Update([&](Registry& r) {
        if (r.next_handle + kHandleBlock > kLastHandle) r.next_handle = kFirstHandle;
        start = r.next_handle;
        r.next_handle += kHandleBlock;
      });
      if (!ok) return 0;
      s.handle_next = start;
      s.handle_end = start + kHandleBlock;
    }
    HWND h = static_cast<HWND>(s.handle_next);
    s.handle_next += 2;
    return h;
  }
  auto& u = U();
  for (uint32_t tries = 0; tries < kLastHandle; ++tries) {
    if (u.next_local_handle > kLastHandle) u.next_local_handle = kFirstHandle;
    HWND h = static_cast<HWND>(u.next_local_handle);
    u.next_local_handle += 2;
    if (!Find(h)) return h;
  }
  return 0;
}

int64_t NextZ() {
  // The machine's monotonic clock orders windows across programs without shared state.
  Session& s = S();
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  s.last_z = std::max(s.last_z + 1, now);
  return s.last_z;
}

void Publish(const Window& w) {
  Session& s = S();
  if (!s.attached) return;
  const bool listed = IsTopLevel(w) && !w.title.empty();
  auto known = s.published.find(w.hwnd);
  if (!listed) {
    if (known != s.published.end()) Unpublish(w.hwnd);
    return;
  }
  RECT rect;
  GetWindowRect(w.hwnd, &rect);
  WindowRecord record{s.pid, s.token, w.hwnd, w.style, rect, w.z, w.class_name, w.title};
  if (known != s.published.end() && known->second == record) return;
  s.published[w.hwnd] = record;
  s.unwritten[w.hwnd] = record;
}

void Unpublish(HWND hwnd) {
  Session& s = S();
  if (!s.attached || !s.published.count(hwnd)) return;
  s.published.erase(hwnd);
  s.unwritten[hwnd] = std::nullopt;
}

std::optional<control::SessionWindow> OtherWindow(HWND hwnd) {
  if (!S().attached || hwnd == 0) return std::nullopt;
  Registry r = Snapshot();
  for (const auto& w : r.windows) {
    if (w.hwnd == hwnd && !IsSelf(w.pid, w.token)) return ToSessionWindow(r, w);
  }
  return std::nullopt;
}

HWND FindOtherWindow(LPCSTR class_name, LPCSTR title) {
  if (!S().attached) return 0;
  Registry r = Snapshot();
  std::sort(r.windows.begin(), r.windows.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
  for (const auto& w : r.windows) {
    if (IsSelf(w.pid, w.token)) continue;
    if (class_name && !EqualNoCase(w.class_name, class_name)) continue;
    if (title && !EqualNoCase(w.title, title)) continue;
    return w.hwnd;
  }
  return 0;
}

bool Deliver(HWND hwnd, Delivery kind, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  Session& s = S();
  auto target = OtherRecord(hwnd);
  if (!target) return false;
  const uint32_t reply_id = kind == Delivery::kSend ? ++s.reply_seq : 0;
  std::ostringstream text;
  text << KindName(kind) << ' ' << s.pid << ' ' << s.token << ' ' << reply_id << ' ' << hwnd << ' ' << msg << ' '
       << wparam << ' ' << lparam;
  if (!WriteRequest(target->pid, target->token, text.str())) return false;
  if (kind != Delivery::kSend) return true;

  // Wait for the answer; meanwhile answer what others send us, so two programs that send to
  // each other at once do not wait for each other.
  const auto deadline = Clock::now() + std::chrono::milliseconds(U().settings.send_timeout_ms);
  auto next_alive_check = Clock::now() + std::chrono::milliseconds(100);
  for (;;) {
    PollInbox();
    if (!S().attached) return false;
    if (auto it = s.replies.find(reply_id); it != s.replies.end()) {
      if (result) *result = it->second;
      s.replies.erase(it);
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (now >= next_alive_check) {
      if (!Alive(target->pid, target->token)) return false;
      next_alive_check = now + std::chrono::milliseconds(100);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, next_alive_check) - now);
    WaitForInbox(s.inbox_watch_fd >= 0 ? std::max<int64_t>(left.count(), 1) : 1);
  }
}

namespace {

// Takes the watch's events; true when any came (a request arrived, or events were lost).
bool DrainInboxWatch(int fd) {
  bool any = false;
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    ssize_t n = ::read(fd, events, sizeof events);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;  // EAGAIN: nothing more
  }
}

void WatchInbox(Session& s) {
  s.inbox_pending = true;
  s.inbox_watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.inbox_watch_fd < 0) return;
  if (::inotify_add_watch(s.inbox_watch_fd, InboxPath(s.pid, s.token).c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
    ::close(s.inbox_watch_fd);
    s.inbox_watch_fd = -1;
  }
}

}  // namespace

namespace {

// The program leaves the session's records and ends. Its lock stays held until the process is
// gone, so that the program that ends Windows sees it alive until then.
[[noreturn]] void EndForSession() {
  Session& s = S();
  Update([&](Registry& r) {
    std::erase_if(r.instances, [&](const InstanceRecord& i) { return IsSelf(i.pid, i.token); });
    std::erase_if(r.windows, [&](const WindowRecord& w) { return IsSelf(w.pid, w.token); });
  });
  RemoveInbox(InboxPath(s.pid, s.token));
  s.attached = false;
  std::exit(0);
}

}  // namespace

std::vector<ProgramId> OtherPrograms() {
  std::vector<ProgramId> programs;
  if (!S().attached) return programs;
  for (const auto& i : Snapshot().instances)
    if (!IsSelf(i.pid, i.token)) programs.push_back({i.pid, i.token});
  return programs;
}

bool ProgramAlive(const ProgramId& program) { return Alive(program.pid, program.token); }

void PollInbox(bool in_passing) {
  Session& s = S();
  if (!s.attached) return;
  WritePublished();
  YieldStart();
  if (s.inbox_watch_fd >= 0) {
    // A request from another program waits at most this long for a busy loop's look.
    constexpr auto kPassingLookEvery = std::chrono::milliseconds(2);
    const Clock::time_point now = Clock::now();
    if (in_passing && !s.inbox_pending && now - s.watch_asked < kPassingLookEvery) return;
    s.watch_asked = now;
    // The events are taken before the listing: a request that arrives during it leaves an event
    // for the next look.
    if (DrainInboxWatch(s.inbox_watch_fd)) s.inbox_pending = true;
    if (!s.inbox_pending) return;
    s.inbox_pending = false;
  }
  const fs::path inbox = InboxPath(s.pid, s.token);
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("m-", 0) == 0) files.push_back(it->path());
  }
  if (ec) s.inbox_pending = true;
  if (files.empty()) return;
  std::sort(files.begin(), files.end());
  // Take all requests out first: carrying one out may call back in here.
  std::vector<std::string> requests;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    in.close();
    fs::remove(file, ec);
    requests.push_back(line);
  }
  for (const auto& line : requests) {
    std::istringstream fields(line);
    std::string kind, token;
    int pid = 0;
    uint32_t id = 0;
    fields >> kind >> pid >> token >> id;
    if (kind == "reply") {
      LRESULT result = 0;
      fields >> result;
      if (fields) s.replies[id] = result;
      continue;
    }
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    fields >> hwnd >> msg >> wparam >> lparam;
    if (!fields) continue;
    if (kind == "post") {
      if (Find(hwnd)) QueueMessage(hwnd, msg, wparam, lparam);
    } else if (kind == "send") {
      LRESULT result = Find(hwnd) ? CallProc(hwnd, msg, wparam, lparam) : 0;
      if (S().attached) {
        WriteRequest(
            pid, token,
            "reply " + std::to_string(s.pid) + " " + s.token + " " + std::to_string(id) + " " + std::to_string(result));
      }
      // Windows ends a program once its window has been told that the session ends; the program
      // runs nothing more.
      if (msg == WM_ENDSESSION && wparam != 0) EndForSession();
    } else if (kind == "top") {
      if (Find(hwnd)) BringToTopHere(hwnd);
    }
  }
  // What the requests did to this program's windows is seen by the others at once, as the
  // requests themselves were: the program may sleep a while before it next looks for messages.
  WritePublished();
}

int InboxWakeFd() {
  const Session& s = S();
  return s.attached ? s.inbox_watch_fd : -1;
}

void WaitForInbox(int64_t max_wait_ms) {
  const int fd = InboxWakeFd();
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::min<int64_t>(max_wait_ms, 1 << 30)));
}

}  // namespace detail

HINSTANCE GetPrevInstance() { return detail::S().previous; }

HINSTANCE GetInstance() { return detail::S().attached ? detail::S().instance : detail::kLocalInstance; }

namespace control {

bool AttachSession(const std::filesystem::path& state_folder, std::string module_name) {
  using namespace detail;
  DetachNow();
  Session& s = S();
  std::error_code ec;
  std::error_code made;
  fs::create_directories(state_folder, made);
  if (!fs::is_directory(state_folder, ec)) {
    errno = made ? made.value() : ENOTDIR;
    return false;
  }
  s.folder = state_folder;
  s.module = std::move(module_name);
  TakeStart(state_folder);
  s.pid = ::getpid();
  s.token = NewToken();
  s.lock_fd = hostfiles::OpenNoLink(LockPath(s.pid, s.token), O_RDWR | O_CREAT, 0666);
  if (s.lock_fd < 0 || ::flock(s.lock_fd, LOCK_EX | LOCK_NB) != 0 ||
      !fs::create_directory(InboxPath(s.pid, s.token), ec)) {
    const int cause = ec ? ec.value() : errno;
    if (s.lock_fd >= 0) ::close(s.lock_fd);
    s.lock_fd = -1;
    fs::remove(LockPath(s.pid, s.token), ec);
    YieldStart();
    errno = cause;
    return false;
  }
  HINSTANCE previous = 0, instance = 0;
  uint32_t handles = 0;
  bool ok = Update([&](Registry& r) {
    if (r.instances.empty()) {
      // Windows starts afresh: nobody holds a handle any more, and no program is changing WIN.INI.
      r.next_handle = kFirstHandle;
      control::RecoverWinIni();
    }
    // The first block of window handles comes with joining, in the same write.
    if (r.next_handle + kHandleBlock > kLastHandle) r.next_handle = kFirstHandle;
    handles = r.next_handle;
    r.next_handle += kHandleBlock;
    for (const auto& i : r.instances) {
      if (EqualNoCase(i.module, s.module)) previous = i.instance;
    }
    if (r.next_instance > kLastInstance) r.next_instance = kFirstInstance;
    instance = static_cast<HINSTANCE>(r.next_instance);
    r.next_instance += 0x10;
    r.instances.push_back({s.pid, s.token, instance, s.module});
  });
  if (!ok) {
    const int cause = errno;  // of the registry's lock or of its write
    ::close(s.lock_fd);
    s.lock_fd = -1;
    fs::remove(LockPath(s.pid, s.token), ec);
    RemoveInbox(InboxPath(s.pid, s.token));
    YieldStart();
    errno = cause;
    return false;
  }
  WatchInbox(s);
  s.attached = true;
  s.instance = instance;
  s.previous = previous;
  s.handle_next = handles;
  s.handle_end = handles + kHandleBlock;
  for (const auto& [h, w] : U().windows) Publish(w);
  return true;
}

void DetachSession() { detail::DetachNow(); }

bool SessionAttached() { return detail::S().attached; }

HINSTANCE PreviousInstance() { return detail::S().previous; }

std::vector<SessionWindow> SessionWindows() {
  using namespace detail;
  if (!S().attached) return {};
  Registry r = Snapshot();
  std::sort(r.windows.begin(), r.windows.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
  std::vector<SessionWindow> out;
  for (const auto& w : r.windows) out.push_back(ToSessionWindow(r, w));
  return out;
}

}  // namespace control

}  // namespace win
