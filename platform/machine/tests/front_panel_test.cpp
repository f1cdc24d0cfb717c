// The front panel's texts as users and scripts meet them: the help, the message of every wrong
// command line, and what each setting command says and writes to machine.ini.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/default_machine.h"
#include "machine/front_panel.h"
#include "machine/ini.h"
#include "machine/layout.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;

// The outcome of one front panel run: the status RunFrontPanel returned and all it wrote to each
// stream, caught in memory rather than on the terminal.
struct Said {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own temporary folder, and a default machine is created in its "pc" subfolder
// before the test body runs, so every test starts from the same machine.ini.
class FrontPanelTextTest : public ::testing::Test {
 protected:
  void SetUp() override { machine::CreateDefaultMachine(folder()); }

  fs::path folder() const { return tmp_.path() / "pc"; }
  // The file name comes from MachinePaths, not from a name built here, so the tests read the same
  // file the front panel writes.
  fs::path config() const { return machine::MachinePaths(folder()).config; }

  // Takes the arguments by value so it can put "--machine <folder>" in front of them, which aims
  // every call at the test machine. A case that passes a bare "--machine" therefore has it after
  // that pair, with no folder left to follow it.
  Said Panel(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--machine", folder().string()});
    std::ostringstream out;
    std::ostringstream err;
    Said said;
    said.status = machine::RunFrontPanel(args, out, err);
    said.out = out.str();
    said.err = err.str();
    return said;
  }

  test_support::Environment env_;
  test_support::TempFolder tmp_{"front-panel-text"};
};

TEST_F(FrontPanelTextTest, HelpIsTheTextUsersKnow) {
  // The expected text is the file VANDPC_HELP_PATH names. The emptiness check stops a missing or
  // empty file from matching a panel that prints nothing.
  const std::string expected = ReadFile(VANDPC_HELP_PATH);
  ASSERT_FALSE(expected.empty());
  // Both spellings must print the same text, exit with status 0 and write nothing to the error
  // stream.
  for (const char* help : {"--help", "-h"}) {
    Said said = Panel({help});
    EXPECT_EQ(said.status, 0);
    EXPECT_EQ(said.out, expected) << help;
    EXPECT_EQ(said.err, "");
  }
}

TEST_F(FrontPanelTextTest, EveryWrongCommandLineGetsItsOwnMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"fly"}, "unknown command \"fly\""},
      {{"--machine"}, "--machine needs a folder"},
      {{"init", "now"}, "usage: vandpc init"},
      {{"drives", "all"}, "usage: vandpc drives"},
      {{"insert", "D:"}, "usage: vandpc insert X: IMAGE [--force]"},
      {{"insert", "D:", ""}, "the image file name is empty (usage: vandpc insert X: IMAGE)"},
      {{"remove"}, "usage: vandpc remove X: [--force]"},
      {{"eject", "D:", "E:"}, "usage: vandpc eject X: [--force]"},
      {{"close"}, "usage: vandpc close X:"},
      {{"close", "D"}, "\"D\" is no drive letter (write it as D:)"},
      {{"spinup", "D:"}, "usage: vandpc spinup X: MS"},
      {{"spinup", "D:", "1s"}, "\"1s\" is no number of milliseconds"},
      {{"driver", "--sideways"}, "usage: vandpc driver [--unload | --load | --version TEXT]"},
      {{"driver", "--version", "12345678901234567890"},
       "\"12345678901234567890\" cannot be the driver's version text: it has more than 19 characters"},
      {{"mscdex"}, "usage: vandpc mscdex on|off"},
      {{"aspi", "maybe"}, "usage: vandpc aspi on|off"},
      {{"aspi", "fault"},
       "usage: vandpc aspi fault X: [refuse-every N | shift F | refuse-rereads K | error-at LBA | lose-disc-at LBA | "
       "clear]"},
      {{"aspi", "fault", "D:", "bounce", "3"},
       "usage: vandpc aspi fault X: [refuse-every N | shift F | refuse-rereads K | error-at LBA | lose-disc-at LBA | "
       "clear]"},
      {{"aspi", "fault", "D:", "refuse-every", "0"},
       "refuse-every takes a decimal number from 1 to 4294967295, not \"0\""},
      {{"aspi", "fault", "D:", "shift", "+3"}, "shift takes a decimal number from -3527 to 3527, not \"+3\""},
      {{"aspi", "fault", "D:", "refuse-rereads", "-1"},
       "refuse-rereads takes a decimal number from 0 to 4294967295, not \"-1\""},
      {{"aspi", "fault", "D:", "error-at", "4294967296"},
       "error-at takes a decimal number from 0 to 4294967295, not \"4294967296\""},
      {{"aspi", "fault", "D:", "lose-disc-at", "x"},
       "lose-disc-at takes a decimal number from 0 to 4294967295, not \"x\""},
      {{"listen"}, "usage: vandpc listen X: [FILE.WAV] [SECONDS]"},
      {{"listen", "D:", "a.wav", "0"}, "SECONDS lies between 1 and 4800"},
      {{"log", "-x"}, "usage: vandpc log [-f]"},
      {{"env", "windows"}, "usage: vandpc env [windows|desqview|os2|loadhigh on|off | version X.YY]"},
      {{"env", "mars", "on"}, "usage: vandpc env [windows|desqview|os2|loadhigh on|off | version X.YY]"},
      {{"env", "version", "1.00"},
       "\"1.00\" is no DOS version: write it as X.YY, from 2.00, such as 6.22 (20.30 for OS/2)"},
      {{"repair", "now"}, "usage: vandpc repair"},
  };
  // The file is read once before all the cases and compared once after them, so no rejected
  // command line may change machine.ini at all, not even in part.
  const std::string before = ReadFile(config());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Said said = Panel(c.args);
    // Every wrong command line must exit with status 2 and write nothing to standard output. The
    // error stream must hold exactly "vandpc: ", the case's own message and the fixed hint line.
    EXPECT_EQ(said.status, 2);
    EXPECT_EQ(said.err, std::string("vandpc: ") + c.message + "\n(vandpc --help lists the commands)\n");
    EXPECT_EQ(said.out, "");
  }
  EXPECT_EQ(ReadFile(config()), before);
}

