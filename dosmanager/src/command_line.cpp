// The command line and the dispatch of its options.
#include <optional>
#include <vector>

#include "dosmanager/vandrel.h"

namespace vandrel {

namespace {

// Words longer than this are cut; e.g. "/DISABLEALL" (11 characters) becomes "/DISABLEAL".
constexpr std::size_t kWordLength = 10;

// Splits the command tail on every byte at or below 20h, so spaces, tabs and the closing CR all
// separate words. The cast to uint8_t keeps bytes from 80h upward as word characters rather than
// negative values.
std::vector<std::string> Words(std::string_view tail) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < tail.size()) {
    while (at < tail.size() && static_cast<uint8_t>(tail[at]) <= 0x20) ++at;
    std::size_t end = at;
    while (end < tail.size() && static_cast<uint8_t>(tail[end]) > 0x20) ++end;
    // Only non-empty runs become words, so leading, trailing or doubled separators add nothing.
    if (end > at) words.emplace_back(tail.substr(at, std::min(end - at, kWordLength)));
    at = end;
  }
  return words;
}

// Any two-character word ending in a colon counts, whatever its first character is.
bool IsDriveLetter(std::string_view word) { return word.size() == 2 && word[1] == ':'; }

// A word as the option passes see it: upper case, one slash and then one dash taken off the
// front; nullopt for a drive letter.
std::optional<std::string> OptionOf(const std::string& word) {
  // E.g. "/-s" becomes "/-S", then "-S", then "S".
  std::string w = UpperCaseString(word).substr(0, kWordLength);
  if (IsDriveLetter(w)) return std::nullopt;
  if (w.find('/') != std::string::npos) w.erase(0, 1);
  if (w.find('-') != std::string::npos) w.erase(0, 1);
  return w;
}

struct OptionCode {
  const char* word;
  ActionCode code;
};
// "A" is not listed: it runs only in the last pass of ParseCommandLine, after every other option.
constexpr OptionCode kOptions[] = {
    {"D", kActionDisable}, {"S", kActionStatus},   {"E", kActionEject}, {"L", kActionLock},
    {"U", kActionUnlock},  {"M", kActionMonaural}, {"?", kActionHelp},
};

constexpr const char* kHelpLines[] = {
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

}  // namespace

std::string UpperCaseString(std::string_view text) {
  std::string upper(text.substr(0, std::min<std::size_t>(text.size(), 255)));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// There are three passes, so the order on the line does not matter: drive letters first, so every
// option acts on the chosen drive; then the listed options in the order given; then each /A. When
// several letters are given, the last one wins. A line with only a drive letter runs nothing,
// while an empty line starts acceleration.
void DosManager::ParseCommandLine() {
  std::vector<std::string> words = Words(program_.CommandTail());
  DriveLetterGiven = false;
  for (const std::string& word : words) {
    if (!IsDriveLetter(word)) continue;
    // E.g. "e:" becomes 'E', and 69 minus 65 gives drive 4; DriveLetterList holds numbers in the
    // same scheme, with A as 0.
    CurrentDrive = static_cast<uint16_t>(static_cast<uint8_t>(UpperCaseString(word)[0]) - 65);
    DriveLetterGiven = true;
    bool listed = false;
    for (uint16_t i = 0; i < DriveCount; ++i) listed = listed || DriveLetterList[i] == CurrentDrive;
    if (!listed) {
      Print(std::string("Not a CD-ROM device. (") + static_cast<char>(CurrentDrive + 65) + ":)");
      Exit(0);
      // The return also stops the parse at this point, so no option runs for an unlisted drive.
      return;
    }
  }
  for (const std::string& word : words) {
    std::optional<std::string> option = OptionOf(word);
    if (!option) continue;
    for (const OptionCode& known : kOptions) {
      if (*option == known.word) {
        RunCommand(known.code);
        break;
      }
    }
  }
  for (const std::string& word : words) {
    // Each /A word runs the start once, so a repeated /A asks twice.
    if (OptionOf(word) == "A") RunCommand(kActionStart);
  }
  if (words.empty()) RunCommand(kActionStart);
}

// The switch handles the commands that ignore the drive letter. Eject, lock and unlock fall to its
// default and are run from the table below instead.
void DosManager::RunCommand(int code) {
  switch (code) {
    case kActionHelp: ShowHelp(); break;
    case kActionDisable:
      // Each line tells the state the driver is left in: a drive of another driver cannot be
      // asked, and a stop whose reply fails its check leaves acceleration as it was.
      if (!CurrentDriveIsMakers()) {
        Print(std::string("Drive ") + static_cast<char>(CurrentDrive + 65) +
              ": is not a Vandrel drive: acceleration was not changed.");
      } else if (!AccelerationActive()) {
        Print("Acceleration is not loaded.");
      } else if (DisableAcceleration() || !AccelerationActive()) {
        Print("Acceleration has been disabled.");
      } else {
        Print("Acceleration is still active: the driver's reply to the stop was not accepted.");
      }
      break;
    case kActionStatus: ShowDriverStatus(); break;
    case kActionMonaural:
      SetMonaural(!GetMonaural());
      // The state is read again after the toggle, so the line shows what the driver reports, not
      // what was asked.
      Print(GetMonaural() ? "Monaural audio enhancement now active." : "Monaural audio enhancement has been disabled.");
      break;
    case kActionStart: StartAccelerationCommand(); break;
    default: break;
  }

  struct DriveCommand {
    int code;
    void (*run)(DosManager&);
    const char* message;
  };
  static constexpr DriveCommand kDriveCommands[] = {
      {kActionEject, [](DosManager& m) { m.EjectDisc(); }, "Eject command sent to drive."},
      {kActionUnlock, [](DosManager& m) { m.LockDoorVerified(false); }, "Drive unlocked."},
      {kActionLock, [](DosManager& m) { m.LockDoorVerified(true); }, "Drive locked."},
  };
  // CurrentDrive is saved and restored, so a loop over all drives leaves the parsed drive in place
  // for the options that follow.
  uint16_t kept = CurrentDrive;
  for (const DriveCommand& command : kDriveCommands) {
    if (command.code != code) continue;
    if (DriveLetterGiven) {
      command.run(*this);
      Print(command.message);
    } else {
      for (uint16_t i = 0; i < DriveCount; ++i) {
        CurrentDrive = DriveLetterList[i];
        command.run(*this);
        // With no drive letter the message is printed once, for the first drive; with DriveCount 0
        // nothing runs or prints.
        if (i == 0) Print(command.message);
      }
    }
  }
  CurrentDrive = kept;
}

void DosManager::ShowHelp() {
  for (const char* line : kHelpLines) Print(line);
}

void DosManager::ShowDriverStatus() {
  QueryAccelStatus();
  // Only the exact value 1 counts as enabled.
  Print(DriverStatus.acceleration_active == 1 ? "Driver acceleration is enabled." : "Driver acceleration is disabled.");
  Print(GetMonaural() ? "Monaural audio enhancement enabled." : "Monaural audio enhancement disabled.");
}

}  // namespace vandrel
