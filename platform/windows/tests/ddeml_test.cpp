// DDEML and Program Manager: conversations, execute strings, the group files, and the message box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "test_support/assertions.h"
#include "win/ddeml.h"
#include "win/msgbox_control.h"
#include "win/progman_control.h"

namespace win {
namespace {

using win::control::ProgmanItem;

// Holds the type of every callback call in order. It is a static because DDEML calls Callback, a
// plain function that captures nothing; SetUp clears it for each test.
std::vector<win::UINT>& Callbacks() {
  static std::vector<win::UINT> types;
  return types;
}

// Answers 0 to every transaction and only records its type. The tests compare the whole list, for
// example one XTYP_DISCONNECT when Program Manager ends.
win::HDDEDATA Callback(win::UINT type, win::UINT, win::HCONV, win::HSZ, win::HSZ, win::HDDEDATA, win::DWORD,
                       win::DWORD) {
  Callbacks().push_back(type);
  return 0;
}

class DdemlTest : public testing::TempMachine {
 protected:
  // The machine comes up first and DDEML state is cleared next, so no instance or conversation
  // from an earlier test survives. Then one client-only instance is made, which Connect and
  // Execute use; the ASSERT stops the test if initialising fails.
  void SetUp() override {
    TempMachine::SetUp();
    win::control::ResetDdeml();
    Callbacks().clear();
    ASSERT_EQ(win::DdeInitialize(&instance_, win::MakeProcInstance(Callback, 0), win::APPCMD_CLIENTONLY, 0),
              win::DMLERR_NO_ERROR);
  }
  // The timeout test uninitialises the instance itself and sets instance_ to 0, so this call can
  // receive 0.
  void TearDown() override {
    win::DdeUninitialize(instance_);
    win::control::ResetDdeml();
    TempMachine::TearDown();
  }

  // The two string handles are freed as soon as the connection is made, and the conversation is
  // used afterwards without them. A result of 0 means no conversation, and DdeGetLastError then
  // gives the reason.
  win::HCONV Connect(const char* service = "PROGMAN", const char* topic = "PROGMAN") {
    win::HSZ s = win::DdeCreateStringHandle(instance_, service, win::CP_WINANSI);
    win::HSZ t = win::DdeCreateStringHandle(instance_, topic, win::CP_WINANSI);
    win::HCONV conversation = win::DdeConnect(instance_, s, t, nullptr);
    win::DdeFreeStringHandle(instance_, s);
    win::DdeFreeStringHandle(instance_, t);
    return conversation;
  }

  // Sends the commands with their terminating zero, hence size + 1, as an XTYP_EXECUTE of format
  // 1004. The log test expects the format and the 4000 ms default timeout to be recorded as given.
  // A nonzero result means the string was accepted.
  bool Execute(win::HCONV conversation, const std::string& commands, win::DWORD timeout = 4000) {
    return win::DdeClientTransaction(reinterpret_cast<const win::BYTE*>(commands.c_str()),
                                     static_cast<win::DWORD>(commands.size() + 1), conversation, 0, 1004,
                                     win::XTYP_EXECUTE, timeout, nullptr) != 0;
  }

