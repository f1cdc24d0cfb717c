#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cdrom/aspi.h"
#include "dos/control.h"
#include "dos/devices.h"
#include "dos/dos.h"
#include "files.h"
#include "fixture.h"
#include "machine/front_panel.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "realmode/clock.h"
#include "test_support/assertions.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace machine {
namespace {

// An ASPI read reuses this program's last look at the state file for a few milliseconds, so what
// another program stores reaches the reads that come after that while: the tests wait it out.
void PastTheLastLook() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

using namespace testing;

// A process on a machine in a temporary folder, with the test clock.
class MachineTest : public MachineFolderTest {
 protected:
  MachineTest() : MachineFolderTest("machine") {}
  void SetUp() override {
    MachineFolderTest::SetUp();
    env_.Set(machine::kMachineVariable, folder().string());
  }

  fs::path folder() const { return tmp_.path() / "pc"; }
  machine::MachinePaths paths() const { return machine::MachinePaths(folder()); }
  // Another program on the same machine, looking from outside.
  std::unique_ptr<machine::Machine> Other() { return machine::Machine::Open(folder(), {}); }

  static std::string DosRead(const std::string& path) {
    uint16_t handle = 0;
    if (dos::OpenFile(path, dos::kOpenRead, handle) != dos::kErrorNone) return "(cannot open)";
    std::string text(4096, '\0');
    uint32_t count = 0;
    dos::ReadFile(handle, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()), count);
    dos::CloseFile(handle);
    text.resize(count);
    return text;
  }
  static std::string VolumeOfSector16(char letter) {
    std::vector<uint8_t> data;
    if (ReadLong(letter, 16, 1, false, &data) & 0x8000) return "(unreadable)";
    return std::string(data.begin() + 40, data.begin() + 53);
  }

  // The ASPI manager's entry point as a program finds it: open "SCSIMGR$" through int 21h, read
  // 4 bytes of control data, close.
  static std::optional<realmode::FarAddress> AspiEntry() {
    constexpr realmode::FarAddress kNameAt{0, 0x4000};
    std::memcpy(realmode::ThePc().memory().Pointer(kNameAt, 9), "SCSIMGR$", 9);
    auto call = [&](uint16_t ax, uint16_t bx, uint16_t cx) {
      realmode::Regs r{};
      r.eax = ax;
      r.ebx = bx;
      r.ecx = cx;
      r.ds = kNameAt.segment;
      r.edx = kNameAt.offset;
      realmode::ThePc().Interrupt(0x21, r);
      return r;
    };
    realmode::Regs open = call(0x3D00, 0, 0);
    if (realmode::Carry(open)) return std::nullopt;
    realmode::Regs read = call(0x4402, realmode::Ax(open), 4);
    call(0x3E00, realmode::Ax(open), 0);
    if (realmode::Carry(read)) return std::nullopt;
    return realmode::FarAddress::FromDword(realmode::ThePc().memory().Dword(kNameAt.Linear()));
  }
  // READ CD-DA of one sector through the entry point; the request block's status afterwards.
  static uint8_t AspiReadOne(realmode::FarAddress entry, uint8_t adapter, uint8_t target, uint32_t sector,
                             std::vector<uint8_t>* audio) {
    constexpr realmode::FarAddress kSrbAt{0, 0x4100};
    constexpr realmode::FarAddress kAudioAt{0, 0x5000};
    realmode::Memory& memory = realmode::ThePc().memory();
    cdrom::AspiSrb srb{};
    srb.command = cdrom::kAspiExecuteScsiIo;
    srb.host_adapter = adapter;
    srb.target = target;
    srb.data_length = cdrom::kRawSectorSize;
    srb.sense_length = 14;
    srb.data_buffer = kAudioAt.ToDword();
    srb.cdb_length = cdrom::kReadCddaLength;
    srb.cdb[0] = cdrom::kScsiReadCdda;
    srb.cdb[4] = static_cast<uint8_t>(sector >> 8);
    srb.cdb[5] = static_cast<uint8_t>(sector);
    srb.cdb[9] = 1;
    std::memcpy(memory.Pointer(kSrbAt, sizeof srb), &srb, sizeof srb);
    // The far call as the caller's routine makes it: the block's segment, then its offset on the stack.
    realmode::Regs r{};
    r.ss = realmode::ThePc().host_stack_top().segment;
    r.sp = static_cast<uint16_t>(realmode::ThePc().host_stack_top().offset - 4);
    memory.SetWord(realmode::FarAddress{r.sp, r.ss}.Linear(), kSrbAt.offset);
    memory.SetWord(realmode::FarAddress{static_cast<uint16_t>(r.sp + 2), r.ss}.Linear(), kSrbAt.segment);
    r.cs = entry.segment;
    r.ip = entry.offset;
    EXPECT_TRUE(realmode::ThePc().CallFar(r));
    if (audio) {
      std::span<uint8_t> bytes = memory.Span(kAudioAt, cdrom::kRawSectorSize);
      audio->assign(bytes.begin(), bytes.end());
    }
    return memory.Byte(kSrbAt.Linear() + 1);
  }
};

