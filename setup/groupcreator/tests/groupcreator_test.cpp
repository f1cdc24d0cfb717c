// The group creator's run: the commands Program Manager receives, the question and its answers,
// the ring of C strings, the placeholders, and the end on an I/O error.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "groupcreator.h"
#include "win/profile.h"

namespace mkgrpvd {
namespace {

using win::control::ExecuteLog;
using win::control::MessageBoxes;

// The Yes/No question the run must ask; two tests compare the first box's text with it.
constexpr char kQuestion[] = "Add Vandrel Manager to your Windows startup group?";

class GroupCreatorRun : public testing::GroupCreatorTest {
 protected:
  void SetUp() override {
    GroupCreatorTest::SetUp();
    // Each run starts with a load= line that lists another program and then the group creator with
    // a directory and .EXE, an entry NamesGroupCreator accepts.
    WriteHost("WINDOWS/WIN.INI", "[windows]\r\nload=nwpopup.exe C:\\SETUP\\MKGRPVD.EXE\r\n");
  }

  // Answers the question with `answer` and every other box with OK; notes how many executes had
  // reached DDEML when each box came up.
  void Answer(int answer) {
    // Replacing the presenter means no dialog is drawn; `answer` is captured by value, so each
    // call of Answer fixes the reply for the run that follows.
    win::control::SetMessageBoxPresenter([this, answer](const win::control::MessageBoxRecord& box) {
      // The count is taken before the box is answered, so it shows how many DDE executes had been
      // sent when that box came up.
      executes_at_box_.push_back(ExecuteLog().size());
      return (box.flags & win::MB_TYPEMASK) == win::MB_YESNO ? answer : win::IDOK;
    });
  }

  // Executes from index `from` on, e.g. Sent(8) skips the eight commands of the first set.
  std::vector<std::string> Sent(std::size_t from = 0) const {
    std::vector<std::string> sent;
    for (std::size_t n = from; n < ExecuteLog().size(); ++n) sent.push_back(ExecuteLog()[n].bytes);
    return sent;
  }

  // VANDWIN started minimised (show state 6).
  bool VandwinStarted() const {
    for (const auto& entry : win::control::Log()) {
      if (entry.find("WinExec C:\\CDTOOLS\\VANDWIN.EXE [show 6]") != std::string::npos) return true;
    }
    return false;
  }

  // Reads Minimize= under [VANDWIN] in WIN.INI; "(none)" comes back when the key is absent, and 16
  // bytes hold either answer.
  std::string MinimizeKey() const {
    char value[16];
    win::GetProfileString("VANDWIN", "Minimize", "(none)", value, sizeof value);
    return value;
  }

  std::vector<std::size_t> executes_at_box_;
};

// The expected WIN.INI: the MKGRPVD entry is last, so no separator follows it; the blank before it
// is left trailing and StripSpaces removes it, giving "load=nwpopup.exe".
const std::string kCleanedWinIni = "[windows]\r\nload=nwpopup.exe\r\n";

TEST_F(GroupCreatorRun, NoMakesTheGroupAndStopsThere) {
  Answer(win::IDNO);
  EXPECT_EQ(mkgrpvd::GroupCreatorMain(), 0);

  using namespace std::string_literals;
  // Each execute carries its terminating zero byte, so the literals use the s suffix to keep the
  // \0 inside the std::string; all eight slots of the first set are sent.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "[CreateGroup(Vandrel,C:\\WINDOWS\\VANDREL.GRP)]\0"s,
                        "[ShowGroup(Vandrel,1)]\0"s,
                        "[DeleteItem(Vandrel Manager)]\0"s,
                        "[DeleteItem(Vandrel Read Me)]\0"s,
                        "[DeleteItem(Audio Capture)]\0"s,
                        "[AddItem(C:\\CDTOOLS\\VANDWIN.EXE,Vandrel Manager,C:\\CDTOOLS\\VANDWIN.EXE)]\0"s,
                        "[AddItem(C:\\CDTOOLS\\VANDCAP.EXE,Audio Capture,C:\\CDTOOLS\\VANDCAP.EXE)]\0"s,
                        "[AddItem(NOTEPAD C:\\CDTOOLS\\README.TXT,Vandrel Read Me,)]\0"s,
                    }));
  // The sixth command has 72 characters, so a length of 73 counts its zero as well.
  const auto& slot6 = ExecuteLog()[5];
  EXPECT_EQ(slot6.length, 73u);
  EXPECT_EQ(slot6.format, 1004);
  EXPECT_EQ(slot6.timeout_ms, 4000u);
  auto group = win::control::FindProgmanGroup("Vandrel");
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->file, "C:\\WINDOWS\\VANDREL.GRP");
  EXPECT_EQ(group->items.size(), 3u);

  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, kQuestion);
  EXPECT_EQ(MessageBoxes()[0].caption, "Vandrel Installation");
  EXPECT_EQ(MessageBoxes()[0].flags, win::MB_YESNO);
  EXPECT_EQ(MessageBoxes()[0].owner, 0);
  // The question came up only after all eight commands of the first set had been sent.
  EXPECT_EQ(executes_at_box_, std::vector<std::size_t>{8});
  EXPECT_EQ(ExecuteLog().size(), 8u);
  EXPECT_EQ(MinimizeKey(), "(none)");
  EXPECT_FALSE(VandwinStarted());
  // After No nothing of the second set is sent, so no Startup group exists.
  EXPECT_FALSE(win::control::FindProgmanGroup("Startup").has_value());

  // The window went, and with it the DDEML instance; the run minimised it on the way.
  EXPECT_TRUE(win::control::Windows().empty());
  EXPECT_EQ(win::control::OpenConversationCount(), 0);
  bool minimised = false;
  // The minimisation is seen as a WM_SYSCOMMAND with SC_MINIMIZE sent to a window.
  for (const auto& sent : win::control::SentLog()) {
    minimised = minimised || (sent.msg == win::WM_SYSCOMMAND && sent.wparam == win::SC_MINIMIZE);
  }
  EXPECT_TRUE(minimised);
  // WIN.INI is cleaned whatever the answer.
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), kCleanedWinIni);
}

