// The command line: drive letters first, then the options other than A in their order, then A.
#include "fixture.h"

namespace vandrel {
namespace {

using namespace testing;

constexpr char kStartedHigh[] = "Acceleration has been started in high memory.";

// eject_drives gives the drive letter of each logged eject request in order; locks counts the
// lock-door requests.
struct LineCase {
  const char* tail;
  std::vector<std::string> expected;  // after the header lines
  int ejects = 0;                     // eject requests, on the drives listed
  std::string eject_drives;
  int locks = 0;
};

class CommandLineTest : public VandrelTest {};

// In "MMF", D and E belong to the maker's driver and F to another, as the drive letters in these
// cases show.
TEST_F(CommandLineTest, OptionsRunInTheirPassesWithTheirMessages) {
  const std::vector<std::string> help = {
      "  Command line options:",
      "      /A  <default>      - start acceleration",
      "      /D                 - disable acceleration",
      "      /S                 - display driver status",
      "      /M                 - toggle Monaural enhancement",
      "      /E                 - eject disc",
      "      /L                 - lock drive (disable eject)",
      "      /U                 - unlock drive (enable eject)",
      "",
      "  A drive letter is optional. If a driver letter is not used the",
      "  operation will be performed on all CD-ROM drives. For example:",
      "      VANDREL               - start acceleration",
      "      VANDREL /L            - lock all CD-ROM drives",
      "      VANDREL /L E:         - lock CD-ROM drive E:",
  };
  // Without a drive letter, /E and /L go to all three drives. With letters, they go only to the
  // last one given, wherever it stands on the line.
  const LineCase cases[] = {
      {"", {kStartedHigh}},
      {" E:", {}},
      {" /A /D", {"Acceleration is not loaded.", kStartedHigh}},
      {" /E /L", {"Eject command sent to drive.", "Drive locked."}, 3, "DEF", 3},
      {" /E E:", {"Eject command sent to drive."}, 1, "E"},
      {" E: /E", {"Eject command sent to drive."}, 1, "E"},
      {" e: /e", {"Eject command sent to drive."}, 1, "E"},
      {" E: F: /E", {"Eject command sent to drive."}, 1, "F"},  // the last drive letter counts
      {" /E E: D:", {"Eject command sent to drive."}, 1, "D"},
      {" /U", {"Drive unlocked."}, 0, "", 3},
      {"   ", {kStartedHigh}},  // an AUTOEXEC.BAT line with trailing blanks
      {" \t\r", {kStartedHigh}},
      {" a", {kStartedHigh}},
      {" /a", {kStartedHigh}},
      {" -A", {kStartedHigh}},
      {" /-A", {kStartedHigh}},
      {" -/A", {}},
      {" /?", help},
      {" /S /M",
       {"Driver acceleration is disabled.", "Monaural audio enhancement disabled.",
        "Monaural audio enhancement now active."}},
      {" /DISABLE", {}},
      {" /Dxxxxxxxxxxx", {}},
      {"\t/S\x01/X", {"Driver acceleration is disabled.", "Monaural audio enhancement disabled."}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
    StartNextCase();
    Machine("MMF");
    RunOutcome run = RunVandrel(c.tail);
    EXPECT_EQ(run.lines, With(Header(), c.expected));
    EXPECT_EQ(run.result.exit_code, 0);
    // c.eject_drives[i] - 'A' turns a letter into the 0-based drive number the log records, so D
    // is 3.
    auto ejects = Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject);
    ASSERT_EQ(static_cast<int>(ejects.size()), c.ejects);
    for (int i = 0; i < c.ejects; ++i) EXPECT_EQ(ejects[i].drive, c.eject_drives[i] - 'A');
    EXPECT_EQ(static_cast<int>(Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlLockDoor).size()), c.locks);
  }
}

// In "FMF" the maker's first drive is E, so FindDriverDrive dropped D from the list and D: is
// refused like any other letter.
TEST_F(CommandLineTest, ADriveLetterNotInTheListEndsTheRunBeforeAnyOption) {
  struct {
    const char* drivers;
    const char* tail;
    const char* message;
  } const cases[] = {
      {"MMF", " /S Q:", "Not a CD-ROM device. (Q:)"},
      {"MMF", " q: /E", "Not a CD-ROM device. (Q:)"},
      {"FMF", " D: /E", "Not a CD-ROM device. (D:)"},  // ahead of the maker's first drive
      {"MMF", " /E A:", "Not a CD-ROM device. (A:)"},  // the list's unused entries are no drives
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    StartNextCase();
    Machine(c.drivers);
    RunOutcome run = RunVandrel(c.tail);
    EXPECT_EQ(run.lines, With(Header(), {c.message}));
    EXPECT_EQ(run.result.exit_code, 0);
    // The letter is checked before any option runs, so neither the status query nor an eject is
    // sent.
    EXPECT_TRUE(Vendor(cdrom::kVendorGetDriverStatus).empty());
    EXPECT_TRUE(Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject).empty());
  }
}

