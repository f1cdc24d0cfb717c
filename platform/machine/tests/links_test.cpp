// A machine folder from someone else, with links planted in it: whatever they point to, no
// program's write or deletion reaches outside the machine folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <stop_token>
#include <thread>

#include "dos/control.h"
#include "dos/dos.h"
#include "dos/host_backend.h"
#include "files.h"
#include "fixture.h"
#include "machine/default_machine.h"
#include "machine/front_panel.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "realmode/clock.h"
#include "realmode/notes.h"
#include "realmode/pc.h"
#include "test_support/assertions.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/user_control.h"

namespace machine {
namespace {

using namespace testing;

// Everything in a folder, links and folders below it included, without following a link.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  // Walks the folder without following links, so a link to a folder outside is recorded by its
  // target and not entered. Comparing two listings therefore shows any entry written, deleted or
  // retargeted.
  std::map<std::string, std::string> all;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).string();
    // Checked first because is_directory follows links, so a link to a folder would otherwise be
    // listed as a plain folder.
    if (e.is_symlink()) {
      all[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      all[name] = "folder";
    } else {
      // File contents are part of the listing, so a write through a link to an existing file shows
      // up as a difference.
      all[name] = "file: " + ReadFile(e.path());
    }
  }
  return all;
}

// The machine under attack and the folder outside it whose listing must not change.
struct Planted {
  machine::MachinePaths paths;
  fs::path outside;
  // Moves a folder of the machine outside and leaves a link in its place.
  void MoveOut(const fs::path& entry) const {
    // The folder's contents now live outside, where they are listed, and the program can only
    // reach them through the link left at the old name.
    const fs::path there = outside / entry.filename();
    fs::rename(entry, there);
    fs::create_directory_symlink(there, entry);
  }
  // `entry` becomes the link and `target` is what it points to, which need not exist. A dangling
  // link lets a write create a new file outside.
  void Link(const fs::path& entry, const fs::path& target) const { fs::create_symlink(target, entry); }
  // A file outside holding shell text. Most plants point here, so a write through a link would
  // change its listed contents.
  fs::path Rc() const { return outside / "rc"; }
};

// The temporary name the files module uses beside `file`. A link planted there would carry a
// write-then-rename outside.
fs::path Aside(const fs::path& file) { return machine::files::TemporaryName(file); }

// Runs `act`, which must not wait on the FIFO planted at `fifo`: a program that opens it waits
// for its other end, which comes only after a few seconds, and then again and again (so that
// the test ends).
void WithoutWaitingOn(const fs::path& fifo, const std::function<void()>& act) {
  // ASSERT in a void function returns early, so `act` never runs without the FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The jthread's destructor requests a stop and joins when the function returns, which ends this
  // loop.
  std::jthread other_end([fifo](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    auto wait = [&](auto time) {
      // The predicate is never true, so wait_for returns false both on timeout and on a stop.
      // `wait` is true only when the whole time passed without a stop: first 5000 ms, then 50 ms
      // each round.
      return !cv.wait_for(lock, stop, time, [] { return false; }) && !stop.stop_requested();
    };
    for (auto time = std::chrono::milliseconds(5000); wait(time); time = std::chrono::milliseconds(50)) {
      // Opening for both reading and writing without blocking gives any program blocked opening
      // the FIFO its other end. It is held 50 ms and then closed.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (fd < 0) continue;
      wait(std::chrono::milliseconds(50));
      ::close(fd);
    }
  });
  // The first other end comes after 5 s. An `act` that opened the FIFO would block past the 4 s
  // limit and fail this check.
  const auto start = std::chrono::steady_clock::now();
  act();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "waited on " << fifo;
}

class LinksTest : public MachineFolderTest {
 protected:
  LinksTest() : MachineFolderTest("links") {}
  void TearDown() override {
    // The base teardown runs first, then any Windows session an act attached is detached so it
    // does not outlive the test.
    MachineFolderTest::TearDown();
    win::control::DetachSession();
  }
  // A default machine made once, copied for each attack.
  const fs::path& Template() {
    // An empty path means the template is not made yet. It is built once under tmp_ and then
    // copied for every attack.
    if (template_.empty()) {
      template_ = tmp_ / "template";
      machine::CreateDefaultMachine(template_);
    }
    return template_;
  }

  fs::path template_;
};

