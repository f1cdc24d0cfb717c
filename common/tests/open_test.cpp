// Opening the drive access, finding the maker's driver, reading drive information and the
// table of contents, against the stand-ins.
#include <gtest/gtest.h>

#include <cstring>

#include "common/toc.h"
#include "fixture.h"

namespace common {
namespace {

using testing::AccessTest;
using testing::Drive;

// A block that was never allocated frees to 0 without reaching GlobalDosFree.
TEST_F(AccessTest, DosBlocksAreFreedAndMarkedUnallocated) {
  DosBlock never;
  int frees = win::control::GlobalDosFreeCalls();
  EXPECT_EQ(DosBlockFree(never), 0);
  EXPECT_EQ(win::control::GlobalDosFreeCalls(), frees);

  // Failing the first allocation shows that a failed block keeps its handle, pointer and address
  // at zero, while the next allocation still goes through.
  win::control::DosMemory().fail_allocation_number = 1;
  DosBlock failed, second;
  DosBlockAlloc(512, failed);
  EXPECT_EQ(failed.handle, 0u);
  EXPECT_EQ(failed.protected_pointer, nullptr);
  EXPECT_EQ(failed.real_mode_address, 0u);
  DosBlockAlloc(512, second);
  ASSERT_TRUE(second.allocated());
  // The real-mode address is segment:0000, so its low word is zero. The protected pointer reaches
  // the same bytes as that segment in the simulated memory.
  EXPECT_EQ(second.real_mode_address & 0xFFFF, 0u);
  EXPECT_EQ(second.protected_pointer, realmode::ThePc().memory().Pointer(realmode::FarAddress{0, second.segment()}));
  // Freeing gives 0 and resets the block, so allocated() turns false and the pointer is cleared.
  EXPECT_EQ(DosBlockFree(second), 0);
  EXPECT_FALSE(second.allocated());
  EXPECT_EQ(second.protected_pointer, nullptr);
}

TEST_F(AccessTest, OpenFailsForWantOfMemoryAndKeepsNothing) {
  // Whether the first or the second allocation fails, DrvOpen reports failure, sets LowMemoryFlag
  // and keeps neither the request block nor the transfer block.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    win::control::ResetDosMemory();
    testing::ResetAccessLayer();
    win::control::DosMemory().fail_allocation_number = failing;
    cd().AddDrive(Drive(static_cast<char>('D' + failing)));
    cd().InstallExtensions();
    EXPECT_FALSE(DrvOpen());
    EXPECT_TRUE(LowMemoryFlag);
    EXPECT_EQ(win::control::AllocatedBlockCount(), 0);
    EXPECT_FALSE(RequestBlock.allocated());
    EXPECT_FALSE(TransferBlock.allocated());
    cd().UninstallExtensions();
  }
}

// Without extensions, or with extensions but no drive, the open fails for a reason other than
// memory, so LowMemoryFlag stays clear.
TEST_F(AccessTest, OpenWithoutExtensionsOrDrivesFailsWithoutTheMemoryFlag) {
  EXPECT_FALSE(DrvOpen());  // nothing answers 1500h
  EXPECT_FALSE(LowMemoryFlag);
  cd().InstallExtensions();  // extensions, but no drive
  EXPECT_FALSE(DrvOpen());
  EXPECT_FALSE(LowMemoryFlag);
  EXPECT_EQ(DriveCount, 0);
}

// The extensions report 22 drives but the list keeps 20.
TEST_F(AccessTest, OpenKeepsTwentyDrivesAndReopensWithoutAllocating) {
  for (char c = 'D'; c <= 'Y'; ++c) cd().AddDrive(Drive(c));  // 22 drives
  cd().InstallExtensions();
  ASSERT_TRUE(DrvOpen());
  EXPECT_EQ(DriveCount, 20);
  // Letters are held as drive numbers counted from A as 0, so D is 3 and the twentieth is W.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(DriveLetterList[i], 3 + i);

  // A second open asks for the drive list through 1500h once more but allocates no new blocks.
  int allocs = win::control::GlobalDosAllocCalls();
  auto asked = std::count(cd().extension_calls().begin(), cd().extension_calls().end(), 0x1500);
  ASSERT_TRUE(DrvOpen());
  EXPECT_EQ(win::control::GlobalDosAllocCalls(), allocs);
  EXPECT_EQ(std::count(cd().extension_calls().begin(), cd().extension_calls().end(), 0x1500), asked + 1);
}

TEST_F(AccessTest, FindDeviceMovesTheMakersFirstDriveToTheFront) {
  using cdrom::DriverKind;
  struct Case {
    const char* name;
    std::vector<DriverKind> drivers;  // drives D, E, F, ... in the extensions' order
    const char* foreign_identification;
    bool found;
    uint16_t count;
    uint8_t first;
  };
  // count and first describe the list after the search. Drives ahead of the first maker drive are
  // dropped and the rest keep their order. In "third of five" F (5) leads and three remain.
  const Case cases[] = {
      {"first of two", {DriverKind::kMaker, DriverKind::kForeign}, "OTHERCDR", true, 2, 3},
      {"third of five",
       {DriverKind::kForeign, DriverKind::kForeign, DriverKind::kMaker, DriverKind::kForeign, DriverKind::kMaker},
       "OTHERCDR",
       true,
       3,
       5},
      {"absent", {DriverKind::kForeign, DriverKind::kForeign}, "OTHERCDR", false, 2, 3},
      // all eight characters count: a driver that differs in the last is not the maker's
      {"near miss", {DriverKind::kForeign, DriverKind::kMaker}, "VANDCDRX", true, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    // Setting the foreign identification per case lets the near miss differ from the maker's text
    // in a single character.
    cd().foreign_driver().identification = c.foreign_identification;
    char letter = 'D';
    for (DriverKind k : c.drivers) cd().AddDrive(Drive(letter++, "VN-UMBA", "1.00", k));
    cd().InstallExtensions();
    ASSERT_TRUE(DrvOpen());
    EXPECT_EQ(DrvFindDevice(), c.found);
    EXPECT_EQ(DriveCount, c.count);
    EXPECT_EQ(DriveLetterList[0], c.first);
    if (c.found) {
      EXPECT_EQ(DriverVersion, "1.64");
      for (int i = 1; i < DriveCount; ++i) EXPECT_EQ(DriveLetterList[i], c.first + i);
    } else {
      // On a miss, DriverVersion stays as read from the last drive tried.
      EXPECT_EQ(DriverVersion, cd().foreign_driver().version);  // the last drive tried
    }
  }
}

TEST_F(AccessTest, VersionTextsAsTheDriverGivesThem) {
  struct Case {
    const char* version;
    const char* seen;
    bool ok;
  };
  // DriverVersion keeps the text exactly as the driver gives it. DrvVersionOk accepts any text
  // that contains the required version, so 1.64a passes while 1.6 and the empty text fail.
  for (const Case& c :
       {Case{"1.64", "1.64", true}, Case{"1.64a", "1.64a", true}, Case{"1.6", "1.6", false}, Case{"", "", false}}) {
    StartNextCase();
    cd().maker_driver().version = c.version;
    cd().AddDrive(Drive('D'));
    cd().InstallExtensions();
    ASSERT_TRUE(DrvOpen());
    ASSERT_TRUE(DrvFindDevice());
    EXPECT_EQ(DriverVersion, c.seen);
    EXPECT_EQ(DrvVersionOk(DriverVersion), c.ok);
  }
}

TEST_F(AccessTest, DriveInfoGivesModelRevisionAndClass) {
  struct Case {
    const char* model;
    const char* revision;
    uint8_t cls;
  };
  // The last case differs from a table model only in case, so it falls to class 4, the class for
  // unknown models.
  const Case cases[] = {{"VN-TOBIN", "DR12", 6},
                        {"VN-UMBA", "1.00", 7},
                        {"VN-KAMO", "2.1", 1},
                        {"CDR-5010", "1.02", 4},
                        {"vn-umba", "1.00", 4}};
  std::vector<cdrom::DriveState> drives;
  char letter = 'D';
  for (const Case& c : cases) {
    auto d = Drive(letter++, c.model, c.revision);
    // Each drive's scsi_id is the letter after its own, because letter was already advanced, so
    // drive i reports 'D' + i + 1.
    d.scsi_id = static_cast<uint8_t>(letter);
    d.cache_kb = 512;
    drives.push_back(d);
  }
  OpenWith(drives);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].model);
    // Drive information is read per drive, so CurrentDrive must be switched before each request.
    CurrentDrive = DriveLetterList[i];
    DrvGetDriveInfo();
    EXPECT_EQ(DriveModel, cases[i].model);
    EXPECT_EQ(DriveRevision, cases[i].revision);
    EXPECT_EQ(ModelClass, cases[i].cls);
    EXPECT_EQ(DriveInfo.scsi_id, 'D' + i + 1);
    EXPECT_EQ(DriveInfo.cache_kb, 512);
  }
}