// D was dropped from the list, so a bare /E reaches only E and F; F is another driver's drive but
// still takes standard requests.
TEST_F(CommandLineTest, ADriveOfAnotherDriverBehindTheMakersIsAcceptedAndActedOn) {
  Machine("FMF");
  RunOutcome run = RunVandrel(" /E");
  auto ejects = Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject);
  ASSERT_EQ(ejects.size(), 2u);
  EXPECT_EQ(ejects[0].drive, 'E' - 'A');
  EXPECT_EQ(ejects[1].drive, 'F' - 'A');
  RunOutcome with_letter = RunVandrel(" F: /L");
  EXPECT_EQ(with_letter.lines, With(Header(), {"Drive locked."}));
}

TEST_F(CommandLineTest, MonauralMessageTellsTheStateReadBack) {
  Machine("M");
  // A driver that ignores the set request keeps the enhancement off.
  cdrom::Fault ignore_set;
  ignore_set.command = cdrom::kCommandIoctlOutput;
  ignore_set.control_code = cdrom::kIoctlVendor;
  ignore_set.sub_function = cdrom::kVendorSetMonaural;
  ignore_set.kind = cdrom::FaultKind::kRefuseChange;
  cd->SetFault(ignore_set);
  // The message follows the state read back after the ignored set, which is still off.
  EXPECT_EQ(RunVandrel(" /M").lines, With(Header(), {"Monaural audio enhancement has been disabled."}));
  cd->ClearFaults();
  // Without the forced reply each /M flips the state, and the next one flips it back.
  EXPECT_EQ(RunVandrel(" /M").lines, With(Header(), {"Monaural audio enhancement now active."}));
  EXPECT_EQ(RunVandrel(" /M").lines, With(Header(), {"Monaural audio enhancement has been disabled."}));
}

TEST_F(CommandLineTest, MonauralReplyOtherThanOneReadsAsOff) {
  for (uint8_t byte : {uint8_t{0}, uint8_t{2}, uint8_t{0xFF}, uint8_t{1}}) {
    SCOPED_TRACE(int{byte});
    StartNextCase();
    Machine("M");
    // The reply's third byte is the one GetMonaural tests.
    cd->SetFault(VendorFault(cdrom::kVendorGetMonaural, cdrom::FaultKind::kReply,
                             {cdrom::kIoctlVendor, cdrom::kVendorGetMonaural, byte}));
    EXPECT_EQ(RunVandrel(" /S").lines.back(),
              byte == 1 ? "Monaural audio enhancement enabled." : "Monaural audio enhancement disabled.");
  }
}

// The drive commands tell their message whatever the driver answered.
TEST_F(CommandLineTest, DriveCommandMessagesDoNotDependOnTheAnswer) {
  Machine("MM");
  for (uint8_t control : {cdrom::kIoctlEject, cdrom::kIoctlLockDoor}) {
    cdrom::Fault fail;
    fail.command = cdrom::kCommandIoctlOutput;
    fail.control_code = control;
    cd->SetFault(fail);
  }
  EXPECT_EQ(RunVandrel(" /E /L /U").lines,
            With(Header(), {"Eject command sent to drive.", "Drive locked.", "Drive unlocked."}));
  EXPECT_EQ(RunVandrel(" E: /E").lines, With(Header(), {"Eject command sent to drive."}));
  // Every eject fails, so EjectDisc tries three times on each drive: 3 × 2 drives in the first run
  // plus 3 for E: alone.
  EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject).size(), 3u * 2 + 3);
}