TEST_F(MachineTest, AttachMakesTheDefaultMachineAndInstallsItsDrives) {
  machine::Machine& m = machine::Attach();
  EXPECT_EQ(&m, &machine::Attach());

  std::string autoexec = ReadFile(paths().c_drive / "AUTOEXEC.BAT");
  EXPECT_NE(autoexec.find("C:\\DOS\\MSCDEX.EXE /D:MSCD001\r\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(m.windows_directory_host() / "WIN.INI"));
  EXPECT_TRUE(fs::is_directory(m.windows_directory_host() / "SYSTEM"));
  EXPECT_TRUE(fs::is_directory(paths().c_drive / "VANDREL"));
  EXPECT_TRUE(fs::is_directory(m.windows_session_folder()));
  EXPECT_EQ(m.windows_directory(), "C:\\WINDOWS");

  realmode::Regs r{};
  r.eax = 0x1500;
  realmode::ThePc().Interrupt(0x2F, r);
  EXPECT_EQ(realmode::Bx(r), 2);  // D: and E:
  EXPECT_EQ(realmode::Cx(r), 3);

  EXPECT_EQ(m.cdrom().drive('D').model, "VN-UMBA");
  EXPECT_EQ(m.cdrom().drive('E').model, "VN-TOBIN");
  std::vector<cdrom::Track> audio = m.cdrom().drive('D').disc->Tracks();
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio[1].start, 300u);
  std::vector<uint8_t> t1;
  std::vector<uint8_t> t2;
  EXPECT_HEX_EQ(ReadLong('D', 10, 1, true, &t1) & 0x8000, 0);
  EXPECT_HEX_EQ(ReadLong('D', 310, 1, true, &t2) & 0x8000, 0);
  EXPECT_NE(t1, t2);  // tracks of different tones

  EXPECT_EQ(VolumeOfSector16('E'), "SAMPLE_DISC  ");
  EXPECT_NE(DosRead("E:\\AUTORUN.INF").find("open=SETUP.EXE"), std::string::npos);
  EXPECT_NE(DosRead("C:\\AUTOEXEC.BAT").find("MSCDEX"), std::string::npos);
  EXPECT_EQ(dos::control::Drive('E')->VolumeLabel(), "SAMPLE_DISC");
}

TEST_F(MachineTest, AnInsertedIsoAnswersThroughSector16AndItsDriveLetterWhileTheDoorIsShut) {
  machine::Machine& m = machine::Attach();
  MakeTestIso(tmp_ / "test.iso", "XORRISO_DISC");
  m.InsertDisc('E', tmp_ / "test.iso");

  // The drive spins the disc up first: not ready until its spin-up time has passed.
  EXPECT_EQ(VolumeOfSector16('E'), "(unreadable)");
  EXPECT_HEX_EQ(ReadLong('E', 16, 1, false) & 0x80FF, 0x8002);  // error 2: not ready
  realmode::AdvanceTestClock(machine::kDefaultSpinupMs - 1);
  EXPECT_EQ(VolumeOfSector16('E'), "(unreadable)");
  realmode::AdvanceTestClock(1);
  EXPECT_EQ(VolumeOfSector16('E'), "XORRISO_DISC ");
  EXPECT_EQ(DosRead("E:\\AUTORUN.INF"), "[autorun]\r\nopen=INSTALL.EXE /Q\r\n");
  EXPECT_EQ(DosRead("e:\\docs\\readme.txt"), "Read me first.\r\n");

  EXPECT_HEX_EQ(Ioctl('E', true, {0}) & 0x8000, 0);  // a program ejects the disc
  EXPECT_EQ(DosRead("E:\\AUTORUN.INF"), "(cannot open)");
  EXPECT_HEX_EQ(Ioctl('E', true, {5}) & 0x8000, 0);  // and closes the tray
  EXPECT_EQ(DosRead("E:\\AUTORUN.INF"), "[autorun]\r\nopen=INSTALL.EXE /Q\r\n");
  EXPECT_NE(ReadFile(paths().config).find("image=" + (tmp_ / "test.iso").string()), std::string::npos);
}

TEST_F(MachineTest, WhatAProgramDidLastsAndPlayGoesOnWithTheClock) {
  machine::Attach();
  ASSERT_HEX_EQ(Ioctl('D', true, {1, 1}) & 0x8000, 0);                             // lock the door
  ASSERT_HEX_EQ(Ioctl('D', true, {4, 6, 0x02}) & 0x8000, 0);                       // speed code 2
  ASSERT_HEX_EQ(Ioctl('D', true, {3, 1, 0x80, 0, 0x40, 2, 0, 3, 0}) & 0x8000, 0);  // channels
  ASSERT_HEX_EQ(PlayAudio('D', 300, 600) & 0x8000, 0);
  ReadLong('E', 16, 3, false);
  ReadLong('D', 0, 2, true);
  machine::Detach();  // the program ends

  realmode::AdvanceTestClock(2000);
  std::unique_ptr<machine::Machine> other = Other();
  cdrom::DriveState& d = other->cdrom().drive('D');
  EXPECT_TRUE(d.door_locked);
  EXPECT_EQ(d.speed_code, 2);
  EXPECT_EQ(d.channels[0], (cdrom::ChannelControl{1, 0x80}));
  EXPECT_EQ(d.channels[1], (cdrom::ChannelControl{0, 0x40}));
  EXPECT_EQ(other->cdrom().PlayModeOf('D'), cdrom::PlayMode::kPlaying);
  EXPECT_EQ(other->cdrom().PlayPosition('D'), 300u + 150u);
  EXPECT_EQ(other->cdrom().maker_driver().data_sectors_read, 3u);
  EXPECT_EQ(other->cdrom().maker_driver().audio_sectors_read, 2u);

  try {
    other->Eject('D', false);
    ADD_FAILURE() << "ejected a locked drive";
  } catch (const machine::MachineError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos);
  }
  other->Eject('D', true);
  EXPECT_TRUE(Other()->cdrom().drive('D').door_open);
}

