/*
 * Has Program Manager build a program group over DDEML and, if the user agrees, add a startup
 * entry. GroupCreatorMain restores the command table and the ring of C strings, then builds the
 * application; Init creates the window, whose SetupWindow opens the DDE conversation. The main
 * block then minimises the window, reads the program and Windows directories, and sends command
 * set 1; on a Yes answer it also sends set 2, writes a profile value and starts the program.
 * Before each command is sent, its $W and $D placeholders are replaced in the table itself.
 * RunError throws, and the main block turns the exception into an error box and returns the error
 * code.
 */
#include "groupcreator.h"

#include <cstdio>

#include "dos/dos.h"
#include "win/msgbox.h"
#include "win/profile.h"
#include "win/shell.h"
#include "win/user.h"

namespace mkgrpvd {

namespace {

constexpr char kApplicationName[] = "Vandrel Group Creator";
constexpr char kCaption[] = "Vandrel Installation";
constexpr char kStartupQuestion[] = "Add Vandrel Manager to your Windows startup group?";
constexpr char kNoStartupGroup[] =
    "This system does not have a startup group. A startup group has been created for you. "
    "International versions of Windows use a different group name than startup. In this case you "
    "may need to copy the Vandrel icon to the actual startup group.";

// Two sets of eight commands; empty slots are skipped. $W and $D stand for the Windows and program
// directories, each of which ends in a backslash.
constexpr std::string_view kInitialCommands[2][8] = {
    {
        "[CreateGroup(Vandrel,$WVANDREL.GRP)]",
        "[ShowGroup(Vandrel,1)]",
        "[DeleteItem(Vandrel Manager)]",
        "[DeleteItem(Vandrel Read Me)]",
        "[DeleteItem(Audio Capture)]",
        "[AddItem($DVANDWIN.EXE,Vandrel Manager,$DVANDWIN.EXE)]",
        "[AddItem($DVANDCAP.EXE,Audio Capture,$DVANDCAP.EXE)]",
        "[AddItem(NOTEPAD $DREADME.TXT,Vandrel Read Me,)]",
    },
    {
        "[CreateGroup(Startup,$WSTARTUP.GRP)]",
        "[ShowGroup(Startup,1)]",
        "[DeleteItem(Vandrel Manager)]",
        "[AddItem($DVANDWIN.EXE,Vandrel Manager,$DVANDWIN.EXE)]",
        "",
        "",
        "",
        "",
    },
};

constexpr win::UINT kCommandFormat = 1004;
constexpr win::DWORD kCommandTimeoutMs = 4000;
constexpr uint8_t kAnyEntry = 0x3F;  // read-only, hidden, system, volume label, directory, archive

// ToCString hands out the slots in turn, so a returned pointer stays valid until kCStringSlots
// further calls come back to its slot.
struct CStringRing {
  std::array<std::array<char, kCStringSlotSize>, kCStringSlots> slots{};
  std::size_t index = 0;  // the slot last handed out, 1 to 4; 0 before the first
};

// A function-local static, so every caller shares one ring.
CStringRing& Ring() {
  static CStringRing ring;
  return ring;
}

}  // namespace

// The table can be changed because ReplacePlaceholders rewrites slots in place;
// RestoreGroupCommandTable puts the placeholders back before each run.
std::array<CommandSet, 2> GroupCommandTable;

void RestoreGroupCommandTable() {
  for (std::size_t set = 0; set < 2; ++set) {
    for (std::size_t slot = 0; slot < 8; ++slot) GroupCommandTable[set][slot] = kInitialCommands[set][slot];
  }
}

// ---- The ring of C strings -------------------------------------------------------------------

const char* ToCString(const ShortString& text) {
  CStringRing& ring = Ring();
  // With four slots, the index goes 0→1, 1→2, …, 4→1 (4 % 4 + 1).
  ring.index = ring.index % kCStringSlots + 1;
  auto& slot = ring.slots[ring.index - 1];
  std::string_view view = text.View();  // at most 255 characters: always fits with its zero
  std::copy(view.begin(), view.end(), slot.begin());
  slot[view.size()] = '\0';
  return slot.data();
}

// The next ToCString starts again at slot 1.
void ResetCStringRing() { Ring().index = 0; }

// ---- Windows ---------------------------------------------------------------------------------

TmkGrpWindow::TmkGrpWindow(owl::TWindow* parent, std::string title) : owl::TWindow(parent, std::move(title)) {}

TmkGrpWindow* TmkGrpWindow::CreateGroupWindow(owl::TWindow* parent, std::string title) {
  return new TmkGrpWindow(parent, std::move(title));
}

TmkGrpWindow::~TmkGrpWindow() { DestroyGroupWindow(); }

// Ends the DDEML instance, which ends the conversation with it, then the window itself goes
// (the base destructor).
void TmkGrpWindow::DestroyGroupWindow() {
  // The string handles are freed before the instance they belong to is ended, and the callback
  // thunk is freed last.
  if (ServiceHandle != 0) win::DdeFreeStringHandle(DdeInstance, ServiceHandle);
  if (TopicHandle != 0) win::DdeFreeStringHandle(DdeInstance, TopicHandle);
  if (DdeInstance != 0) win::DdeUninitialize(DdeInstance);
  if (CallbackThunk != nullptr) win::FreeProcInstance(CallbackThunk);
}

std::string TmkGrpWindow::GetClassName() { return "TmkGrpWindow"; }

void TmkGrpWindow::GetWindowClass(owl::TWindowClass& window_class) { owl::TWindow::GetWindowClass(window_class); }

// The DDE conversation is opened when the window is set up, which happens during application Init.
void TmkGrpWindow::SetupWindow() { ConnectProgman(*this); }

TmkGrpApplication::TmkGrpApplication(std::string name) : owl::TApplication(std::move(name)) {}

void TmkGrpApplication::InitMainWindow() {
  // GroupWindow keeps the derived type for the main block; MainWindow points to the same object.
  GroupWindow = TmkGrpWindow::CreateGroupWindow(nullptr, Name);
  MainWindow = GroupWindow;
}

// ---- DDE with Program Manager ----------------------------------------------------------------

// Without a conversation the run goes on all the same; the commands then fail one by one. No
// quit message is posted for it: a pending WM_QUIT would end the message boxes that follow
// before the user could read them.
void ConnectProgman(TmkGrpWindow& window) {
  window.CallbackThunk = win::MakeProcInstance(GroupDdeCallback, win::GetInstance());
  // If any step fails, Conversation keeps its initial value.
  if (window.CallbackThunk == nullptr) return;
  if (win::DdeInitialize(&window.DdeInstance, window.CallbackThunk, win::APPCMD_CLIENTONLY, 0) !=
      win::DMLERR_NO_ERROR) {
    return;
  }
  // The two handles are made from two different ring slots.
  window.ServiceHandle = win::DdeCreateStringHandle(window.DdeInstance, ToCString("PROGMAN"), win::CP_WINANSI);
  window.TopicHandle = win::DdeCreateStringHandle(window.DdeInstance, ToCString("PROGMAN"), win::CP_WINANSI);
  if (window.ServiceHandle != 0 && window.TopicHandle != 0) {
    window.Conversation = win::DdeConnect(window.DdeInstance, window.ServiceHandle, window.TopicHandle, nullptr);
  }
}

// Program Manager ending the conversation needs no action: the later commands fail silently.
win::HDDEDATA GroupDdeCallback(win::UINT type, win::UINT /*format*/, win::HCONV /*conversation*/, win::HSZ /*hsz1*/,
                               win::HSZ /*hsz2*/, win::HDDEDATA /*data*/, win::DWORD /*data1*/, win::DWORD /*data2*/) {
  switch (type) {
    case win::XTYP_REQUEST:
    // Requests and advise data are acknowledged; every other type gets 0.
    case win::XTYP_ADVDATA: return win::DDE_FACK;
    default: return 0;
  }
}

// For example, "$WSTARTUP.GRP" with win_dir "C:\WINDOWS\" becomes "C:\WINDOWS\STARTUP.GRP". A '$'
// in the last position is left as it is, because the loop needs one more character after it.
void ReplacePlaceholders(ShortString& text, std::string_view win_dir, std::string_view prog_dir) {
  std::size_t at = 0;
  while (at + 1 < text.Length()) {
    std::string_view view = text.View();
    if (view[at] == '$' && (view[at + 1] == 'W' || view[at + 1] == 'D')) {
      std::string_view directory = view[at + 1] == 'W' ? win_dir : prog_dir;
      text.Delete(at, 2);
      // Insert returns how many characters it added, and the scan skips past them so the inserted
      // directory text is not searched for placeholders.
      at += text.Insert(at, directory);
    } else {
      ++at;
    }
  }
}

void SendGroupCommands(TmkGrpWindow& window, int set) {
  // set is 1 or 2 and selects row set - 1. The replacement is written into the table, so sending
  // the same set a second time finds no placeholders.
  for (ShortString& slot : GroupCommandTable[static_cast<std::size_t>(set - 1)]) {
    ReplacePlaceholders(slot, window.WinDir.View(), window.ProgDir.View());
    if (slot.Empty()) continue;
    // The result does not matter: a rejected command or a missing conversation is skipped.
    win::DdeClientTransaction(reinterpret_cast<const win::BYTE*>(ToCString(slot)),
                              static_cast<win::DWORD>(slot.Length() + 1), window.Conversation, 0, kCommandFormat,
                              win::XTYP_EXECUTE, kCommandTimeoutMs, nullptr);
  }
}

// ---- Directories and files -------------------------------------------------------------------

void SetDirectories(TmkGrpWindow& window) {
  char buffer[256];
  win::GetModuleFileName(win::GetInstance(), buffer, sizeof buffer);
  window.ProgDir = buffer;
  // Characters are removed from the end up to the last backslash, which is kept; if the path has
  // no backslash, ProgDir ends up empty.
  while (!window.ProgDir.Empty() && window.ProgDir.Last() != '\\') {
    window.ProgDir.Delete(window.ProgDir.Length() - 1, 1);
  }
  win::GetWindowsDirectory(buffer, 255);
  window.WinDir = ShortString(buffer) + "\\";
}

bool FileFound(const ShortString& path) {
  dos::SearchRecord record;
  // With every attribute bit set, a matching entry of any kind counts, and FindClose runs whether
  // or not something was found.
  const bool found = dos::FindFirst(path.View(), kAnyEntry, record) == dos::kErrorNone;
  dos::FindClose(record);
  return found;
}

// ---- The run time's error report -------------------------------------------------------------

void RunError(uint16_t code, uint16_t address) { throw RunTimeError{code, address}; }

std::string RunErrorText(const RunTimeError& error) {
  char text[64];
  // For example, code 5 at address 0x1A2 gives "Runtime error 005 at 0001:01A2.".
  std::snprintf(text, sizeof text, "Runtime error %03u at 0001:%04X.", error.code, error.address);
  return text;
}

// ---- The main block --------------------------------------------------------------------------

int GroupCreatorMain() {
  RestoreGroupCommandTable();
  ResetCStringRing();
  try {
    TmkGrpApplication application(kApplicationName);
    application.Init();
    // The main window is minimised through the default system command handling.
    win::SendMessage(application.MainWindow->HWindow, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    TmkGrpWindow& window = *application.GroupWindow;
    SetDirectories(window);
    CleanWinIniLoad(window);
    SendGroupCommands(window, 1);
    if (win::MessageBox(0, kStartupQuestion, kCaption, win::MB_YESNO) == win::IDYES) {
      // This is only a notice; set 2 then creates the startup group all the same.
      if (!FileFound(window.WinDir + "STARTUP.GRP")) win::MessageBox(0, kNoStartupGroup, kCaption, win::MB_OK);
      SendGroupCommands(window, 2);
      win::WriteProfileString("VANDWIN", "Minimize", "yes");
      win::WinExec(ToCString(window.ProgDir + "VANDWIN.EXE"), win::SW_MINIMIZE);
    }
    // The pointer is cleared before the window it points to is destroyed.
    application.GroupWindow = nullptr;
    application.DestroyMainWindow();
    application.Done();
    return 0;
  } catch (const RunTimeError& error) {
    // The program ends here; the application object and its window went with the unwinding.
    win::MessageBox(0, RunErrorText(error).c_str(), "Error", win::MB_OK | win::MB_ICONSTOP);
    // The run-time error code becomes the exit code.
    return error.code;
  }
}

}  // namespace mkgrpvd
