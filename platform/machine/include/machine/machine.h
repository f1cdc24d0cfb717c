// The simulated PC as a whole: a machine folder that every program run on it shares.
//
// A program attaches once at start (Attach): the machine's configuration and hardware state are
// read, the CD-ROM extensions are installed on the process's PC with the configured drives and
// the discs in them, as is the ASPI manager (its "SCSIMGR$" device behind DOS's int 21h handle
// calls), and drive C: and the CD-ROM drives' letters are mapped in the DOS file system.
// From then on every request that the CD-ROM extensions or the ASPI manager serve is one step of
// the machine:
// lock the machine, take up the hardware state if another program changed it, serve the request,
// store the state if it changed, unlock. So what one program does to the hardware (eject, lock,
// speed, acceleration, play) lasts after it ends and is seen at once by every other program on
// the machine, and concurrent programs lose no update. A request that changes nothing (reading
// audio, most status requests) neither reads nor writes the state file: the process keeps the
// state file open as it last read or wrote it and only looks whether it is still that file.
// The DOS letters of the CD-ROM drives follow the state as this process last took it up (at its
// last request to the CD-ROM extensions, or Refresh): a program reads a disc's files after
// asking the drive about it, as the programs do.
//
// The configuration (machine.ini) is read at attach and written only by the front panel's
// commands (and the creation of a machine). The disc in each drive and the drivers' settings
// that the front panel changes are written both to machine.ini and to the hardware state, so
// that running programs see them at their next request; a hand edit of machine.ini takes effect
// when a program next attaches.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/aspi.h"
#include "cdrom/cdrom.h"
#include "machine/config.h"
#include "machine/error.h"
#include "machine/image_disc.h"
#include "machine/ini.h"
#include "machine/layout.h"

namespace machine {

// A drive's spin-up time until the front panel sets another: about what a real drive takes.
inline constexpr uint32_t kDefaultSpinupMs = 1000;
// The longest spin-up the front panel takes.
inline constexpr uint32_t kMaxSpinupMs = 60000;

namespace files {
class HeldFile;
class KeptLockFile;
}  // namespace files

class Machine {
 public:
  struct Options {
    // Installs the machine into this process: the CD-ROM extensions on realmode::ThePc() with
    // the state hooks, and the DOS drive letters. Without it the machine is only looked at and
    // changed from outside, as the front panel does.
    bool install = false;
    // Problems found while programs run (an image that cannot be read, a damaged state file)
    // are also written to standard error, once each.
    bool report_problems = false;
  };