TEST_F(MachineTest, OnlyARequestThatChangesTheHardwareWritesTheStateAndNoOtherProgramsChangeIsLost) {
  machine::Attach();
  std::optional<realmode::FarAddress> entry = AspiEntry();
  ASSERT_TRUE(entry.has_value());
  auto stamp = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(paths().hardware_state.c_str(), &st), 0);
    return std::pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  };
  const auto before = stamp();
  for (uint32_t sector : {300u, 301u, 302u})
    EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, sector, nullptr), cdrom::kAspiStatusDone);
  EXPECT_HEX_EQ(Ioctl('D', false, {6, 0, 0, 0, 0}) & 0x8000, 0);  // device status
  EXPECT_EQ(stamp(), before);

  // Another program changes the drive between two requests of this one, which then stores a
  // change of its own: the file holds both.
  Other()->Modify([](cdrom::CdromSystem& cd) { cd.drive('D').speed_code = 3; });
  PastTheLastLook();
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 303, nullptr), cdrom::kAspiStatusDone);
  EXPECT_EQ(machine::AttachedMachine()->cdrom().drive('D').speed_code, 3);
  ASSERT_HEX_EQ(Ioctl('D', true, {1, 1}) & 0x8000, 0);  // lock the door
  EXPECT_NE(stamp(), before);
  std::unique_ptr<machine::Machine> other = Other();
  EXPECT_TRUE(other->cdrom().drive('D').door_locked);
  EXPECT_EQ(other->cdrom().drive('D').speed_code, 3);
}

// A read goes on while another program holds the machine's lock, as long as nobody stored the
// machine since this program last looked. What a read changes (a fault takes the disc out) waits
// for the lock and goes over what another program stored meanwhile, value by value.
TEST_F(MachineTest, AReadNeedsNoLockAndWhatItChangesGoesOverAnotherProgramsChange) {
  machine::Machine& m = machine::Attach();
  std::optional<realmode::FarAddress> entry = AspiEntry();
  ASSERT_TRUE(entry.has_value());
  Other()->Modify([](cdrom::CdromSystem& cd) { cd.drive('D').cdda_faults.lose_disc_at = 301; });
  PastTheLastLook();
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 300, nullptr), cdrom::kAspiStatusDone);  // takes the fault up

  auto held = std::make_unique<machine::files::FileLock>(paths().lock, std::chrono::milliseconds(0));
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 300, nullptr), cdrom::kAspiStatusDone);
  EXPECT_TRUE(m.problems().empty()) << m.problems().front();

  // While the next read runs, the lock holder stores a spin-up time for D: and lets go.
  std::thread other_program([&, lock = std::move(held)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string text = ReadFile(paths().hardware_state);
    const std::size_t at = text.find("spinup_ms=", text.find("[drive D]"));
    text.replace(at, text.find('\n', at) - at, "spinup_ms=777");
    WriteFile(paths().hardware_state.string() + ".other", text);
    fs::rename(paths().hardware_state.string() + ".other", paths().hardware_state);
    lock.reset();
  });
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 301, nullptr), cdrom::kAspiStatusError);  // the disc is gone
  other_program.join();
  EXPECT_TRUE(m.cdrom().drive('D').disc_id.empty());
  EXPECT_EQ(m.cdrom().drive('D').spinup_ms, 777u);
  const std::string stored = ReadFile(paths().hardware_state);
  const std::string drive_d =
      stored.substr(stored.find("[drive D]"), stored.find("[drive E]") - stored.find("[drive D]"));
  EXPECT_NE(drive_d.find("\ndisc=\n"), std::string::npos) << drive_d;
  EXPECT_NE(drive_d.find("\nspinup_ms=777\n"), std::string::npos) << drive_d;
  EXPECT_TRUE(m.problems().empty()) << m.problems().front();
}