// Speed, spindown and the door lock are read back through drive information. Eject fails while the
// door is locked and succeeds once it is unlocked, after which status bit 0 is set.
TEST_F(AccessTest, SpeedSpindownAndLockReachTheDrive) {
  OpenWith({Drive('D', "VN-TOBIN", "DR12")});
  DrvSetSpeed(0x20);
  DrvSetSpindown(0x0B);
  EXPECT_TRUE(DrvLockDoor(true));
  DrvGetDriveInfo();
  EXPECT_EQ(DriveInfo.speed_code, 0x20);
  EXPECT_EQ(DriveInfo.spindown_code, 0x0B);
  EXPECT_EQ(DriveInfo.door_locked, 1);
  EXPECT_FALSE(DrvEject());  // locked
  EXPECT_TRUE(DrvLockDoor(false));
  EXPECT_TRUE(DrvEject());
  EXPECT_EQ(DrvDeviceStatus() & 1, 1u);
}

TEST_F(AccessTest, ARejectedVendorRequestReadsAsEmpty) {
  OpenWith({Drive('D')});
  DrvGetDriveInfo();
  ASSERT_EQ(DriveModel, "VN-UMBA");
  // With a fault on the drive-information request, SendVendor's cleared block is what gets copied.
  // The model text comes back empty, the SCSI id reads 0 and the class falls to 4.
  cd().SetFault(cdrom::Fault{.command = 0x0C, .control_code = 4, .sub_function = 5, .kind = cdrom::FaultKind::kError});
  DrvGetDriveInfo();
  EXPECT_EQ(DriveInfo.model_revision[0], 0);
  EXPECT_EQ(DriveInfo.scsi_id, 0);
  EXPECT_EQ(ModelClass, 4);
}

