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

constexpr char kHostAdapterQuestion[] =
    "Installation detected a programmed I/O SCSI controller. Acceleration will not improve performance with "
    "this card and is not recommended. Do you want to enable anyway?";
constexpr char kSwitchOnQuestion[] =
    "Enabling acceleration requires changes to your system files. Update and restart Windows now?";
constexpr char kSwitchOffQuestion[] =
    "Disabling acceleration requires changes to your system files. Update and restart Windows now?";

bool Holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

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
  return common::TrimSpaces(common::UpperText(line)).substr(0, kCompareLength);
}

bool IsRemark(const std::string& form) {
  std::string_view text = form;
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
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

  bool found = false;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string form = ComparisonForm(lines[i]);
    if (!IsAccelAutoexecLine(form, manager_path)) continue;
    found = true;
    if (!Holds(form, "/A")) lines.SetStrings(i, lines[i] + " /A");
  }
  if (!found) {
    // After each line that loads the CD-ROM extensions; the new lines are not looked at.
    for (int i = 0; i < lines.Count(); ++i) {
      if (!IsExtensionsLine(ComparisonForm(lines[i]))) continue;
      found = true;
      lines.Insert(++i, new_line);
    }
  }
  if (!found) lines.Add(new_line);
  lines.SaveToFile(kAutoexecPath);
  RestartWith(manager_path, "/A");
}

void DisableAccelAndRestart() {
  const std::string manager_path = DosManagerPath();
  vcl::TStringList lines;
  lines.LoadFromFile(kAutoexecPath);
  for (int i = 0; i < lines.Count();) {
    std::string form = ComparisonForm(lines[i]);
    size_t option = form.find("/A");
    if (!IsAccelAutoexecLine(form, manager_path) || option == std::string::npos) {
      ++i;
      continue;
    }
    std::string rest = common::TrimSpaces(form.erase(option, 2));
    if (Holds(rest, "/")) {
      // Other options stay; VANDREL without options would start acceleration.
      lines.SetStrings(i++, rest);
    } else {
      lines.Delete(i);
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