TEST_F(GroupCreatorRun, YesWithoutStartupGroupTellsFirstThenMakesIt) {
  Answer(win::IDYES);
  EXPECT_EQ(mkgrpvd::GroupCreatorMain(), 0);
  ASSERT_EQ(MessageBoxes().size(), 2u);
  EXPECT_EQ(MessageBoxes()[1].flags, win::MB_OK);
  EXPECT_EQ(MessageBoxes()[1].owner, 0);
  EXPECT_EQ(MessageBoxes()[1].caption, "Vandrel Installation");
  EXPECT_EQ(MessageBoxes()[1].text,
            "This system does not have a startup group. A startup group has been created for you. "
            "International versions of Windows use a different group name than startup. In this case you "
            "may need to copy the Vandrel icon to the actual startup group.");
  // Both boxes saw eight executes: the notice about the missing Startup group comes before any
  // command of the second set.
  EXPECT_EQ(executes_at_box_, (std::vector<std::size_t>{8, 8}));  // nothing of set 2 before the notice

  using namespace std::string_literals;
  // The second set's four commands that reach DDEML, after the first set's eight.
  EXPECT_EQ(Sent(8), (std::vector<std::string>{
                         "[CreateGroup(Startup,C:\\WINDOWS\\STARTUP.GRP)]\0"s,
                         "[ShowGroup(Startup,1)]\0"s,
                         "[DeleteItem(Vandrel Manager)]\0"s,
                         "[AddItem(C:\\CDTOOLS\\VANDWIN.EXE,Vandrel Manager,C:\\CDTOOLS\\VANDWIN.EXE)]\0"s,
                     }));
  auto startup = win::control::FindProgmanGroup("Startup");
  ASSERT_TRUE(startup.has_value());
  EXPECT_EQ(startup->items, (std::vector<win::control::ProgmanItem>{
                                {"Vandrel Manager", "C:\\CDTOOLS\\VANDWIN.EXE", "C:\\CDTOOLS\\VANDWIN.EXE"}}));
  EXPECT_EQ(MinimizeKey(), "yes");
  EXPECT_TRUE(VandwinStarted());

  // A second run finds STARTUP.GRP, asks no more than the question, and leaves one copy of each item.
  win::control::ResetMessageBoxes();
  // The second run keeps the files of the first, STARTUP.GRP among them, so the notice is not
  // shown again.
  Answer(win::IDYES);
  EXPECT_EQ(mkgrpvd::GroupCreatorMain(), 0);
  EXPECT_EQ(MessageBoxes().size(), 1u);
  // Each item is deleted before it is added, so a repeated run leaves one copy in each group.
  EXPECT_EQ(win::control::FindProgmanGroup("Startup")->items.size(), 1u);
  EXPECT_EQ(win::control::FindProgmanGroup("Vandrel")->items.size(), 3u);
}