TEST_F(AccessTest, TableOfContentsOfAudioDataAndOddDiscs) {
  auto d = Drive('D');
  // Tracks of 1000, 2000 and 500 sectors start at sector 0, so they begin at 0, 1000 and 3000 and
  // the lead-out is at 3500.
  d.disc = cdrom::DiscBuilder().AddAudioTrack(1000).AddAudioTrack(2000).AddDataTrack(500).Build();
  OpenWith({d});
  TocRecord toc;
  // Filling the record with 0xEE shows exactly which bytes the read writes.
  std::memset(&toc, 0xEE, sizeof toc);
  ASSERT_TRUE(DrvReadToc(toc));
  EXPECT_EQ(toc.entry_count, 3);
  EXPECT_EQ(toc.first_track, 1);
  EXPECT_EQ(toc.last_track, 3);
  EXPECT_EQ(MsfToLba(toc.entry(1).start), 0);
  EXPECT_EQ(MsfToLba(toc.entry(2).start), 1000);
  EXPECT_EQ(MsfToLba(toc.entry(1).end), 1000);  // entry 1 ends where entry 2 starts
  EXPECT_EQ(MsfToLba(toc.entry(3).end), 3500);  // the last ends at the lead-out
  EXPECT_EQ(MsfToLba(toc.lead_out), 3500);
  EXPECT_EQ(toc.entry(3).control & 0x40, 0x40);
  EXPECT_EQ(toc.entry(2).length.minute, 0);
  EXPECT_EQ(toc.entry(2).length.second, 26);  // 2000 sectors = 26 s 50 f
  EXPECT_EQ(toc.entry(2).length.frame, 50);
  EXPECT_EQ(toc.entry(1).unused, 0xEE);  // byte 13 is never written
  EXPECT_EQ(toc.entry(4).track, 0xEE);   // entries past the count keep their bytes

  // A reported range from 5 down to 3 runs the track loop no times. The count becomes 0 and the
  // old entries stay.
  cd().InsertDisc('D', cdrom::DiscBuilder().AddAudioTrack(100).ReportTrackRange(5, 3).Build());
  ASSERT_TRUE(DrvReadToc(toc));
  EXPECT_EQ(toc.entry_count, 0);
  EXPECT_EQ(toc.entry(1).track, 1);  // untouched

  cdrom::DiscBuilder many;
  for (int i = 0; i < 99; ++i) many.AddAudioTrack(10);
  // Reporting 120 tracks over 99 real ones still succeeds. The loop stops at the entry limit
  // before it asks for track 100, and the lead-out is 99 × 10 = 990.
  cd().InsertDisc('D', many.ReportTrackRange(1, 120).Build());
  ASSERT_TRUE(DrvReadToc(toc));
  EXPECT_EQ(toc.entry_count, 99);
  EXPECT_EQ(toc.entry(99).track, 99);
  EXPECT_EQ(MsfToLba(toc.lead_out), 990);
}

