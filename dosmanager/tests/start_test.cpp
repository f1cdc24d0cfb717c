// Program start: the environment checks in their order, each with its one message.
#include "fixture.h"

namespace vandrel_test {
namespace {

constexpr char kHighMemory[] = "This program can not be loaded into high memory.";
constexpr char kMultitasker[] = "This program will not run under Windows, OS/2 or DesqView.";
constexpr char kNoExtensions[] = "Microsoft CD-ROM extensions are required for this program.";
constexpr char kNoDriver[] = "The Vandrel CD-ROM device driver is not currently loaded in memory.";
constexpr char kMismatch[] = "VANDREL.SYS/VANDREL.EXE version mismatch. Please update your CD-ROM drivers.";

struct StartCase {
  const char* name;
  std::function<void(dos::DosConfig&)> dos;
  std::function<void(cdrom::CdromSystem&)> cdrom;
  std::string drivers;
  bool load_high;
  std::vector<std::string> expected;  // after the title and its empty line
};

class StartTest : public VandrelTest {};

TEST_F(StartTest, ChecksRunInOrderAndOnlyTheFirstFailureIsReported) {
  auto none = [](auto&) {};
  const StartCase cases[] = {
      {"loaded high, under Windows, no extensions",
       [](dos::DosConfig& c) { c.under_windows = true; }, [](cdrom::CdromSystem& s) { s.UninstallExtensions(); },
       "MM", true, {kHighMemory}},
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
      {"version text around 1.64", none, [](cdrom::CdromSystem& s) { s.maker_driver().version = "v1.64b"; }, "MM",
       false, {"Vandrel driver version v1.64b found.", "", "Help only:"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    dos::DosConfig config;
    c.dos(config);
    Machine(c.drivers, config);
    c.cdrom(*cd);
    RunOutcome run = RunVandrel(" /S", c.load_high);
    std::vector<std::string> expected = With({vandrel::DosManagerTitle(), ""}, c.expected);
    if (expected.back() == "Help only:") {
      // A supported version goes on to the command line: /S shows the status.
      expected.back() = "Driver acceleration is disabled.";
      expected.push_back("Monaural audio enhancement disabled.");
    } else {
      // No option runs after a failed check.
      EXPECT_TRUE(Vendor(cdrom::kVendorGetDriverStatus).empty());
    }
    EXPECT_EQ(run.lines, expected);
    EXPECT_TRUE(run.result.loaded);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_FALSE(run.result.resident);
  }
}

TEST_F(StartTest, DrivesAheadOfTheMakersFirstDriveDropOutAndThoseBehindStay) {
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
  Machine(std::string(22, 'M'));
  RunWith([](vandrel::DosManager& m) {
    EXPECT_EQ(m.DriveCount, 20);
    EXPECT_EQ(m.DriveLetterList[19], 'D' - 'A' + 19);
  });
}

TEST_F(StartTest, NoExtensionsMeansOneCallAndNoDrives) {
  dos().Install({});
  RunWith([](vandrel::DosManager& m) {
    EXPECT_FALSE(m.InitMscdex());
    EXPECT_EQ(m.DriveCount, 0);
  });
}

}  // namespace
}  // namespace vandrel_test
