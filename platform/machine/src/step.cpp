// The machine's steps: the lock, the state file taken up when another program stored it, and
// the state stored when a step changed it.
#include <iostream>

#include "files.h"
#include "machine/machine.h"
#include "machine_detail.h"
#include "state.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;
using detail::kLockWait;
using detail::Quote;

namespace {

// How long a look at the state file that found it unchanged stands for the reads after it: a
// capture reads a few hundred times in that while, and what another program stores reaches the
// reads at most this late (its own start takes longer).
constexpr auto kStateLookStands = std::chrono::milliseconds(2);

}  // namespace

void Machine::BeginStep() {
  if (depth_++ > 0) return;
  state_looked_at_.reset();
  lock_error_.clear();
  TakeLock();
  TakeUpStoredState();
}

void Machine::TakeLock() {
  try {
    lock_ = std::make_unique<files::FileLock>(*lock_file_, kLockWait);
  } catch (const MachineError& e) {
    lock_error_ = e.what();
    // A program's request goes on without the lock rather than stopping the program; at the
    // opening the caller decides (Open).
    if (!opening_) Report(lock_error_);
  }
}

void Machine::TakeUpStoredState() {
  try {
    LoadState();
    load_failed_ = false;
  } catch (const MachineError& e) {
    load_failed_ = true;
    load_error_ = e.what();
    if (!opening_) Report(load_error_ + " (the machine keeps running from what it held before, and does not write the file)");
  }
}

void Machine::EndStep() {
  if (depth_ == 0 || --depth_ > 0) return;
  std::string not_stored;
  // Only a change is stored; the file was taken up at the step's start, so nothing another
  // program stored is lost.
  if (!load_failed_ && (!saved_text_ || cdrom_.state() != stored_)) {
    try {
      SaveState();
    } catch (const MachineError& e) {
      not_stored = e.what();
    }
  }
  UpdateDosDrives();
  lock_.reset();
  if (not_stored.empty()) return;
  if (only_looking_) {
    // Nothing was asked to change (the state file was only written over in its own form, or
    // a disc of machine.ini put in as it is each time): what cannot be stored is redone next time.
    Report(not_stored);
    return;
  }
  if (!in_modify_) {
    // A program's request changed the machine, but the change cannot be stored: the program
    // must not go on as if it had happened. It ends here, before it sees the request's result.
    std::cout.flush();
    std::cerr << "vandrel machine: " << values::Printable(not_stored)
              << "; what the program just did to the drives was not stored, so it stops" << std::endl;
    std::_Exit(kStateNotStoredExit);
  }
  throw MachineError(not_stored);
}

void Machine::BeginReadStep() {
  // A read changes nothing in nearly every case, and while no other program has stored the state
  // since this one last read or wrote it, what this process holds is the machine as it is: the
  // read goes on without the lock. Otherwise it is an ordinary step. The file is looked at again
  // only when the last look is a few milliseconds old.
  if (depth_ > 0 || load_failed_) {
    BeginStep();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!state_looked_at_ || now - *state_looked_at_ >= kStateLookStands) {
    if (!state_file_->Unchanged(paths_.hardware_state)) {
      BeginStep();
      return;
    }
    state_looked_at_ = now;
  }
  ++depth_;
  unlocked_step_ = true;
  lock_error_.clear();
}

void Machine::EndReadStep() {
  if (!unlocked_step_ || depth_ != 1) {
    EndStep();
    return;
  }
  unlocked_step_ = false;
  if (cdrom_.state() == stored_) {
    --depth_;  // nothing to store: the read was one moment of the machine as it stood
    return;
  }
  // The read changed the drives (a read fault took the disc out). Stored under the lock; when
  // another program stored the state meanwhile, what this read changed goes over what that one
  // stored, value by value, as if the read had come just after it.
  state_looked_at_.reset();
  TakeLock();
  if (!state_file_->Unchanged(paths_.hardware_state)) {
    const cdrom::HardwareState base = stored_;
    const cdrom::HardwareState ours = cdrom_.state();
    TakeUpStoredState();
    if (!load_failed_) {
      IniDocument before;
      IniDocument changed;
      detail::StoreHardwareState(base, before);
      detail::StoreHardwareState(ours, changed);
      IniDocument merged = state_document_;
      for (const std::string& section : changed.Sections()) {
        for (const std::string& key : changed.Keys(section)) {
          const std::optional<std::string> value = changed.Get(section, key);
          if (value && value != before.Get(section, key)) merged.Set(section, key, *value);
        }
      }
      cdrom_.state() = StateOf(merged);
    }
  }
  EndStep();
}