TEST_F(AccessTest, AFailedTableOfContentsReadLeavesTheRecordAsItWas) {
  auto d = Drive('D');
  d.disc = cdrom::MakeAudioDisc(5, 100);
  OpenWith({d});
  TocRecord toc{};
  ASSERT_TRUE(DrvReadToc(toc));
  TocRecord before = toc;

  // Track 3 fails: the disc reports tracks 1 to 5 but holds only two.
  cd().InsertDisc('D', cdrom::DiscBuilder().AddAudioTrack(200).AddAudioTrack(200).ReportTrackRange(1, 5).Build());
  // The read fails at track 3 after two entries went into its work copy. The caller's record still
  // matches byte for byte.
  EXPECT_FALSE(DrvReadToc(toc));
  EXPECT_EQ(std::memcmp(&toc, &before, sizeof toc), 0);

  // The disk-information request fails: untouched as well.
  cd().SetFault(cdrom::Fault{.command = 3, .control_code = 10, .kind = cdrom::FaultKind::kError});
  EXPECT_FALSE(DrvReadToc(toc));
  EXPECT_EQ(std::memcmp(&toc, &before, sizeof toc), 0);
}

TEST_F(AccessTest, QChannelTurnsBcdAndTimesAround) {
  auto d = Drive('D');
  d.disc = cdrom::MakeAudioDisc(14, 300);
  OpenWith({d});
  // Play from 10 sectors into track 12 (starts at sector 3300) and let 2 seconds pass.
  ASSERT_TRUE(DrvPlayAudio(3310, 500));
  // Two seconds at 75 sectors a second moves play 150 sectors, from 3310 to 3460.
  realmode::AdvanceTestClock(2000);
  QChannelRecord q;
  ASSERT_TRUE(DrvGetQChannel(q));
  EXPECT_EQ(q.track, 12);
  // 160 sectors into the track: 00:02:10; on the disc sector 3460 = 00:48:10 (3610 sectors from 00:00:00).
  EXPECT_EQ(q.track_time.minute, 0);
  EXPECT_EQ(q.track_time.second, 2);
  EXPECT_EQ(q.track_time.frame, 10);
  EXPECT_EQ(q.track_time.unused, 0);  // byte 6 holds the minute again
  EXPECT_EQ(q.disc_time.second, 48);
  EXPECT_EQ(q.disc_time.frame, 10);
  // Sector 3460 plus the 150-frame offset is 3610 frames: 48 seconds (3600) and 10 frames.
  EXPECT_EQ(MsfToLba(q.disc_time), 3460);

  ASSERT_TRUE(DrvPlayAudio(2710, 100));  // track 10 -> 10h in BCD
  ASSERT_TRUE(DrvGetQChannel(q));
  EXPECT_EQ(q.track, 10);
  ASSERT_TRUE(DrvPlayAudio(2410, 100));  // track 9 stays 9
  ASSERT_TRUE(DrvGetQChannel(q));
  EXPECT_EQ(q.track, 9);
}

}  // namespace
}  // namespace common