// Reads in quick succession share one look at the state file, but what another program stores
// between two reads reaches the later one when it comes a few milliseconds after.
TEST_F(MachineTest, AChangeStoredBetweenTwoReadsReachesTheLaterRead) {
  machine::Attach();
  std::optional<realmode::FarAddress> entry = AspiEntry();
  ASSERT_TRUE(entry.has_value());
  for (uint32_t sector : {300u, 301u, 302u})
    EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, sector, nullptr), cdrom::kAspiStatusDone);
  Other()->Modify([](cdrom::CdromSystem& cd) { cd.drive('D').cdda_faults.lose_disc_at = 303; });
  PastTheLastLook();
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 303, nullptr), cdrom::kAspiStatusError);  // the disc is gone
}

// A shared file written while a step of this process holds the machine's lock goes on under
// that lock instead of waiting for itself.
TEST_F(MachineTest, TheFileLockInsideAStepIsTheStepsOwn) {
  machine::Machine& m = machine::Attach();
  bool ran = false;
  EXPECT_NO_THROW(m.Modify([&](cdrom::CdromSystem&) { m.WithLock([&] { ran = true; }); }));
  EXPECT_TRUE(ran);
  m.WithLock([&] { ran = false; });
  EXPECT_FALSE(ran);
}

// A change given up half-way is neither kept nor stored by the steps after it.
TEST_F(MachineTest, AChangeGivenUpHalfWayIsNotStoredLater) {
  machine::Machine& m = machine::Attach();
  EXPECT_THROW(m.Modify([](cdrom::CdromSystem& cd) {
    cd.drive('D').speed_code = 5;
    throw machine::MachineError("given up");
  }),
               machine::MachineError);
  m.Refresh();
  EXPECT_EQ(m.cdrom().drive('D').speed_code, 0);
  ASSERT_HEX_EQ(Ioctl('D', true, {1, 1}) & 0x8000, 0);  // a change of its own is stored, and only that
  EXPECT_EQ(Other()->cdrom().drive('D').speed_code, 0);
}

// However a change fails, its step lets the lock go and keeps nothing of the change, and no step
// is left open for the requests after it to join instead of storing what they do.
TEST_F(MachineTest, AFailedChangeLetsTheLockGoAndKeepsNothing) {
  machine::Machine& m = machine::Attach();
  const fs::path state = paths().hardware_state;
  const std::string stored = ReadFile(state);
  const fs::perms writable = fs::status(state).permissions();
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  struct Failure {
    const char* what;
    std::function<void(cdrom::CdromSystem&)> change;
    bool state_read_only = false;
  };
  const std::vector<Failure> failures = {
      {"a machine error",
       [](cdrom::CdromSystem& cd) {
         cd.drive('D').speed_code = 5;
         throw machine::MachineError("given up");
       }},
      {"another exception",
       [](cdrom::CdromSystem& cd) {
         cd.drive('D').speed_code = 5;
         throw std::runtime_error("given up");
       }},
      {"after a request of the change",
       [](cdrom::CdromSystem&) {
         EXPECT_HEX_EQ(Ioctl('D', true, {4, 6, 0x02}) & 0x8000, 0);  // speed code 2
         throw machine::MachineError("given up");
       }},
      {"a state that cannot be stored", [](cdrom::CdromSystem& cd) { cd.drive('D').speed_code = 5; }, true},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    if (failure.state_read_only) fs::permissions(state, read_only);
    EXPECT_ANY_THROW(m.Modify(failure.change));
    fs::permissions(state, writable);
    EXPECT_NO_THROW(machine::files::FileLock(paths().lock, std::chrono::milliseconds(0))) << "the lock is held";
    m.Refresh();
    EXPECT_EQ(m.cdrom().drive('D').speed_code, 0);
    EXPECT_EQ(ReadFile(state), stored);
  }
  ASSERT_HEX_EQ(Ioctl('D', true, {1, 1}) & 0x8000, 0);  // a request of its own is stored at once
  EXPECT_TRUE(Other()->cdrom().drive('D').door_locked);
  EXPECT_EQ(Other()->cdrom().drive('D').speed_code, 0);
}

// With no state file to take the drives up from again (deleted to start afresh), a change that
// fails, or that cannot be stored, still leaves nothing behind for the next step to store.
TEST_F(MachineTest, AFailedChangeWithoutAStateFileIsNotKept) {
  machine::Machine& m = machine::Attach();
  const fs::path folder = paths().state_folder;
  const fs::path aside = folder.string() + ".aside";
  for (const bool cannot_store : {false, true}) {
    SCOPED_TRACE(cannot_store ? "a state that cannot be stored" : "a change that throws");
    fs::remove(paths().hardware_state);
    m.Refresh();
    if (cannot_store) {
      fs::rename(folder, aside);
      WriteFile(folder, "a file where the state folder should be");
    }
    auto change = [&](cdrom::CdromSystem& cd) {
      cd.drive('D').speed_code = 5;
      if (!cannot_store) throw machine::MachineError("given up");
    };
    EXPECT_THROW(m.Modify(change), machine::MachineError);
    EXPECT_EQ(m.cdrom().drive('D').speed_code, 0);
    if (cannot_store) {
      fs::remove(folder);
      fs::rename(aside, folder);
      fs::remove(paths().hardware_state);
    }
    m.Refresh();
    EXPECT_EQ(Other()->cdrom().drive('D').speed_code, 0);
  }
}