// The drive commands without a drive letter walk every drive and then set the current drive
// back, so that the vendor options after them still go to the maker's first drive, also when
// the last drive of the list belongs to another driver.
TEST_F(CommandLineTest, DriveCommandsOnAllDrivesSetTheCurrentDriveBack) {
  // D belongs to the maker's driver and E, the last in the list, to another.
  Machine("MF");
  ASSERT_EQ(RunVandrel("").lines.back(), kStartedHigh);
  const struct {
    const char* tail;
    std::vector<std::string> expected;
  } cases[] = {
      {" /L /S", {"Drive locked.", "Driver acceleration is enabled.", "Monaural audio enhancement disabled."}},
      {" /E /M", {"Eject command sent to drive.", "Monaural audio enhancement now active."}},
      {" /U /D", {"Drive unlocked.", "Acceleration has been disabled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(RunVandrel(c.tail).lines, With(Header(), c.expected));
  }
  // The /D of the last case reached the maker's drive and turned acceleration off.
  EXPECT_FALSE(cd->maker_driver().acceleration_active);
}

TEST(UpperCaseStringTest, OnlyLettersAToZChange) {
  EXPECT_EQ(vandrel::UpperCaseString("a/-z{}\3441:"), "A/-Z{}\3441:");  // \344: the byte E4h
  // The result is cut to 255 characters.
  EXPECT_EQ(vandrel::UpperCaseString(std::string(300, 'x')).size(), 255u);
}

TEST_F(CommandLineTest, StatusLinesTellTheDriversState) {
  struct {
    const char* name;
    bool accelerating;
    bool monaural;
    std::vector<std::string> expected;
  } const cases[] = {
      {"both off", false, false, {"Driver acceleration is disabled.", "Monaural audio enhancement disabled."}},
      {"both on", true, true, {"Driver acceleration is enabled.", "Monaural audio enhancement enabled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    Machine("M");
    cd->maker_driver().acceleration_active = c.accelerating;
    cd->maker_driver().monaural = c.monaural;
    EXPECT_EQ(RunVandrel(" /S").lines, With(Header(), c.expected));
  }
}

TEST_F(CommandLineTest, EveryAOfTheCommandLineRunsInTheLastPass) {
  dos::DosConfig no_xms;
  no_xms.xms = false;
  Machine("M", no_xms);
  const char* kNoXms = "XMS manager required for acceleration.";
  const char* kInitError = "Error initializing CD-ROM acceleration.";
  // /S runs in its own pass first; then /A and -a both run in the last pass, and each prints the
  // two XMS lines.
  EXPECT_EQ(RunVandrel(" /A /S -a").lines,
            With(Header(), {"Driver acceleration is disabled.", "Monaural audio enhancement disabled.", kNoXms,
                            kInitError, kNoXms, kInitError}));
}

TEST_F(CommandLineTest, AMonauralQueryThatTheDriverLeavesUnansweredReadsAsOff) {
  Machine("M");
  cd->maker_driver().monaural = true;
  cdrom::Fault silent;
  silent.command = cdrom::kCommandIoctlOutput;
  silent.control_code = cdrom::kIoctlVendor;
  silent.sub_function = cdrom::kVendorGetMonaural;
  silent.kind = cdrom::FaultKind::kReply;  // done, and nothing written into the block
  RunWith([&](vandrel::DosManager& m) {
    EXPECT_TRUE(m.GetMonaural());  // leaves a 1 in the control buffer
    cd->SetFault(silent);
    // VendorRequest clears the control buffer before sending, so the unanswered query reads 0, not
    // the 1 left by the call before.
    EXPECT_FALSE(m.GetMonaural());
    cd->ClearFaults();
    silent.kind = cdrom::FaultKind::kError;
    cd->SetFault(silent);
    // An error status gives no answer at all, which also reads as off.
    EXPECT_FALSE(m.GetMonaural());
  });
}

// A drive letter of another driver's drive behind the maker's first drive: the vendor requests
// do not go to it, and nothing of an earlier answer is taken for its reply.
TEST_F(CommandLineTest, VendorOptionsOnAnotherDriversDriveChangeNothing) {
  Machine("MFMFM");  // D, F and H the maker's; E and G another driver's
  ASSERT_EQ(RunVandrel("").lines.back(), kStartedHigh);
  // Arena snapshot taken once acceleration runs, compared after the requests through G and H.
  auto blocks = dos().arena().Blocks().value();
  cd->ClearLog();

  struct {
    const char* tail;
    std::vector<std::string> expected;
  } const cases[] = {
      {" G: /D", {"Drive G: is not a Vandrel drive: acceleration was not changed."}},
      // No answer through G, so no start; the XMS block taken for it goes back.
      {" /A G:", {"Error initializing CD-ROM acceleration."}},
      {" H: /S", {"Driver acceleration is enabled.", "Monaural audio enhancement disabled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    RunOutcome run = RunVandrel(c.tail);
    EXPECT_EQ(run.lines, With(Header(), c.expected));
    EXPECT_EQ(run.result.crash, "");
  }
  // The acceleration started at the beginning still runs, since neither request through G reached
  // the maker's driver.
  EXPECT_TRUE(cd->maker_driver().acceleration_active);
  EXPECT_EQ(dos().arena().Blocks().value(), blocks);
  // One handle: the XMS block taken for the failed start through G was given back.
  EXPECT_EQ(dos().xms().handles().size(), 1u);
  // CurrentDriveIsMakers turned G away, so not one vendor request was logged for it.
  for (const auto& r : cd->log()) {
    if (r.drive == 'G' - 'A') {
      EXPECT_NE(r.control_code(), cdrom::kIoctlVendor);
    }
  }
}

}  // namespace
}  // namespace vandrel
