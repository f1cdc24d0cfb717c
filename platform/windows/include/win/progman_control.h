// Test and machine controls of the DDEML stand-in and of the Program Manager that answers it.
//
// Program Manager keeps its groups as files in the Windows directory (one group per file, a
// text format of this stand-in's own) and lists them in PROGMAN.INI's [Groups] section, all
// through the DOS file system, so groups outlive the program that made them on a machine.
// It takes execute strings made of one or more commands in brackets:
//   [CreateGroup(name[,file])]  creates the group (or selects an existing one of that name)
//   [ShowGroup(name,show)]      selects the group and records its show command
//   [AddItem(cmdline[,name[,icon[,...]]])]  adds an item to the selected group
//   [DeleteItem(name)]          deletes an item of the selected group (fails when there is none)
// Command names ignore case; an argument may be quoted ("a,b"). A string that does not parse is
// rejected whole; otherwise the commands run in order and the first that fails rejects the
// transaction, keeping what the commands before it did.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace win::control {

// Starts afresh: every DDEML instance gone, Program Manager running with no selected group,
// answering at once, and the execute log empty. Group files on the disk stay.
void ResetDdeml();

// Whether Program Manager runs on this PC. Stopping it ends its conversations: each client's
// callback gets XTYP_DISCONNECT at once.
void SetProgramManagerRunning(bool running);
bool ProgramManagerRunning();

// How long Program Manager takes to answer an execute; a transaction whose time-out is shorter
// fails with DMLERR_EXECACKTIMEOUT (the wait is not slept).
void SetProgramManagerAnswerTime(DWORD milliseconds);

// DdeInitialize fails with DMLERR_SYS_ERROR while set.
void SetDdeInitializeFails(bool fails);

// Every execute transaction that reached DDEML, in order.
struct ExecuteRecord {
  std::string bytes;  // exactly the `length` bytes handed over
  DWORD length = 0;
  UINT format = 0;
  DWORD timeout_ms = 0;
  bool accepted = false;  // Program Manager carried it out
};
const std::vector<ExecuteRecord>& ExecuteLog();
void ClearExecuteLog();

// Groups as Program Manager keeps them on the disk.
struct ProgmanItem {
  std::string name;
  std::string command_line;
  std::string icon_path;
  bool operator==(const ProgmanItem&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ProgmanItem& item);  // "name: command line (icon path)"
struct ProgmanGroup {
  std::string name;
  std::string file;  // DOS path of the group file
  int show_command = 0;
  std::vector<ProgmanItem> items;
};
std::vector<ProgmanGroup> ProgmanGroups();
std::optional<ProgmanGroup> FindProgmanGroup(const std::string& name);

// Conversations open now (across all instances).
int OpenConversationCount();

}  // namespace win::control