// A program keeps the lock file open across its steps; they still exclude other programs' locks,
// also after the file was deleted and made again.
TEST(KeptLockFile, ExcludesOtherLocksAndFollowsAReplacedFile) {
  using machine::files::FileLock;
  using machine::files::KeptLockFile;
  using namespace std::chrono_literals;
  test_support::TempFolder tmp("kept_lock");
  const fs::path path = tmp.path() / "machine.lock";
  KeptLockFile kept(path);
  {
    FileLock mine(kept, 0ms);
    EXPECT_THROW(FileLock(path, 20ms), machine::MachineError);
  }
  EXPECT_NO_THROW(FileLock(path, 0ms)) << "released";
  fs::remove(path);
  FileLock other(path, 0ms);  // another program makes the file again and locks it
  EXPECT_THROW(FileLock(kept, 20ms), machine::MachineError);
}

TEST_F(MachineTest, ADamagedStateFileIsReportedAndNeverReplaced) {
  machine::Attach();
  machine::Detach();
  const fs::path state = paths().hardware_state;
  for (const std::string damage :
       {"this is not what a state file holds\n", "[machine state]\nformat=1\n[drive D]\ndoor_open=maybe\n", ""}) {
    WriteFile(state, damage);
    try {
      Other();
      ADD_FAILURE() << "opened with a damaged state: " << damage;
    } catch (const machine::MachineError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(state.string()), std::string::npos) << what;
      EXPECT_NE(what.find("damaged"), std::string::npos) << what;
    }
    EXPECT_EQ(ReadFile(state), damage);
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(machine::RunFrontPanel({"--machine", folder().string(), "eject", "D:"}, out, err), 1);
  EXPECT_NE(err.str().find(state.string()), std::string::npos);
}

TEST_F(MachineTest, AStateFileNamingAnImageOutsideTheFolderByDotDotOpensNoImage) {
  machine::Attach();
  machine::Detach();
  fs::create_directories(folder().parent_path() / "outside");
  fs::copy_file(folder() / "discs" / "data.iso", folder().parent_path() / "outside" / "data.iso");
  std::string state = ReadFile(paths().hardware_state);
  const std::string from = "disc=discs/data.iso";
  ASSERT_NE(state.find(from), std::string::npos) << state;
  state.replace(state.find(from), from.size(), "disc=discs/../../outside/data.iso");
  WriteFile(paths().hardware_state, state);

  // The image is refused unopened; machine.ini's disc goes in, as after a hand edit.
  std::unique_ptr<machine::Machine> m = Other();
  ASSERT_EQ(m->problems().size(), 1u);
  EXPECT_NE(m->problems()[0].find("\"discs/../../outside/data.iso\" climbs out of the machine folder"),
            std::string::npos)
      << m->problems()[0];
  EXPECT_EQ(m->cdrom().drive('E').disc_id, "discs/data.iso");
}

TEST_F(MachineTest, StateDamagedWhileAProgramRunsIsLeftAloneAndTheProgramGoesOn) {
  machine::Machine& m = machine::Attach();
  WriteFile(paths().hardware_state, "garbage\n");
  ::testing::internal::CaptureStderr();
  EXPECT_HEX_EQ(Ioctl('D', true, {1, 1}) & 0x8000, 0);
  EXPECT_HEX_EQ(Ioctl('D', true, {4, 6, 0x02}) & 0x8000, 0);  // nor is a second change written over it
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find(paths().hardware_state.string()), std::string::npos) << reported;
  EXPECT_EQ(ReadFile(paths().hardware_state), "garbage\n");
  EXPECT_EQ(m.problems().size(), 1u);
}

TEST_F(MachineTest, ABadImageLeavesTheDriveWithoutDiscAndSaysWhy) {
  machine::Attach();
  machine::Detach();
  std::string config = ReadFile(paths().config);
  config.replace(config.find("discs/data.iso"), 14, "discs/gone.iso");
  WriteFile(paths().config, config);

  machine::Machine& m = machine::Attach();
  EXPECT_EQ(m.cdrom().drive('E').disc, nullptr);
  std::optional<std::string> problem = m.DiscProblem('E');
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find((folder() / "discs/gone.iso").string()), std::string::npos) << *problem;
  EXPECT_HEX_EQ(ReadLong('E', 16, 1, false) & 0x80FF, 0x8002);  // not ready
  EXPECT_EQ(DosRead("E:\\AUTORUN.INF"), "(cannot open)");
  EXPECT_EQ(m.cdrom().drive('E').disc_id, "discs/gone.iso");
}