  win::DWORD instance_ = 0;
};

// Both the service and the topic must be PROGMAN, compared without case. A wrong topic and a
// stopped Program Manager both fail with DMLERR_NO_CONV_ESTABLISHED.
TEST_F(DdemlTest, ConnectsOnlyToARunningProgramManagerOnItsServiceAndTopic) {
  EXPECT_EQ(Connect("PROGMAN", "OTHER"), 0u);
  EXPECT_HEX_EQ(win::DdeGetLastError(instance_), win::DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_NE(Connect("progman", "Progman"), 0u);
  win::control::SetProgramManagerRunning(false);
  EXPECT_EQ(Connect(), 0u);
  EXPECT_HEX_EQ(win::DdeGetLastError(instance_), win::DMLERR_NO_CONV_ESTABLISHED);
}

// Commands may be spread over several executes and separated by blanks. AddItem with only a
// command line takes its name from the file's base name, B from C:\T\B.EXE, and leaves the third
// field empty. Items compare as name, command line, then AddItem's third argument.
TEST_F(DdemlTest, CommandsBuildGroupsThatLiveInTheWindowsDirectory) {
  win::HCONV conversation = Connect();
  ASSERT_NE(conversation, 0u);
  EXPECT_TRUE(Execute(conversation, "[CreateGroup(Tools,C:\\WINDOWS\\TOOLS.GRP)][ShowGroup(Tools,1)]"));
  EXPECT_TRUE(
      Execute(conversation, "[AddItem(C:\\T\\A.EXE,Tool A,C:\\T\\A.EXE)] [AddItem(NOTEPAD C:\\T\\R.TXT,Read,)]"));
  EXPECT_TRUE(Execute(conversation, "[AddItem(C:\\T\\B.EXE)]"));
  EXPECT_TRUE(Execute(conversation, "[DeleteItem(Read)]"));

  // A new Program Manager (and a new conversation) finds the group on the disk.
  win::control::SetProgramManagerRunning(false);
  // The restart forces the group to be read back from its .GRP file, not from the running Program
  // Manager's memory.
  win::control::SetProgramManagerRunning(true);
  auto group = win::control::FindProgmanGroup("TOOLS");
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->file, "C:\\WINDOWS\\TOOLS.GRP");
  EXPECT_EQ(group->show_command, 1);
  EXPECT_EQ(group->items,
            (std::vector<ProgmanItem>{{"Tool A", "C:\\T\\A.EXE", "C:\\T\\A.EXE"}, {"B", "C:\\T\\B.EXE", ""}}));
  EXPECT_TRUE(ReadHost("C/WINDOWS/TOOLS.GRP").has_value());
  // A group file whose line ends gained a CR (copied twice in text mode) reads the same.
  std::string text = ReadHost("C/WINDOWS/TOOLS.GRP").value_or("");
  // Inserts one CR before each CR LF, so "a\r\nb" becomes "a\r\r\nb". The next search starts at at
  // + 3, past the three bytes just made, so the same pair is not found again and the loop ends.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 3))
    text.insert(at, "\r");
  WriteHost("C/WINDOWS/TOOLS.GRP", text);
  auto copied = win::control::FindProgmanGroup("TOOLS");
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->items, group->items);
  EXPECT_EQ(copied->show_command, 1);
  EXPECT_NE(ReadHost("C/WINDOWS/PROGMAN.INI").value_or("").find("Group1=C:\\WINDOWS\\TOOLS.GRP"), std::string::npos);