void Machine::AbandonStep() {
  if (depth_ == 0 || --depth_ > 0) return;
  state_looked_at_.reset();
  // The change is not stored: the next step takes the hardware up from the state file again.
  saved_text_.reset();
  state_file_->Release();
  UpdateDosDrives();
  lock_.reset();
}

void Machine::LoadState() {
  if (state_file_->Unchanged(paths_.hardware_state)) return;  // as this process last read or wrote it
  std::error_code ec;
  if (!fs::exists(paths_.hardware_state, ec)) return;
  std::string error;
  std::optional<std::string> text = state_file_->Read(paths_.hardware_state, &error);
  if (!text) throw MachineError(error);
  if (*text == saved_text_) return;  // written again with the same contents
  try {
    TakeUpState(*text);
  } catch (const MachineError&) {
    state_file_->Release();  // a damaged file is looked at again at every step, never written over
    throw;
  }
}

void Machine::TakeUpState(std::string text) {
  std::string error;
  std::optional<IniDocument> ini = IniDocument::Parse(text, &error);
  if (!ini) {
    throw MachineError("the state file " + Quote(paths_.hardware_state) + " is damaged: " + error +
                       ". Delete it to start the drives afresh from machine.ini");
  }
  cdrom::HardwareState loaded;
  try {
    loaded = StateOf(*ini);
  } catch (const MachineError& e) {
    throw MachineError(std::string(e.what()) + ". Delete it to start the drives afresh from machine.ini");
  }
  cdrom_.state() = std::move(loaded);
  stored_ = cdrom_.state();
  state_document_ = std::move(*ini);
  saved_text_ = std::move(text);
}

cdrom::HardwareState Machine::StateOf(const IniDocument& document) {
  cdrom::HardwareState loaded = cdrom_.state();
  detail::LoadHardwareState(document, paths_.hardware_state, loaded);
  for (cdrom::DriveState& d : loaded.drives) {
    const cdrom::DriveState* before = cdrom_.FindDrive(d.letter);
    if (before && before->disc_id == d.disc_id && before->disc) continue;
    d.disc = d.disc_id.empty() ? nullptr : ImageFor(d.disc_id).image.disc;
  }
  return loaded;
}

void Machine::SaveState() {
  // The state as the file holds it already (a step that changed nothing that is stored, such as
  // which disc object a drive points at): nothing to write, and no copy of the document made.
  if (saved_text_ && detail::StoresAs(cdrom_.state(), state_document_) && state_document_.Text() == *saved_text_) {
    stored_ = cdrom_.state();
    return;
  }
  IniDocument document = state_document_;
  if (document.Sections().empty()) {
    document.AddComment("What the programs did to the drives and drivers of this machine. Written by the");
    document.AddComment("programs while they run (do not edit it then); delete it to start afresh.");
  }
  detail::StoreHardwareState(cdrom_.state(), document);
  std::string text = document.Text();
  if (text != saved_text_) {
    std::error_code ec;
    fs::create_directories(paths_.state_folder, ec);
    files::ReplaceFile(paths_.hardware_state, text);
    state_file_->Hold(paths_.hardware_state);
    state_document_ = std::move(document);
    saved_text_ = std::move(text);
  }
  stored_ = cdrom_.state();
}

void Machine::Modify(const std::function<void(cdrom::CdromSystem&)>& change) {
  bool outer = !in_modify_;
  in_modify_ = true;
  BeginStep();
  try {
    // Only looking needs no lock: the state file is read as it stands.
    if (!lock_error_.empty() && !only_looking_) throw MachineError(lock_error_);
    if (load_failed_) throw MachineError(load_error_);
    change(cdrom_);
  } catch (...) {
    AbandonStep();
    if (outer) in_modify_ = false;
    throw;
  }
  try {
    EndStep();  // throws MachineError when the change cannot be stored
  } catch (...) {
    if (outer) in_modify_ = false;
    throw;
  }
  if (outer) in_modify_ = false;
}

void Machine::Refresh() {
  only_looking_ = true;
  try {
    Modify([](cdrom::CdromSystem&) {});
  } catch (...) {
    only_looking_ = false;
    throw;
  }
  only_looking_ = false;
}

void Machine::WithLock(const std::function<void()>& work) {
  if (depth_ > 0 && lock_) {  // a step of this process holds the lock already
    work();
    return;
  }
  files::FileLock lock(paths_.lock, kLockWait);
  work();
}

}  // namespace machine