TEST_F(MachineTest, ADiscPutIntoMachineIniByHandGoesInAtTheNextAttach) {
  machine::Attach();
  uint8_t state_before = machine::AttachedMachine()->cdrom().drive('D').disc_state;
  machine::Detach();
  std::string config = ReadFile(paths().config);
  config.replace(config.find("discs/audio.cue"), 15, "discs/data.iso");
  WriteFile(paths().config, "; my own note\n" + config);

  machine::Machine& m = machine::Attach();
  const cdrom::DriveState& d = m.cdrom().drive('D');
  EXPECT_EQ(d.disc_id, "discs/data.iso");
  EXPECT_NE(d.disc_state, state_before);
  EXPECT_TRUE(d.media_change_pending);
  realmode::AdvanceTestClock(machine::kDefaultSpinupMs);
  EXPECT_EQ(VolumeOfSector16('D'), "SAMPLE_DISC  ");
  EXPECT_EQ(ReadFile(paths().config).rfind("; my own note\n", 0), 0u);  // attaching never writes it
}

TEST_F(MachineTest, FrontPanelSettingsKeepTheCommentsOfMachineIni) {
  machine::Attach();
  machine::Detach();
  std::string config = ReadFile(paths().config);
  config.insert(config.find("[drive D]"), "; drive D is the one by the window\n");
  config += "favourite=yes\n";
  WriteFile(paths().config, config);

  std::ostringstream out;
  std::ostringstream err;
  auto panel = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", folder().string()});
    return machine::RunFrontPanel(args, out, err);
  };
  EXPECT_EQ(panel({"remove", "D:"}), 0) << err.str();
  EXPECT_EQ(panel({"driver", "--version", "1.63"}), 0) << err.str();
  EXPECT_EQ(panel({"mscdex", "off"}), 0) << err.str();
  std::string after = ReadFile(paths().config);
  EXPECT_NE(after.find("; drive D is the one by the window\n[drive D]"), std::string::npos) << after;
  EXPECT_NE(after.find("favourite=yes\n"), std::string::npos);
  EXPECT_NE(after.find("maker_driver_version=1.63\n"), std::string::npos);
  EXPECT_NE(after.find("extensions=no\n"), std::string::npos);

  machine::Machine& m = machine::Attach();
  EXPECT_FALSE(m.cdrom().extensions_installed());
  EXPECT_EQ(m.cdrom().drive('D').disc, nullptr);
  EXPECT_EQ(m.cdrom().maker_driver().version, "1.63");
}

TEST_F(MachineTest, SpinupTimeIsSetFromTheFrontPanelAndKeptWithTheMachine) {
  MakeTestIso(tmp_ / "test.iso", "XORRISO_DISC");
  machine::Attach();
  machine::Detach();
  std::ostringstream out;
  std::ostringstream err;
  auto panel = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", folder().string()});
    return machine::RunFrontPanel(args, out, err);
  };
  EXPECT_NE(panel({"spinup", "E:"}), 0);
  EXPECT_NE(panel({"spinup", "E:", "-5"}), 0);
  EXPECT_NE(panel({"spinup", "E:", "60001"}), 0);
  EXPECT_NE(panel({"spinup", "Q:", "10"}), 0);
  EXPECT_EQ(panel({"spinup", "E:", "0"}), 0) << err.str();
  EXPECT_EQ(panel({"spinup", "D:", "3000"}), 0) << err.str();
  EXPECT_EQ(panel({"insert", "E:", (tmp_ / "test.iso").string()}), 0) << err.str();
  EXPECT_EQ(panel({"eject", "D:"}), 0) << err.str();
  EXPECT_EQ(panel({"close", "D:"}), 0) << err.str();

  machine::Attach();
  EXPECT_EQ(VolumeOfSector16('E'), "XORRISO_DISC ");  // no spin-up
  realmode::AdvanceTestClock(2999);
  EXPECT_HEX_EQ(ReadLong('D', 16, 1, true) & 0x80FF, 0x8002);
  realmode::AdvanceTestClock(1);
  EXPECT_HEX_EQ(ReadLong('D', 16, 1, true) & 0x8000, 0);
}

TEST_F(MachineTest, TheAspiManagerReadsTheDrivesAudioAndCanBeLeftOut) {
  machine::Machine& m = machine::Attach();
  std::optional<realmode::FarAddress> entry = AspiEntry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 0);

  // Drive D (adapter 0, target 2) answers with the same audio as the driver's raw READ LONG.
  std::vector<uint8_t> through_aspi;
  std::vector<uint8_t> through_driver;
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 310, &through_aspi), cdrom::kAspiStatusDone);
  ASSERT_HEX_EQ(ReadLong('D', 310, 1, true, &through_driver) & 0x8000, 0);
  EXPECT_EQ(through_aspi, through_driver);
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 3, 20, nullptr), cdrom::kAspiStatusError);  // E holds a data disc

  // Another program takes the disc out of D: the manager sees it at its next request.
  Other()->RemoveDisc('D');
  PastTheLastLook();
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 310, nullptr), cdrom::kAspiStatusError);
  EXPECT_HEX_EQ(m.aspi().log().back().status_after, cdrom::kAspiStatusError);

  machine::Detach();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(machine::RunFrontPanel({"--machine", folder().string(), "aspi", "off"}, out, err), 0) << err.str();
  EXPECT_NE(ReadFile(paths().config).find("aspi_manager=no\n"), std::string::npos);
  machine::Attach();
  EXPECT_FALSE(AspiEntry().has_value());
  EXPECT_FALSE(AspiEntry().has_value());
  machine::Detach();

  // The log says why the device could not be opened, once for the run, and vandpc log shows it.
  const std::string cause = "The ASPI manager is not loaded: its device SCSIMGR$ cannot be opened";
  std::string log = ReadFile(paths().log);
  EXPECT_NE(log.find(cause), std::string::npos) << log;
  EXPECT_EQ(log.find(cause), log.rfind(cause)) << log;
  out.str("");
  EXPECT_EQ(machine::RunFrontPanel({"--machine", folder().string(), "log"}, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), log);
}