  // Creating it again selects it and keeps its items; a second group gets its own file.
  conversation = Connect();
  // CreateGroup(tools) without a file finds the existing Tools group without case and selects it,
  // so DeleteItem(B) leaves one item. Games takes its file name, GAMES.GRP, from the group name.
  EXPECT_TRUE(Execute(conversation, "[CreateGroup(tools)][DeleteItem(B)][CreateGroup(Games)][AddItem(G.EXE)]"));
  EXPECT_EQ(win::control::FindProgmanGroup("Tools")->items.size(), 1u);
  EXPECT_EQ(win::control::FindProgmanGroup("Games")->file, "C:\\WINDOWS\\GAMES.GRP");
  EXPECT_EQ(win::control::ProgmanGroups().size(), 2u);
}

// Every string here changes nothing, so a bad command anywhere rejects the whole string before any
// of it runs. In "[CreateGroup(H)][Explode(1)]", H is never created, as the single group at the
// end shows. ShowGroup needs a numeric second argument, DeleteItem takes one argument, and an
// unclosed quote is rejected.
TEST_F(DdemlTest, MalformedStringsAreRejectedWhole) {
  win::HCONV conversation = Connect();
  ASSERT_TRUE(Execute(conversation, "[CreateGroup(G)]"));
  const char* rejected[] = {
      "",
      "CreateGroup(H)",
      "[CreateGroup(H)",
      "[CreateGroup(H]",
      "[CreateGroup H]",
      "[CreateGroup(H)]junk",
      "[CreateGroup(H)][Explode(1)]",
      "[ShowGroup(G)]",
      "[ShowGroup(G,x)]",
      "[DeleteItem(A,B)]",
      "[AddItem(\"A.EXE)]",
      "[()]",
  };
  for (const char* commands : rejected) {
    EXPECT_FALSE(Execute(conversation, commands)) << commands;
  }
  // The error left is that of the last rejected string.
  EXPECT_HEX_EQ(win::DdeGetLastError(instance_), win::DMLERR_NOTPROCESSED);
  EXPECT_EQ(win::control::ProgmanGroups().size(), 1u);
  EXPECT_TRUE(win::control::FindProgmanGroup("G")->items.empty());
}

// Unlike a malformed string, a well-formed one runs command by command until one fails. A is
// added, DeleteItem(Nothing) fails and B is never reached. DeleteItem before any CreateGroup fails
// because no group is selected.
TEST_F(DdemlTest, AFailingCommandStopsTheStringAndKeepsWhatCameBefore) {
  win::HCONV conversation = Connect();
  EXPECT_FALSE(Execute(conversation, "[DeleteItem(Nothing)]"));  // no group selected
  EXPECT_FALSE(Execute(conversation, "[CreateGroup(G)][AddItem(A.EXE)][DeleteItem(Nothing)][AddItem(B.EXE)]"));
  EXPECT_EQ(win::control::FindProgmanGroup("G")->items, (std::vector<ProgmanItem>{{"A", "A.EXE", ""}}));
  EXPECT_FALSE(Execute(conversation, "[ShowGroup(Missing,1)]"));
}

TEST_F(DdemlTest, TheLogKeepsTheExactBytesOfEveryExecute) {
  win::HCONV conversation = Connect();
  // The array holds the 16 bytes of the command, a zero, the 4 bytes of "tail" and a final zero:
  // sizeof is 22. The log keeps all 22 bytes, and the command before the first zero is what runs.
  const char data[] = "[CreateGroup(G)]\0tail";
  win::DdeClientTransaction(reinterpret_cast<const win::BYTE*>(data), sizeof data, conversation, 0, 1004,
                            win::XTYP_EXECUTE, 4000, nullptr);
  // Without a zero the length ends the command.
  win::DdeClientTransaction(reinterpret_cast<const win::BYTE*>("[ShowGroup(G,2)]xyz"), 16, conversation, 0, 1004,
                            win::XTYP_EXECUTE, 4000, nullptr);
  // A transaction without a conversation is still logged, as not accepted, and creates no group.
  Execute(0, "[CreateGroup(H)]");  // no conversation
  const auto& log = win::control::ExecuteLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].bytes, std::string(data, sizeof data));
  EXPECT_EQ(log[0].length, sizeof data);
  EXPECT_EQ(log[0].format, 1004);
  EXPECT_EQ(log[0].timeout_ms, 4000u);
  EXPECT_TRUE(log[0].accepted);
  EXPECT_TRUE(log[1].accepted);
  EXPECT_EQ(win::control::FindProgmanGroup("G")->show_command, 2);
  EXPECT_FALSE(log[2].accepted);
  EXPECT_FALSE(win::control::FindProgmanGroup("H").has_value());
}

// Ending Program Manager calls the callback exactly once, with XTYP_DISCONNECT. The old handle
// then fails and no conversation stays open.
TEST_F(DdemlTest, ProgramManagerEndingDisconnectsThroughTheCallback) {
  win::HCONV conversation = Connect();
  ASSERT_NE(conversation, 0u);
  win::control::SetProgramManagerRunning(false);
  EXPECT_EQ(Callbacks(), std::vector<win::UINT>{win::XTYP_DISCONNECT});
  EXPECT_FALSE(Execute(conversation, "[CreateGroup(G)]"));
  EXPECT_EQ(win::control::OpenConversationCount(), 0);
}

// With a 5000 ms answer time, a 4000 ms timeout fails with DMLERR_EXECACKTIMEOUT and TIMEOUT_ASYNC
// also returns false, while 6000 ms succeeds. DdeUninitialize closes the conversation without
// calling the callback.
TEST_F(DdemlTest, ASlowAnswerTimesOutAndUninitializeEndsTheConversations) {
  win::HCONV conversation = Connect();
  win::control::SetProgramManagerAnswerTime(5000);
  EXPECT_FALSE(Execute(conversation, "[CreateGroup(G)]", 4000));
  EXPECT_HEX_EQ(win::DdeGetLastError(instance_), win::DMLERR_EXECACKTIMEOUT);
  EXPECT_FALSE(Execute(conversation, "[CreateGroup(G)]", win::TIMEOUT_ASYNC));
  EXPECT_TRUE(Execute(conversation, "[CreateGroup(G)]", 6000));
  EXPECT_TRUE(win::DdeUninitialize(instance_));
  EXPECT_EQ(win::control::OpenConversationCount(), 0);
  EXPECT_TRUE(Callbacks().empty());
  // Zeroed because this instance is already uninitialised; TearDown then passes 0.
  instance_ = 0;
}

