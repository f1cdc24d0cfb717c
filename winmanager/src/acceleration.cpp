// Switching the driver's acceleration: VANDREL's line in C:\AUTOEXEC.BAT gets or loses "/A", so
// that every later start of the computer runs it accordingly, and Windows is left to run VANDREL
// with /A or /D at once.
#include "acceleration.h"

#include <cctype>

#include "common/driver.h"
#include "common/text_utils.h"
#include "vandtest.h"
#include "vcl/classes.h"
#include "win/shell.h"

namespace vandwin {

namespace {

constexpr char kAutoexecPath[] = "C:\\AUTOEXEC.BAT";
constexpr size_t kCompareLength = 128;
// DOS stops reading a batch file at its end-of-file mark (^Z).
constexpr char kEndOfFileMark = '\x1A';

constexpr char kHostAdapterQuestion[] =
    "Installation detected a programmed I/O SCSI controller. Acceleration will not improve performance with "
    "this card and is not recommended. Do you want to enable anyway?";
constexpr char kSwitchOnQuestion[] =
    "Enabling acceleration requires changes to your system files. Update and restart Windows now?";
constexpr char kSwitchOffQuestion[] =
    "Disabling acceleration requires changes to your system files. Update and restart Windows now?";

bool Holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The lines that DOS reads end at the first line holding an end-of-file mark. A mark within a
// line is moved to a line of its own, so that new lines can go before it; the returned index is
// that of the mark's line, or the line count when the file has none.
int SplitAtEndOfFile(vcl::TStringList& lines) {
  for (int i = 0; i < lines.Count(); ++i) {
    size_t mark = lines[i].find(kEndOfFileMark);
    if (mark == std::string::npos) continue;
    if (mark > 0) {
      std::string line = lines[i];
      lines.SetStrings(i, line.substr(0, mark));
      lines.Insert(++i, line.substr(mark));
    }
    return i;
  }
  return lines.Count();
}

bool AnsweredYes(const char* question, vcl::TMsgDlgType kind) {
  return vcl::MessageDlg(question, kind, vcl::mbYes | vcl::mbNo) == vcl::mrYes;
}

void RestartWith(const std::string& manager_path, const char* parameter) {
  std::string program = manager_path + ".EXE";
  // Windows ends, runs VANDREL under DOS and starts again; this program ends with it. When
  // Windows refuses, nothing more happens: the file keeps the change for the next start.
  if (win::ExitWindowsExec(common::StrToPCharRing(program), parameter)) vcl::Application->Terminate();
}

}  // namespace

std::string DosManagerPath() { return (ManagerDirectory() + "VANDREL").substr(0, kCompareLength); }

std::string ComparisonForm(std::string_view line) {
  return std::string(TrimBlanks(common::UpperText(line))).substr(0, kCompareLength);
}

bool IsRemark(const std::string& form) {
  std::string_view text = TrimBlanks(form);
  if (!text.empty() && text.front() == '@') text = TrimBlanks(text.substr(1));
  if (text.substr(0, 3) != "REM") return false;
  return text.size() == 3 || !std::isalnum(static_cast<unsigned char>(text[3]));
}

bool IsAccelAutoexecLine(const std::string& form, const std::string& manager_path) {
  return !IsRemark(form) && (Holds(form, manager_path) || form.starts_with("VANDREL"));
}

bool IsExtensionsLine(const std::string& form) {
  return !IsRemark(form) && (Holds(form, "MSCDEX") || Holds(form, "CORELCDX"));
}

void EnableAccelAndRestart() {
  const std::string manager_path = DosManagerPath();
  vcl::TStringList lines;
  lines.LoadFromFile(kAutoexecPath);
  const std::string new_line = manager_path + " /A";
  int end = SplitAtEndOfFile(lines);

  bool found = false;
  for (int i = 0; i < end; ++i) {
    std::string form = ComparisonForm(lines[i]);
    if (!IsAccelAutoexecLine(form, manager_path)) continue;
    found = true;
    if (!Holds(form, "/A")) lines.SetStrings(i, lines[i] + " /A");
  }
  if (!found) {
    // After each line that loads the CD-ROM extensions; the new lines are not looked at.
    for (int i = 0; i < end; ++i) {
      if (!IsExtensionsLine(ComparisonForm(lines[i]))) continue;
      found = true;
      lines.Insert(++i, new_line);
      ++end;
    }
  }
  if (!found) lines.Insert(end, new_line);  // last of the lines that DOS reads
  lines.SaveToFile(kAutoexecPath);
  RestartWith(manager_path, "/A");
}

void DisableAccelAndRestart() {
  const std::string manager_path = DosManagerPath();
  vcl::TStringList lines;
  lines.LoadFromFile(kAutoexecPath);
  int end = SplitAtEndOfFile(lines);
  for (int i = 0; i < end;) {
    std::string form = ComparisonForm(lines[i]);
    if (!IsAccelAutoexecLine(form, manager_path) || !Holds(form, "/A")) {
      ++i;
      continue;
    }
    // The whole line, not only the part that the tests look at, so that a long line keeps its end.
    std::string whole(TrimBlanks(common::UpperText(lines[i])));
    std::string rest(TrimBlanks(whole.erase(whole.find("/A"), 2)));
    if (Holds(rest, "/")) {
      // Other options stay; VANDREL without options would start acceleration.
      lines.SetStrings(i++, rest);
    } else {
      lines.Delete(i);
      --end;
    }
  }
  lines.SaveToFile(kAutoexecPath);
  RestartWith(manager_path, "/D");
}

void TForm1::AccelCbClick(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  const bool switch_on = AccelCb->Checked();
  if (switch_on) {
    bool go_on = common::DrvHostAdapterOk() || AnsweredYes(kHostAdapterQuestion, vcl::mtWarning);
    if (go_on && AnsweredYes(kSwitchOnQuestion, vcl::mtConfirmation)) {
      EnableAccelAndRestart();
      return;
    }
  } else if (AnsweredYes(kSwitchOffQuestion, vcl::mtConfirmation)) {
    DisableAccelAndRestart();
    return;
  }
  // Declined: the box goes back to the state before the click.
  BusyScope busy;
  AccelCb->SetChecked(!switch_on);
}

}  // namespace vandwin