// vandpc listen records what the drive plays, as its channel controls route and attenuate it:
// here the left socket takes the disc's right channel at half volume and the right socket the
// left channel at a quarter.
TEST_F(MachineTest, ListeningRecordsThePlayedTrackAsTheChannelControlsSetIt) {
  machine::Attach();
  machine::Detach();
  WriteAudioCueBin(tmp_ / "music.cue", 1500, kOneAudioTrack);
  std::ostringstream out, err;
  ASSERT_EQ(
      machine::RunFrontPanel({"--machine", folder().string(), "insert", "D:", (tmp_ / "music.cue").string()}, out, err),
      0)
      << err.str();
  machine::Attach();
  ASSERT_HEX_EQ(Ioctl('D', true, {3, 1, 0x80, 0, 0x40, 2, 0, 3, 0}) & 0x8000, 0);
  realmode::UseRealClock();  // the recording runs in real time, in another process
  ASSERT_HEX_EQ(PlayAudio('D', 0, 1500) & 0x8000, 0);
  machine::Detach();

  const fs::path wav = tmp_ / "heard.wav";
  Finished run = RunProgram(VANDPC_PATH, {"--machine", folder().string(), "listen", "D:", wav.string(), "2"}, folder());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string bytes = ReadFile(wav);
  ASSERT_EQ(bytes.size(), 44u + 2 * 75 * 2352);  // 2 s of 16-bit stereo at 44100 Hz
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  EXPECT_EQ(rate, 44100u);

  // Every sector's worth is one sector of the track, mixed, in play order.
  auto sample = [](const std::vector<uint8_t>& sector, std::size_t frame, int channel) {
    return static_cast<int16_t>(sector[frame * 4 + channel * 2] | (sector[frame * 4 + channel * 2 + 1] << 8));
  };
  std::optional<uint32_t> previous;
  int matched = 0;
  for (std::size_t block = 0; block < 150; ++block) {
    const char* at = bytes.data() + 44 + block * 2352;
    std::vector<int16_t> heard(1176);
    std::memcpy(heard.data(), at, 2352);
    for (uint32_t s = previous ? *previous + 1 : 0; s < 1500; ++s) {
      std::vector<uint8_t> sector = TestAudioSector(s);
      bool same = true;
      for (std::size_t f = 0; f < 588 && same; ++f) {
        same =
            heard[f * 2] == sample(sector, f, 1) * 0x80 / 255 && heard[f * 2 + 1] == sample(sector, f, 0) * 0x40 / 255;
      }
      if (same) {
        EXPECT_TRUE(!previous || s == *previous + 1) << "block " << block << " is sector " << s;
        previous = s;
        ++matched;
        break;
      }
    }
  }
  EXPECT_GE(matched, 140) << "of 150 blocks";  // the first poll's few may come before the play is seen
}

// The buffer and XMS values are shown only while acceleration is active; after a stop the
// driver still holds the old ones.
TEST_F(MachineTest, TheDriverShowsItsBuffersOnlyWhileAccelerationIsActive) {
  machine::Attach();
  machine::Detach();
  for (const bool active : {false, true}) {
    Other()->Modify([&](cdrom::CdromSystem& cd) {
      cd.maker_driver().acceleration_active = active;
      cd.maker_driver().accel_buffer_segment = 0xD000;
      cd.maker_driver().accel_buffer_size = 16384;
      cd.maker_driver().xms_handle = 7;
      cd.maker_driver().xms_kb = 64;
    });
    std::ostringstream out, err;
    ASSERT_EQ(machine::RunFrontPanel({"--machine", folder().string(), "driver"}, out, err), 0) << err.str();
    EXPECT_EQ(
        out.str().find(active ? "Acceleration:      active" : "Acceleration:      not active") != std::string::npos,
        true)
        << out.str();
    EXPECT_EQ(out.str().find("segment D000h, 16384 bytes") != std::string::npos, active) << out.str();
    EXPECT_EQ(out.str().find("XMS block") != std::string::npos, active) << out.str();
  }
}