// A forced failure returns DMLERR_SYS_ERROR and leaves the id at 0, while the instance from SetUp
// keeps working. Names that differ only in case share one handle and count each creation: two
// frees succeed and a third fails.
TEST_F(DdemlTest, InitializeFailsWhenAskedAndStringHandlesAreCounted) {
  win::control::SetDdeInitializeFails(true);
  win::DWORD other = 0;
  EXPECT_EQ(win::DdeInitialize(&other, Callback, win::APPCMD_CLIENTONLY, 0), win::DMLERR_SYS_ERROR);
  EXPECT_EQ(other, 0u);

  win::HSZ a = win::DdeCreateStringHandle(instance_, "PROGMAN", win::CP_WINANSI);
  win::HSZ b = win::DdeCreateStringHandle(instance_, "progman", win::CP_WINANSI);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(win::DdeFreeStringHandle(instance_, a));
  EXPECT_TRUE(win::DdeFreeStringHandle(instance_, b));
  EXPECT_FALSE(win::DdeFreeStringHandle(instance_, a));
}

// Scripted answers are used once each, in order. Without a script or presenter, the box's default
// answer follows, as shown IDNO for MB_YESNO and IDOK for MB_OK. A null caption is recorded as
// "Error". A plain TEST has no fixture, so the state is reset at both ends.
TEST(MessageBox, RecordsEveryBoxAndAnswersFromTheScriptThenThePresenterThenTheDefault) {
  win::control::ResetMessageBoxes();
  win::control::AnswerMessageBoxes({win::IDYES});
  EXPECT_EQ(win::MessageBox(0, "Q?", "Cap", win::MB_YESNO), win::IDYES);
  EXPECT_EQ(win::MessageBox(0, "Q?", "Cap", win::MB_YESNO), win::IDNO);
  EXPECT_EQ(win::MessageBox(0, "Note", "Cap", win::MB_OK), win::IDOK);
  win::control::SetMessageBoxPresenter([](const win::control::MessageBoxRecord&) { return win::IDRETRY; });
  EXPECT_EQ(win::MessageBox(0, "R", nullptr, win::MB_RETRYCANCEL), win::IDRETRY);
  const auto& boxes = win::control::MessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].caption, "Cap");
  EXPECT_EQ(boxes[0].text, "Q?");
  EXPECT_EQ(boxes[0].flags, win::MB_YESNO);
  EXPECT_EQ(boxes[3].caption, "Error");
  win::control::ResetMessageBoxes();
}

// As logged: load lines run first in list order with show 7, then run lines with show 1, then
// StartUp items with their arguments, show 1. The Other group is not run. ResetSystem leaves the
// group files on disk.
TEST_F(DdemlTest, WindowsStartingRunsLoadAndRunLinesAndTheStartUpGroup) {
  WriteHost("C/WINDOWS/WIN.INI", "[windows]\r\nload=C:\\A.EXE, C:\\B.EXE\r\nrun=C:\\C.EXE\r\n");
  for (const char* name : {"C/A.EXE", "C/B.EXE", "C/C.EXE", "C/D.EXE"}) WriteHost(name, "MZ");
  win::HCONV conversation = Connect();
  ASSERT_NE(conversation, 0u);
  ASSERT_TRUE(Execute(conversation,
                      "[CreateGroup(StartUp)][AddItem(C:\\D.EXE /X,Dee)][CreateGroup(Other)][AddItem(C:\\A.EXE)]"));
  win::control::ResetSystem();
  win::control::StartWindows();
  EXPECT_EQ(win::control::Log(),
            (std::vector<std::string>{"Windows starts", "WinExec C:\\A.EXE [show 7] (not run)",
                                      "WinExec C:\\B.EXE [show 7] (not run)", "WinExec C:\\C.EXE [show 1] (not run)",
                                      "WinExec C:\\D.EXE /X [show 1] (not run)"}));
}

}  // namespace
}  // namespace win