TEST_F(LinksTest, NoPlantedLinkLeadsAWriteOrADeletionOutsideTheMachine) {
  // kCopyAttached runs Attach before the plant, so the link appears under a machine already in
  // use. kEmpty gives CreateDefaultMachine a bare folder.
  enum Start { kCopy, kCopyAttached, kEmpty };  // the machine, attached before the plant; an empty folder
  struct Attack {
    const char* name;
    Start start;
    std::function<void(const Planted&)> plant;
    std::function<void(const Planted&)> act;
    const char* refusal;  // what the message says; nullptr: the program runs
  };
  using machine::Attach;
  // For the refusal cases the act is just attaching, which is expected to throw a MachineError
  // containing the refusal text.
  auto attach = [](const Planted&) { Attach(); };
  const Attack attacks[] = {
      {"aside file of machine.ini", kCopyAttached, [](const Planted& p) { p.Link(Aside(p.paths.config), p.Rc()); },
       [](const Planted& p) {
         // Changing a setting rewrites machine.ini. The checks require the new text to land in a
         // regular file that replaced the one beside the planted link.
         Attach().SetExtensionsLoaded(false);
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.paths.config)));
         EXPECT_NE(ReadFile(p.paths.config).find("extensions=no"), std::string::npos) << ReadFile(p.paths.config);
       },
       nullptr},
      {"aside file of the state file", kCopyAttached,
       [](const Planted& p) { p.Link(Aside(p.paths.hardware_state), p.Rc()); },
       [](const Planted& p) {
         Attach().Eject('E', false);
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.paths.hardware_state)));
       },
       nullptr},
      {"aside file dangling to a new file outside", kCopyAttached,
       [](const Planted& p) { p.Link(Aside(p.paths.config), p.outside / "made"); },
       [](const Planted&) { Attach().SetAspiManagerLoaded(false); }, nullptr},
      {"aside files of ended writers", kCopy,
       [](const Planted& p) {
         // Leftover names of writers that have ended. Attach is expected to remove both links
         // without writing through them.
         p.Link(p.paths.folder / "machine.ini.new-4000003", p.Rc());
         p.Link(p.paths.hardware_state.string() + ".new", p.outside / "thesis.new");
       },
       [](const Planted& p) {
         Attach();
         EXPECT_FALSE(fs::exists(fs::symlink_status(p.paths.folder / "machine.ini.new-4000003")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(p.paths.hardware_state.string() + ".new")));
       },
       nullptr},
      {"aside file of the session registry", kCopyAttached,
       [](const Planted& p) { p.Link(Aside(p.paths.windows_session / "registry"), p.Rc()); },
       [](const Planted& p) {
         // Attaching the session writes its registry. The registry must still be a regular file
         // afterwards, not the planted link.
         ASSERT_TRUE(win::control::AttachSession(p.paths.windows_session, "LINKS"));
         win::control::DetachSession();
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.paths.windows_session / "registry")));
       },
       nullptr},
      {"aside file of a DOS folder's attributes", kCopyAttached,
       [](const Planted& p) {
         const fs::path sidecar = p.paths.c_drive / dos::HostFolderBackend::kAttributeFile;
         // The name built from the attribute file, this process's id and ".new". Setting
         // attributes must still succeed and read back.
         p.Link(sidecar.string() + "." + std::to_string(::getpid()) + ".new", p.Rc());
       },
       [](const Planted&) {
         EXPECT_HEX_EQ(dos::SetFileAttributes("C:\\AUTOEXEC.BAT", dos::kAttrReadOnly), dos::kErrorNone);
         uint8_t attributes = 0;
         EXPECT_HEX_EQ(dos::GetFileAttributes("C:\\AUTOEXEC.BAT", attributes), dos::kErrorNone);
         EXPECT_EQ(attributes & dos::kAttrReadOnly, dos::kAttrReadOnly);
       },
       nullptr},
      {"machine.log", kCopy, [](const Planted& p) { p.Link(p.paths.log, p.Rc()); },
       [](const Planted&) {
         Attach();
         ::testing::internal::CaptureStderr();
         // Two notes, but the check at 185 (first match equals last) requires the warning exactly
         // once on standard error.
         realmode::Note("x=1;touch pwned;#");
         realmode::Note("another line");
         const std::string said = ::testing::internal::GetCapturedStderr();
         const std::string message = "machine.log\" is a link; nothing is written to the machine's log";
         EXPECT_NE(said.find(message), std::string::npos) << said;
         EXPECT_EQ(said.find(message), said.rfind(message)) << said;
         std::ostringstream out, err;
         // The front panel's log command refuses with status 1 and prints nothing when machine.log
         // is a link.
         EXPECT_EQ(machine::RunFrontPanel({"log"}, out, err), 1);
         EXPECT_EQ(out.str(), "");
         EXPECT_NE(err.str().find("machine.log\" is a link"), std::string::npos) << err.str();
       },
       nullptr},
      {"machine.log with another name outside", kCopy,
       [](const Planted& p) { fs::create_hard_link(p.Rc(), p.paths.log); },
       [](const Planted&) {
         Attach();
         realmode::Note("x=1;touch pwned;#");  // (standard error says so once a process: see above)
       },
       nullptr},
      {"machine.log a FIFO", kCopy, [](const Planted&) {},
       [](const Planted& p) {
         // Attaching, noting and showing the log must all finish without opening the FIFO planted
         // at machine.log.
         WithoutWaitingOn(p.paths.log, [] {
           Attach();
           realmode::Note("a line");
           std::ostringstream out, err;
           EXPECT_EQ(machine::RunFrontPanel({"log"}, out, err), 1);
           EXPECT_NE(err.str().find("machine.log\" is not a plain file"), std::string::npos) << err.str();
         });
       },
       nullptr},
      {"machine.log a folder", kCopy, [](const Planted& p) { fs::create_directory(p.paths.log); },
       [](const Planted&) {
         std::ostringstream out, err;
         EXPECT_EQ(machine::RunFrontPanel({"log"}, out, err), 1);
         EXPECT_NE(err.str().find("machine.log\" is not a plain file"), std::string::npos) << err.str();
       },
       nullptr},
      {"a file on C: with another name outside", kCopyAttached,
       [](const Planted& p) { fs::create_hard_link(p.Rc(), p.paths.c_drive / "VANDREL" / "TRACK1.WAV"); },
       [](const Planted& p) {
         // Never written in place; created afresh under its DOS name.
         uint16_t handle = 0;
         // The hard-linked file is refused for writing in place. Creating it anew gives a separate
         // file, so rc keeps "echo hello".
         EXPECT_HEX_EQ(dos::OpenFile("C:\\VANDREL\\TRACK1.WAV", dos::kOpenWrite, handle), dos::kErrorAccessDenied);
         ASSERT_HEX_EQ(dos::CreateFile("C:\\VANDREL\\TRACK1.WAV", 0, handle), dos::kErrorNone);
         const std::string riff = "RIFF";
         uint32_t count = 0;
         EXPECT_HEX_EQ(
             dos::WriteFile(handle, std::span(reinterpret_cast<const uint8_t*>(riff.data()), riff.size()), count),
             dos::kErrorNone);
         EXPECT_HEX_EQ(dos::CloseFile(handle), dos::kErrorNone);
         EXPECT_EQ(ReadFile(p.paths.c_drive / "VANDREL" / "TRACK1.WAV"), riff);
       },
       nullptr},
      {"a FIFO for a DOS folder's attribute file", kCopyAttached, [](const Planted&) {},
       [](const Planted& p) {
         WithoutWaitingOn(p.paths.c_drive / dos::HostFolderBackend::kAttributeFile, [] {
           uint8_t attributes = 0;
           EXPECT_HEX_EQ(dos::GetFileAttributes("C:\\AUTOEXEC.BAT", attributes), dos::kErrorNone);
           EXPECT_HEX_EQ(dos::SetFileAttributes("C:\\AUTOEXEC.BAT", dos::kAttrReadOnly), dos::kErrorNone);
         });
       },
       nullptr},
      {"a FIFO for a live program's lock file", kCopy,
       [](const Planted& p) {
         // Another program of this process's id: it is alive unless its lock file is not held.
         WriteFile(p.paths.windows_session / "registry",
                   "instance " + std::to_string(::getpid()) + " 0123456789abcdef 16 OTHER\n");
       },
       [](const Planted& p) {
         const std::string lock = "proc-" + std::to_string(::getpid()) + "-0123456789abcdef.lock";
         WithoutWaitingOn(p.paths.windows_session / lock,
                          [&] { EXPECT_TRUE(win::control::AttachSession(p.paths.windows_session, "LINKS")); });
       },
       nullptr},
      {"state", kCopy, [](const Planted& p) { p.MoveOut(p.paths.state_folder); }, attach, "its state is a link"},
      {"state/windows", kCopy, [](const Planted& p) { p.MoveOut(p.paths.windows_session); }, attach,
       "its state/windows is a link"},
      {"C", kCopy, [](const Planted& p) { p.MoveOut(p.paths.c_drive); }, attach, "its C is a link"},
      {"discs", kCopy,
       [](const Planted& p) {
         p.MoveOut(p.paths.discs);
         // A staging folder and a file moved out with discs; a cleanup through the link would
         // delete them.
         fs::create_directories(p.outside / "discs" / ".staging-4000003");
         WriteFile(p.outside / "discs" / "thesis.new", "mine");
       },
       attach, "its discs is a link"},
      {"machine.ini", kCopy,
       [](const Planted& p) {
         fs::rename(p.paths.config, p.outside / "machine.ini");
         p.Link(p.paths.config, p.outside / "machine.ini");
       },
       attach, "its machine.ini is a link"},
      {"dangling machine.lock", kCopy,
       [](const Planted& p) {
         // The real lock is removed first, so taking the lock through the dangling link would
         // create "lock" outside.
         fs::remove(p.paths.lock);
         p.Link(p.paths.lock, p.outside / "lock");
       },
       attach, "its machine.lock is a link"},
      {"the DOS session", kCopy, [](const Planted& p) { p.Link(p.paths.state_folder / "dos_session.bin", p.Rc()); },
       attach, "its state/dos_session.bin is a link"},
      {"the session lock", kCopy,
       [](const Planted& p) {
         fs::remove(p.paths.windows_session / "session.lock");
         p.Link(p.paths.windows_session / "session.lock", p.Rc());
       },
       attach, "its state/windows/session.lock is a link"},
      {"init with C a link", kEmpty,
       [](const Planted& p) {
         fs::create_directories(p.outside / "C");
         // Creating a default machine over a C that is a link to an outside folder must be
         // refused.
         p.Link(p.paths.c_drive, p.outside / "C");
       },
       [](const Planted& p) { machine::CreateDefaultMachine(p.paths.folder); }, "its C is a link"},
      {"init with C\\WINDOWS a link", kEmpty,
       [](const Planted& p) {
         fs::create_directories(p.outside / "WINDOWS");
         fs::create_directories(p.paths.c_drive);
         // Here only C\WINDOWS is a link, inside a real C.
         p.Link(p.paths.c_drive / "WINDOWS", p.outside / "WINDOWS");
       },
       [](const Planted& p) { machine::CreateDefaultMachine(p.paths.folder); }, "a link is in its place"},
  };
  int n = 0;
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    // Each attack gets its own root, with the machine in "pc" and the outside folder beside it.
    const fs::path root = tmp_ / ("attack-" + std::to_string(++n));
    const Planted p{machine::MachinePaths(root / "pc"), root / "outside"};
    fs::create_directories(p.outside / "notes");
    if (a.start == kEmpty) {
      fs::create_directories(p.paths.folder);
    } else {
      fs::copy(Template(), p.paths.folder, fs::copy_options::recursive);
    }
    // Points the machine variable at this attack's folder, so Attach and the front panel use it.
    env_.Set(machine::kMachineVariable, p.paths.folder.string());
    WriteFile(p.Rc(), "echo hello\n");
    WriteFile(p.outside / "thesis.new", "my thesis");
    WriteFile(p.outside / "notes" / "todo.txt", "a list");
    if (a.start == kCopyAttached) Attach();
    a.plant(p);
    // The snapshot is taken after the plant, because MoveOut and the discs plant change the
    // outside folder themselves.
    const std::map<std::string, std::string> before = Listing(p.outside);
    std::string refused;
    try {
      a.act(p);
    } catch (const machine::MachineError& e) {
      refused = e.what();
    }
    // Detaching comes before the second listing, so anything written on detach is caught too.
    machine::Detach();
    EXPECT_EQ(Listing(p.outside), before);
    if (a.refusal) {
      EXPECT_NE(refused.find(a.refusal), std::string::npos) << refused;
    } else {
      // Attacks with no refusal must not throw a MachineError at all.
      EXPECT_EQ(refused, "");
    }
    // The DOS and PC states are per-process globals, so they are reset before the next attack
    // attaches again.
    dos::control::Reset();
    realmode::ResetPc();
  }
}

}  // namespace
}  // namespace machine