// Why a drive program's start-up check fails, as the machine's log records it.
TEST_F(MachineTest, TheLogGivesTheCauseBehindAFailedStartUpCheck) {
  struct Case {
    std::vector<std::string> panel;
    const char* cause;  // nullptr: nothing is noted
  };
  const Case cases[] = {
      {{"mscdex", "off"}, "The CD-ROM extensions are not loaded"},
      {{"driver", "--unload"}, "The maker's CD-ROM driver is not loaded"},
      {{"driver", "--load"}, nullptr},
  };
  machine::Attach();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel[0] + " " + c.panel[1]);
    machine::Detach();
    std::ostringstream out, err;
    std::vector<std::string> args = {"--machine", folder().string()};
    args.insert(args.end(), c.panel.begin(), c.panel.end());
    if (c.panel[0] == "driver") {
      ASSERT_EQ(machine::RunFrontPanel({"--machine", folder().string(), "mscdex", "on"}, out, err), 0) << err.str();
    }
    ASSERT_EQ(machine::RunFrontPanel(args, out, err), 0) << err.str();
    std::error_code ignored;
    fs::remove(paths().log, ignored);
    machine::Attach();
    realmode::Regs r{};
    r.eax = 0x1500;
    realmode::ThePc().Interrupt(0x2F, r);
    machine::Detach();
    const std::string log = fs::exists(paths().log) ? ReadFile(paths().log) : "";
    if (c.cause) {
      EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(MachineTest, AspiFaultsAreSetFromTheFrontPanelAndLastUntilCleared) {
  machine::Attach();
  machine::Detach();
  auto panel = [&](std::vector<std::string> args, std::string* said = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    args.insert(args.begin(), {"--machine", folder().string(), "aspi", "fault"});
    const int status = machine::RunFrontPanel(args, out, err);
    if (said) *said = out.str() + err.str();
    return status;
  };
  std::string said;
  EXPECT_EQ(panel({"D:", "refuse-every", "10"}, &said), 0);
  EXPECT_EQ(said, "D: refuse-every 10\n");
  EXPECT_EQ(panel({"d:", "shift", "-30"}), 0);
  EXPECT_EQ(panel({"D:", "refuse-rereads", "2"}), 0);
  EXPECT_EQ(panel({"D:", "error-at", "700"}), 0);
  EXPECT_EQ(panel({"D:", "lose-disc-at", "0"}), 0);
  EXPECT_EQ(panel({"D:", "refuse-every", "12"}), 0);  // replaces its own kind only
  EXPECT_EQ(panel({"D:"}, &said), 0);
  EXPECT_EQ(said, "D: refuse-every 12\nD: shift -30\nD: refuse-rereads 2\nD: error-at 700\nD: lose-disc-at 0\n");
  EXPECT_EQ(panel({"E:"}, &said), 0);
  EXPECT_EQ(said, "E: no faults\n");

  for (std::vector<std::string> wrong : std::vector<std::vector<std::string>>{{"D:", "refuse-every", "0"},
                                                                              {"D:", "shift", "+3"},
                                                                              {"D:", "shift", "1.5"},
                                                                              {"D:", "shift", "3528"},
                                                                              {"D:", "shift", "-3528"},
                                                                              {"D:", "error-at", "-1"},
                                                                              {"D:", "error-at", "4294967296"},
                                                                              {"D:", "bounce", "3"},
                                                                              {"D:", "clear", "now"},
                                                                              {},
                                                                              {"D"}}) {
    SCOPED_TRACE(::testing::PrintToString(wrong));
    EXPECT_EQ(panel(wrong), 2);
  }
  EXPECT_EQ(panel({"Q:", "clear"}, &said), 1);
  EXPECT_NE(said.find("no CD-ROM drive Q:"), std::string::npos);
  // A re-read lands at most a frame short of six sectors off.
  EXPECT_EQ(panel({"D:", "shift", "6000"}, &said), 2);
  EXPECT_EQ(said.rfind("vandpc: shift takes a decimal number from -3527 to 3527, not \"6000\"\n", 0), 0u) << said;
  EXPECT_EQ(panel({"D:", "shift", "3527"}), 0);
  EXPECT_EQ(panel({"D:", "shift", "-30"}), 0);

  // A program started now finds them in force in its ASPI manager.
  machine::Machine& m = machine::Attach();
  EXPECT_EQ(m.cdrom().drive('D').cdda_faults,
            (cdrom::CddaFaults{
                .refuse_every = 12, .shift_frames = -30, .refuse_rereads = 2, .error_at = 700, .lose_disc_at = 0}));
  std::optional<realmode::FarAddress> entry = AspiEntry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_HEX_EQ(AspiReadOne(*entry, 0, 2, 700, nullptr), cdrom::kAspiStatusError);
  machine::Detach();

  EXPECT_EQ(panel({"D:", "clear"}, &said), 0);
  EXPECT_EQ(said, "D: no faults\n");
  EXPECT_FALSE(machine::Attach().cdrom().drive('D').cdda_faults.any());
}

}  // namespace
}  // namespace machine