// Each setting says what it did and rewrites its own line of machine.ini, nothing else.
TEST_F(FrontPanelTextTest, SettingsSayWhatTheyDidAndWriteTheirLine) {
  // The os2 cases set no key of their own: they write the DOS version, 20.30 for on and 6.22 for
  // off. That is why their expected key is "version".
  struct Case {
    std::vector<std::string> args;
    const char* section;
    const char* key;
    const char* value;
    const char* said;
  } cases[] = {
      {{"mscdex", "off"},
       "cdrom",
       "extensions",
       "no",
       "The CD-ROM extensions are left out for the programs started from now on.\n"},
      {{"mscdex", "on"},
       "cdrom",
       "extensions",
       "yes",
       "The CD-ROM extensions are loaded for the programs started from now on.\n"},
      {{"aspi", "off"},
       "cdrom",
       "aspi_manager",
       "no",
       "The ASPI manager is left out for the programs started from now on.\n"},
      {{"driver", "--unload"}, "cdrom", "maker_driver", "no", "The maker's driver is unloaded.\n"},
      {{"driver", "--version", "1.70"},
       "cdrom",
       "maker_driver_version",
       "1.70",
       "The maker's driver's version text is now \"1.70\".\n"},
      {{"env", "windows", "on"}, "dos", "windows", "yes", "DOS programs started from now on find windows on.\n"},
      {{"env", "desqview", "on"}, "dos", "desqview", "yes", "DOS programs started from now on find desqview on.\n"},
      {{"env", "loadhigh", "on"}, "dos", "loadhigh", "yes", "DOS programs started from now on find loadhigh on.\n"},
      {{"env", "loadhigh", "off"}, "dos", "loadhigh", "no", "DOS programs started from now on find loadhigh off.\n"},
      {{"env", "os2", "on"}, "dos", "version", "20.30", "DOS programs started from now on find os2 on.\n"},
      {{"env", "os2", "off"}, "dos", "version", "6.22", "DOS programs started from now on find os2 off.\n"},
      // The version is written as typed.
      {{"env", "version", "7.1"}, "dos", "version", "7.1", "DOS programs are told DOS version 7.01 from now on.\n"},
  };
  // The expected file is built for each case from the file as the case before it left it: parse,
  // Set the one key, then require the panel's rewrite to match that text byte for byte. So the
  // panel may change only that line, and it must format that line the way IniDocument::Text does.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    std::optional<machine::IniDocument> expected = machine::IniDocument::Parse(ReadFile(config()), &error);
    ASSERT_TRUE(expected) << error;
    expected->Set(c.section, c.key, c.value);
    Said said = Panel(c.args);
    // A failing status prints the error stream, which holds the panel's reason.
    EXPECT_EQ(said.status, 0) << said.err;
    EXPECT_EQ(said.out, c.said);
    EXPECT_EQ(ReadFile(config()), expected->Text());
  }
}

}  // namespace
}  // namespace machine