  // Opens the machine in a folder that holds one. Throws MachineError (naming the file) when the
  // folder holds none, the configuration is wrong or the state file is damaged.
  static std::unique_ptr<Machine> Open(const std::filesystem::path& folder, Options options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachinePaths& paths() const { return paths_; }
  const Config& config() const { return config_; }
  cdrom::CdromSystem& cdrom() { return cdrom_; }
  cdrom::AspiManager& aspi() { return aspi_; }

  // The Windows directory as a DOS path ("C:\WINDOWS"), its host folder, and the folder that
  // holds the Windows session's state.
  const std::string& windows_directory() const { return config_.windows_directory; }
  std::filesystem::path windows_directory_host() const;
  const std::filesystem::path& windows_session_folder() const { return paths_.windows_session; }

  // One step of the machine from outside a request: lock, load the state, change it, save it,
  // unlock. Throws MachineError when the lock cannot be taken or the state cannot be loaded
  // (nothing is changed then), when the change throws it (nothing is stored), or when the
  // changed state cannot be stored.
  void Modify(const std::function<void(cdrom::CdromSystem&)>& change);
  // Takes up what other programs did to the hardware. A state file that cannot be written then
  // is reported (problems()), not thrown: nothing was asked to change.
  void Refresh();
  // Runs `work` while this process holds the machine's lock, without touching the hardware
  // state: for a read-modify-write of a file that programs share (a profile), from its read to
  // its rename. `work` sends no request to the machine. Throws MachineError when the lock cannot
  // be taken; `work` has not run then.
  void WithLock(const std::function<void()>& work);

  // The front panel's changes; each is also written to machine.ini.
  // Puts an image into a drive (the door closes). Throws MachineError for a bad image or a
  // drive that is not there; the drive is unchanged then.
  // A disc goes in or out through the door: refused while a program has locked it, unless forced.
  void InsertDisc(char letter, const std::filesystem::path& image, bool force = false);
  void RemoveDisc(char letter, bool force = false);
  // The eject button: refused while a program has locked the door, unless forced.
  void Eject(char letter, bool force);
  void CloseDoor(char letter);
  // How long the drive takes to spin a disc up after it came in (machine state, not
  // configuration); the drive answers "not ready" meanwhile.
  void SetSpinup(char letter, uint32_t milliseconds);
  void SetMakerDriverLoaded(bool loaded);
  void SetMakerDriverVersion(const std::string& version);
  void SetExtensionsLoaded(bool loaded);
  void SetAspiManagerLoaded(bool loaded);
  // Writes `value` as the text of a field of machine.ini's fixed sections (SetConfigText), for
  // the programs started from then on. Throws MachineError for a value the configuration does
  // not take; machine.ini is unchanged then.
  void SetSetting(ConfigField field, const std::string& value);

  // Makes the configuration of the machine in `folder` readable again: every line that is no INI
  // and every value or section that the configuration refuses becomes a comment (marked
  // "; vandpc repair: "), so that its default applies. Returns what was commented out, each
  // with its reason (empty when nothing was wrong). Throws MachineError.
  static std::vector<std::string> RepairConfig(const std::filesystem::path& folder);

  // The host file of a disc id (an image path relative to the machine folder, or absolute).
  std::filesystem::path ImagePath(const std::string& disc_id) const;
  // Why a drive shows no disc although an image is named for it; nullopt when there is no problem.
  std::optional<std::string> DiscProblem(char letter);
  // Every problem found so far, in order, each once.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  Machine(const std::filesystem::path& folder, Options options);
  struct Image {
    DiscImage image;
    std::string error;
  };

  // One step of the machine (step.h): lock, take up the stored state, look or change, store.
  class Step;
  // Runs every request that the CD-ROM extensions or the ASPI manager serve as a step.
  void StepAroundRequests();
  // The hardware that a state document describes, with the discs its drives name.
  cdrom::HardwareState StateOf(const IniDocument& document);
  // Loads the state file into the hardware (when there is one); throws MachineError.
  void LoadState();
  void TakeUpState(std::string text);
  void SaveState();
  const Image& ImageFor(const std::string& disc_id, bool reopen = false);
  void ApplyConfiguredDiscs();
  void UpdateDosDrives();
  void Report(const std::string& problem);
  void ChangeConfig(const std::function<void(IniDocument&)>& change);
  cdrom::DriveState& DriveOf(char letter);
  void Install();
  void Uninstall();
  // Notes in the log why a program's start-up check will fail on this machine.
  void HookCauseNotes();

  MachinePaths paths_;
  Options options_;
  Config config_;
  cdrom::CdromSystem cdrom_;
  cdrom::AspiManager aspi_{cdrom_};
  std::map<std::string, Image> images_;
  std::unique_ptr<files::KeptLockFile> lock_file_;  // kept open: a step's lock is one flock call
  Step* step_ = nullptr;                            // the step that runs, which others join
  // Why the state file could not be taken up at the last step that looked; nothing is stored
  // while it cannot.
  std::optional<std::string> load_error_;
  IniDocument state_document_;
  std::optional<std::string> saved_text_;  // the state file as this process last read or wrote it
  cdrom::HardwareState stored_;            // the hardware as that file holds it
  std::unique_ptr<files::HeldFile> state_file_;
  // When a read last found the state file as this process left it; reads that follow within a
  // few milliseconds take that look as theirs instead of looking again.
  std::optional<std::chrono::steady_clock::time_point> state_looked_at_;
  bool installed_ = false;
  std::vector<std::pair<uint8_t, int>> note_hooks_;  // interrupt vector, hook id
  std::map<char, std::shared_ptr<dos::DriveBackend>> mapped_;
  std::vector<std::string> problems_;
  std::vector<std::unique_ptr<Step>> requests_;  // the steps of the requests being served
};

// The process's machine: attaches to the folder MachineFolder() names, making the default machine
// there when it holds none, with Options{install, report_problems}. Later calls return the same
// machine. Throws MachineError.
Machine& Attach();
// The attached machine, or nullptr.
Machine* AttachedMachine();
// Detaches the process's machine (uninstalls it from the PC and the DOS drive letters); for tests.
void Detach();

}  // namespace machine
