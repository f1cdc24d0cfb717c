// Switching the driver's acceleration through C:\AUTOEXEC.BAT and a restart of Windows.
#pragma once

#include <string>
#include <string_view>

namespace vandwin {

// VANDWIN's directory followed by "VANDREL", at most 128 characters, in the case it has.
std::string DosManagerPath();
// A line as the tests below see it: upper case, without surrounding blanks or tabs, at most 128
// characters.
std::string ComparisonForm(std::string_view line);
// A remark line: its first word (after an optional "@", blanks and tabs) is REM.
bool IsRemark(const std::string& form);
// VANDREL's line: not a remark, and holding the manager's path or beginning with "VANDREL".
bool IsAccelAutoexecLine(const std::string& form, const std::string& manager_path);
// A line that loads the CD-ROM extensions (MSCDEX or CORELCDX), not a remark.
bool IsExtensionsLine(const std::string& form);

// Edit C:\AUTOEXEC.BAT and leave Windows to run VANDREL with /A or /D. File errors are raised as
// the class library's EFOpenError / EFCreateError; the file is then as it was.
void EnableAccelAndRestart();
void DisableAccelAndRestart();

}  // namespace vandwin