// Without a conversation the user still sees and answers both boxes (nothing ends their modal
// loops early), and every step but the group commands takes place.
TEST_F(GroupCreatorRun, WithoutProgramManagerEverythingElseStillHappens) {
  // Two cases, each with one cause: Program Manager not running, or DdeInitialize failing while
  // Program Manager runs.
  for (const bool initialize_fails : {false, true}) {
    SCOPED_TRACE(initialize_fails ? "DdeInitialize fails" : "Program Manager not running");
    StartNextCase();
    win::control::SetProgramManagerRunning(initialize_fails);
    win::control::SetDdeInitializeFails(initialize_fails);
    Answer(win::IDYES);
    EXPECT_EQ(mkgrpvd::GroupCreatorMain(), 0);
    ASSERT_EQ(MessageBoxes().size(), 2u);  // the question and the startup notice, no report
    EXPECT_EQ(MessageBoxes()[0].text, kQuestion);
    EXPECT_EQ(MessageBoxes()[0].answer, win::IDYES);
    EXPECT_EQ(MessageBoxes()[1].answer, win::IDOK);
    // All twelve commands, eight and four, are still attempted and logged; none is accepted.
    EXPECT_EQ(ExecuteLog().size(), 12u);
    for (const auto& execute : ExecuteLog()) EXPECT_FALSE(execute.accepted);
    EXPECT_TRUE(win::control::ProgmanGroups().empty());
    const std::string win_ini = ReadHost("WINDOWS/WIN.INI").value_or("");
    // rfind at position 0 checks a prefix only, since WIN.INI may hold more lines after the
    // cleaned ones, such as the [VANDWIN] key.
    EXPECT_EQ(win_ini.rfind(kCleanedWinIni, 0), 0u) << win_ini;
    EXPECT_EQ(win_ini.find("MKGRPVD"), std::string::npos);
    EXPECT_EQ(MinimizeKey(), "yes");
    EXPECT_TRUE(VandwinStarted());
    // The failure flag is cleared so that the next case starts without it.
    win::control::SetDdeInitializeFails(false);
  }
}

// A write of WIN$TEMP.INI that fails, or that a full disk cuts short, ends the run with the run
// time's report before WIN.INI is touched.
TEST_F(GroupCreatorRun, AWriteFaultOrAFullDiskInTheWinIniRewriteEndsTheRun) {
  // WIN.INI as it was before any fault, to show the run leaves it untouched.
  const std::string before = *ReadHost("WINDOWS/WIN.INI");
  struct {
    const char* name;
    std::function<void()> fault;
    int code;
    const char* report;
  } const cases[] = {
      {"write fault", [] { dos::control::FailWrites("C:\\WINDOWS\\WIN$TEMP.INI", dos::kErrorWriteFault); },
       dos::kErrorWriteFault, "Runtime error 029 at "},
      {"full disk", [] { dos::control::FillDisk("C:\\WINDOWS\\WIN$TEMP.INI", 20); }, 101, "Runtime error 101 at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    c.fault();
    Answer(win::IDYES);
    // The run-time error's code becomes the program's exit code.
    EXPECT_EQ(mkgrpvd::GroupCreatorMain(), c.code);
    // A single box, the stop report, means the run ended in the WIN.INI rewrite before the
    // question and before any DDE execute.
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].flags, win::MB_OK | win::MB_ICONSTOP);
    EXPECT_EQ(MessageBoxes()[0].text.rfind(c.report, 0), 0u) << MessageBoxes()[0].text;
    EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), before);
    EXPECT_TRUE(ExecuteLog().empty());
    EXPECT_EQ(MinimizeKey(), "(none)");
    // Both DOS handles are closed even though RunError left the clean-up early.
    EXPECT_EQ(dos::control::OpenHandleCount(), 0);
    EXPECT_TRUE(win::control::Windows().empty());
    dos::control::ClearWriteFaults();
  }
}

TEST_F(GroupCreatorRun, LongDirectoriesReachProgramManagerWhole) {
  // 11 + 90 characters of directory: slot 6 becomes 50 + 2 * 101 = 252 characters.
  const std::string dir = "C:\\CDTOOLS\\" + std::string(89, 'D') + "\\";
  // The module's path gives the program's directory, which replaces $D in the commands.
  win::control::System().module_file_name = dir + "MKGRPVD.EXE";
  Answer(win::IDNO);
  EXPECT_EQ(mkgrpvd::GroupCreatorMain(), 0);
  const std::string slot6 = "[AddItem(" + dir + "VANDWIN.EXE,Vandrel Manager," + dir + "VANDWIN.EXE)]";
  ASSERT_EQ(slot6.size(), 252u);
  ASSERT_GE(ExecuteLog().size(), 6u);
  EXPECT_EQ(ExecuteLog()[5].bytes, slot6 + '\0');
  // The 252 characters and the zero fit a ShortString, so nothing is cut.
  EXPECT_EQ(ExecuteLog()[5].length, 253u);
}

