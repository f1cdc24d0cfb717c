// One step of the machine: take the machine's lock and the hardware state as another program may
// have stored it, let the caller look at or change the hardware, store the state when it changed,
// let the lock go. A step that is not ended (its change threw) is abandoned when it goes out of
// scope: nothing is stored, the lock is let go, and the next step takes the hardware up from the
// state file again.
//
// Steps nest: a step begun while another step of this process runs (the requests of a DOS
// program that a change runs) is part of that one, which alone locks, takes up and stores.
#pragma once

#include <optional>
#include <string>

#include "files.h"
#include "machine/machine.h"

namespace machine {

class Machine::Step {
 public:
  enum class Kind {
    // The first step of Open: a lock that cannot be taken or a state file that cannot be read
    // is Open's to throw, not reported; a state that cannot be stored is reported.
    kOpening,
    // A program's request: a change that cannot be stored ends the program.
    kRequest,
    // A request that reads the drive (an ASPI read), which changes nothing in nearly every case:
    // it runs without the lock while the state file is as this process last read or wrote it,
    // and takes the lock only to store what it changed. Otherwise as kRequest.
    kRead,
    // A change from outside a request (Modify): a change that cannot be stored is thrown.
    kChange,
    // Only looking (Refresh): needs no lock; a state that cannot be stored is only reported.
    kLook,
  };

  // Begins the step, or joins the step of this process that runs.
  Step(Machine& machine, Kind kind);
  // Abandons the step unless End was called.
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Stores the state when the step changed it, and lets the lock go. A state that cannot be
  // stored is reported, ends the program, or (a change) is thrown as MachineError with the step
  // abandoned, by the kind of the step that began it. A joined step leaves that to that step.
  void End();

  // Why the step runs without the lock although it asked for it (empty when it holds it, or
  // runs without it on purpose).
  const std::string& lock_error() const { return outer_ ? outer_->lock_error_ : lock_error_; }
  bool locked() const { return outer_ ? outer_->lock_.held() : lock_.held(); }

 private:
  // Whether a read may go on without the lock: this process's last look at the state file found
  // it as this process left it, and that look is a few milliseconds old at most, or a look now does.
  bool StateAsLastLookedAt();
  // The two halves of a step's start: the machine's lock (a failure is reported, and the step
  // goes on without it), and the state file as another program may have stored it.
  void TakeLock();
  void TakeUpStoredState();
  // Takes up the state file that another program stored while a read ran without the lock, with
  // what the read changed over it.
  void TakeUpUnderRead();
  // Ends the step without storing it, and lets the lock go.
  void Abandon();

  Machine& machine_;
  const Kind kind_;
  Step* const outer_;  // the step this one joined, or nullptr
  files::FileLock lock_;
  std::string lock_error_;
  bool unlocked_read_ = false;  // a read that runs without the lock
  // A change's hardware as the step took it up, which an abandoned change goes back to: with no
  // state file to take the hardware up from again, nothing else would undo it.
  std::optional<cdrom::HardwareState> before_change_;
  bool ended_ = false;
};

}  // namespace machine
