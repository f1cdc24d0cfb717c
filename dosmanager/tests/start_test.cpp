// Program start: the environment checks in their order, each with its one message.
#include <cstring>

#include "fixture.h"

namespace vandrel {
namespace {

using namespace testing;

// One message for each failing check, in the order the checks run; only kMismatch follows a line
// naming the version that was found.
constexpr char kHighMemory[] = "This program can not be loaded into high memory.";
constexpr char kMultitasker[] = "This program will not run under Windows, OS/2 or DesqView.";
constexpr char kNoExtensions[] = "Microsoft CD-ROM extensions are required for this program.";
constexpr char kNoDriver[] = "The Vandrel CD-ROM device driver is not currently loaded in memory.";
constexpr char kMismatch[] = "VANDREL.SYS/VANDREL.EXE version mismatch. Please update your CD-ROM drivers.";

// One row of the start table. dos edits the DosConfig before DOS is installed, cdrom edits the
// CD-ROM system after Machine has added the drives, and drivers lists the drives in Machine's
// letters.
struct StartCase {
  const char* name;
  std::function<void(dos::DosConfig&)> dos;
  std::function<void(cdrom::CdromSystem&)> cdrom;
  std::string drivers;
  bool load_high;
  std::vector<std::string> expected;  // after the title and its empty line
};

// A driver whose drive bytes carry this version field (20 characters, NUL-padded, no "$").
void DriveBytesWithVersion(cdrom::CdromSystem& s, std::string_view field) {
  // Answers read-drive-bytes requests with the raw bytes of a DriveBytesBlock that carries the
  // maker's identification. bytes_asked is 62, the amount ReadDriveBytes asks for with a 64-byte
  // buffer.
  cdrom::Fault fault;
  fault.command = cdrom::kCommandIoctlInput;
  fault.control_code = cdrom::kIoctlReadDriveBytes;
  fault.kind = cdrom::FaultKind::kReply;
  // Zero-initialized, so a version shorter than 20 characters is followed by NULs.
  common::DriveBytesBlock block{};
  block.control_code = cdrom::kIoctlReadDriveBytes;
  block.bytes_asked = 62;
  std::memcpy(block.drive_bytes.identification, cdrom::kMakerIdentification, 8);
  // Copies at most 20 characters. "V1.64 build 2 (1996)" is exactly 20 long, so its field holds no
  // NUL and the whole text is shown.
  std::memcpy(block.drive_bytes.version, field.data(), std::min<std::size_t>(field.size(), 20));
  auto bytes = reinterpret_cast<const uint8_t*>(&block);
  // The reply is the whole struct, sizeof block bytes, in its in-memory layout.
  fault.reply.assign(bytes, bytes + sizeof block);
  s.SetFault(fault);
}

class StartTest : public VandrelTest {};

TEST_F(StartTest, TitleFitsOnOneLineOfAnEightyColumnScreen) {
  EXPECT_TRUE(vandrel::DosManagerTitle().starts_with("DOS CD-ROM drive Manager"));
  // The title may be at most 79 characters long.
  EXPECT_LE(vandrel::DosManagerTitle().size(), 79u);
}

TEST_F(StartTest, ChecksRunInOrderAndOnlyTheFirstFailureIsReported) {
  // A generic lambda that does nothing, usable as both the dos action and the cdrom action.
  auto none = [](auto&) {};
  // clang-format off
  const StartCase cases[] = {
      {"loaded high, under Windows, no extensions",
       [](dos::DosConfig& c) { c.under_windows = true; }, [](cdrom::CdromSystem& s) { s.UninstallExtensions(); },
       "MM", true, {kHighMemory}},
      {"Windows without the CD-ROM extensions", [](dos::DosConfig& c) { c.under_windows = true; },
       [](cdrom::CdromSystem& s) { s.UninstallExtensions(); }, "MM", false, {kMultitasker}},
      {"Windows with the driver loaded", [](dos::DosConfig& c) { c.under_windows = true; }, none, "MM", false,
       {kMultitasker}},
      {"OS/2 reports version 10 and more", [](dos::DosConfig& c) { c.version_major = 10; }, none, "MM", false,
       {kMultitasker}},
      {"DesqView", [](dos::DosConfig& c) { c.desqview = true; }, none, "MM", false, {kMultitasker}},
      {"no CD-ROM extensions", none, [](cdrom::CdromSystem& s) { s.UninstallExtensions(); }, "MM", false,
       {kNoExtensions}},
      {"extensions without drives", none, none, "", false, {kNoExtensions}},
      {"no drive of the maker's driver", none, none, "FF", false, {kNoDriver}},
      {"driver version 1.63", none, [](cdrom::CdromSystem& s) { s.maker_driver().version = "1.63"; }, "MM", false,
       {"Vandrel driver version 1.63 found.", "", kMismatch, ""}},
      {"empty driver version", none, [](cdrom::CdromSystem& s) { s.maker_driver().version = ""; }, "MM", false,
       {"Vandrel driver version  found.", "", kMismatch, ""}},
      // The screen is the host's terminal: the driver's text cannot send it escape sequences.
      {"version text with escape sequences", none,
       [](cdrom::CdromSystem& s) { s.maker_driver().version = "1.64\x1B[2J\x1B]0;t\x07"; }, "MM", false,
       {"Vandrel driver version 1.64\\x1B[2J\\x1B]0;t\\x07 found.", "", "Help only:"}},
      {"version text around 1.64", none, [](cdrom::CdromSystem& s) { s.maker_driver().version = "v1.64b"; }, "MM",
       false, {"Vandrel driver version v1.64b found.", "", "Help only:"}},
      // Without "$" the version text ends at its first NUL, as the Windows programs read it.
      {"version text ended by NUL", none, [](cdrom::CdromSystem& s) { DriveBytesWithVersion(s, "1.64\0junk"); }, "M",
       false, {"Vandrel driver version 1.64 found.", "", "Help only:"}},
      {"version text of 20 characters", none,
       [](cdrom::CdromSystem& s) { DriveBytesWithVersion(s, "V1.64 build 2 (1996)"); }, "M", false,
       {"Vandrel driver version V1.64 build 2 (1996) found.", "", "Help only:"}},
  };
  // clang-format on
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on a fresh PC. Machine installs DOS and the extensions before the cdrom
    // action, so UninstallExtensions removes what Machine installed.
    StartNextCase();
    dos::DosConfig config;
    c.dos(config);
    Machine(c.drivers, config);
    c.cdrom(*cd);
    // The command tail starts with a space, as a DOS command tail does.
    RunOutcome run = RunVandrel(" /S", c.load_high);
    std::vector<std::string> expected = With({vandrel::DosManagerTitle(), ""}, c.expected);
    // "Help only:" marks rows that pass every check; it is replaced by the two lines /S prints for
    // the status.
    if (expected.back() == "Help only:") {
      // A supported version goes on to the command line: /S shows the status.
      expected.back() = "Driver acceleration is disabled.";
      expected.push_back("Monaural audio enhancement disabled.");
    } else {
      // No option runs after a failed check.
      EXPECT_TRUE(Vendor(cdrom::kVendorGetDriverStatus).empty());
    }
    EXPECT_EQ(run.lines, expected);
    // Even after a failed check the program is loaded, ends with exit code 0 and leaves nothing
    // resident.
    EXPECT_TRUE(run.result.loaded);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(run.result.resident);
  }
}

TEST_F(StartTest, DrivesAheadOfTheMakersFirstDriveDropOutAndThoseBehindStay) {
  // D and E are foreign, F is the maker's and G is foreign. The list starts at F, the first
  // maker's drive, and keeps G behind it, giving 2 drives. Letters are stored as 0-based numbers,
  // so 'F' - 'A' is 5.
  Machine("FFMF");
  RunOutcome run = RunWith([](vandrel::DosManager& m) {
    EXPECT_EQ(m.DriveCount, 2);
    EXPECT_EQ(m.DriveLetterList[0], 'F' - 'A');
    EXPECT_EQ(m.DriveLetterList[1], 'G' - 'A');
    EXPECT_EQ(m.CurrentDrive, 'F' - 'A');
  });
  EXPECT_TRUE(run.result.loaded);
}

TEST_F(StartTest, MoreThanTwentyDrivesKeepTheFirstTwenty) {
  // 22 drives from D on: only 20 are kept, and the last one is 'D' - 'A' + 19 = 22, drive W; the
  // 21st and 22nd drives are dropped.
  Machine(std::string(22, 'M'));
  RunWith([](vandrel::DosManager& m) {
    EXPECT_EQ(m.DriveCount, 20);
    EXPECT_EQ(m.DriveLetterList[19], 'D' - 'A' + 19);
  });
}

TEST_F(StartTest, NoExtensionsMeansOneCallAndNoDrives) {
  // Only DOS is installed, without the CD-ROM extensions, so InitMscdex fails and no drive is
  // counted.
  dos().Install({});
  RunWith([](vandrel::DosManager& m) {
    EXPECT_FALSE(m.InitMscdex());
    EXPECT_EQ(m.DriveCount, 0);
  });
}

}  // namespace
}  // namespace vandrel