// The ring's four slots: the fifth call takes the first slot's address, and a reset starts again
// at the first slot.
TEST(ToCString, TheFifthCallReusesTheFirstSlotAndFullSlotsPassWhole) {
  mkgrpvd::ResetCStringRing();
  const char* first = mkgrpvd::ToCString("one");
  const char* second = mkgrpvd::ToCString("two");
  mkgrpvd::ToCString("three");
  mkgrpvd::ToCString("four");
  EXPECT_STREQ(first, "one");
  const std::string full(255, 'x');
  const char* fifth = mkgrpvd::ToCString(full);
  // The 255-character text fills a slot whole and overwrites "one".
  EXPECT_EQ(fifth, first);
  EXPECT_EQ(std::string(fifth), full);
  // The second slot is untouched by the fifth call.
  EXPECT_STREQ(second, "two");
  mkgrpvd::ResetCStringRing();
  EXPECT_EQ(mkgrpvd::ToCString("again"), first);
}

TEST(ReplacePlaceholders, ReplacesEveryOccurrenceOnceAndAlwaysEnds) {
  struct Case {
    std::string text, win_dir, prog_dir, expected;
  };
  // long_dir has 204 characters: the first $W inserts it whole, the second keeps 51 characters to
  // reach 255, and the third inserts nothing.
  const std::string long_dir = "C:\\" + std::string(200, 'L') + "\\";
  // "$$WW$" shows that a "$" not followed by W or D stays; lower-case "$w" and "$d" are not
  // placeholders; empty directories just remove the placeholders.
  const Case cases[] = {
      {"[CreateGroup(Vandrel,$WVANDREL.GRP)]", "C:\\WINDOWS\\", "C:\\V\\",
       "[CreateGroup(Vandrel,C:\\WINDOWS\\VANDREL.GRP)]"},
      {"$D$W-$W-$D", "W\\", "D\\", "D\\W\\-W\\-D\\"},
      {"$W$D", "C:\\$D$W\\", "C:\\$W\\", "C:\\$D$W\\C:\\$W\\"},  // directories are inserted as they are
      {"$$WW$", "X\\", "Y\\", "$X\\W$"},
      {"$w $d", "X\\", "Y\\", "$w $d"},
      {"$W$W$W", long_dir, "", (long_dir + long_dir).substr(0, 255)},
      {"a$Wb", "", "", "ab"},
  };
  for (const Case& c : cases) {
    mkgrpvd::ShortString text = c.text;
    mkgrpvd::ReplacePlaceholders(text, c.win_dir, c.prog_dir);
    EXPECT_EQ(text.View(), c.expected) << c.text;
  }
}

TEST_F(GroupCreatorRun, DirectoriesComeFromTheModuleAndWindows) {
  struct Case {
    const char* module;
    const char* windows;
    const char* prog_dir;
    const char* win_dir;
  };
  // A module without a directory gives an empty program directory, and a backslash is added to the
  // Windows directory even when it already ends in one.
  const Case cases[] = {
      {"C:\\CDTOOLS\\MKGRPVD.EXE", "C:\\WINDOWS", "C:\\CDTOOLS\\", "C:\\WINDOWS\\"},
      {"MKGRPVD.EXE", "C:\\", "", "C:\\\\"},
  };
  for (const Case& c : cases) {
    win::control::System().module_file_name = c.module;
    win::control::System().windows_directory = c.windows;
    // The window is built directly and SetupWindow never runs, so no DDE conversation is opened.
    mkgrpvd::TmkGrpWindow window(nullptr, "t");
    mkgrpvd::SetDirectories(window);
    EXPECT_EQ(window.ProgDir.View(), c.prog_dir);
    EXPECT_EQ(window.WinDir.View(), c.win_dir);
  }
}

// Request and advise data are acknowledged with DDE_FACK; register and disconnect are answered
// with 0.
TEST_F(GroupCreatorRun, TheCallbackAnswersByType) {
  EXPECT_EQ(mkgrpvd::GroupDdeCallback(win::XTYP_REQUEST, 0, 0, 0, 0, 0, 0, 0), win::DDE_FACK);
  EXPECT_EQ(mkgrpvd::GroupDdeCallback(win::XTYP_ADVDATA, 0, 0, 0, 0, 0, 0, 0), win::DDE_FACK);
  EXPECT_EQ(mkgrpvd::GroupDdeCallback(win::XTYP_REGISTER, 0, 0, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(mkgrpvd::GroupDdeCallback(win::XTYP_DISCONNECT, 0, 0, 0, 0, 0, 0, 0), 0u);
  EXPECT_TRUE(win::control::QueuedMessages().empty());  // no quit that would end the questions
}

}  // namespace
}  // namespace mkgrpvd
