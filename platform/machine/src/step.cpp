// The machine's steps (step.h), and the state file they take up and store.
#include <cstdlib>
#include <iostream>

#include "files.h"
#include "machine/machine.h"
#include "machine_detail.h"
#include "state.h"
#include "step.h"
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

Machine::Step::Step(Machine& machine, Kind kind) : machine_(machine), kind_(kind), outer_(machine.step_) {
  if (outer_) return;
  // A read changes nothing in nearly every case, and while no other program has stored the state
  // since this one last read or wrote it, what this process holds is the machine as it is: the
  // read goes on without the lock. Otherwise it is an ordinary step.
  if (kind_ == Kind::kRead && !machine_.load_error_ && StateAsLastLookedAt()) {
    unlocked_read_ = true;
  } else {
    machine_.state_looked_at_.reset();
    TakeLock();
    TakeUpStoredState();
    if (kind_ == Kind::kChange) before_change_ = machine_.cdrom_.state();
  }
  machine_.step_ = this;
}

Machine::Step::~Step() {
  if (!ended_ && !outer_) Abandon();
}

void Machine::Step::Abandon() {
  machine_.step_ = nullptr;
  machine_.state_looked_at_.reset();
  // The change is not stored: the hardware is as the step found it, and the next step takes it up
  // from the state file again.
  if (before_change_) machine_.cdrom_.state() = std::move(*before_change_);
  machine_.saved_text_.reset();
  machine_.state_file_->Release();
  machine_.UpdateDosDrives();
  lock_ = files::FileLock();
}

bool Machine::Step::StateAsLastLookedAt() {
  // The file is looked at again only when the last look is a few milliseconds old.
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point>& looked_at = machine_.state_looked_at_;
  if (looked_at && now - *looked_at < kStateLookStands) return true;
  if (!machine_.state_file_->Unchanged(machine_.paths_.hardware_state)) return false;
  looked_at = now;
  return true;
}

void Machine::Step::TakeLock() {
  try {
    lock_ = files::FileLock(*machine_.lock_file_, kLockWait);
  } catch (const MachineError& e) {
    lock_error_ = e.what();
    // A program's request goes on without the lock rather than stopping the program; at the
    // opening the caller decides (Open).
    if (kind_ != Kind::kOpening) machine_.Report(lock_error_);
  }
}

void Machine::Step::TakeUpStoredState() {
  try {
    machine_.LoadState();
    machine_.load_error_.reset();
  } catch (const MachineError& e) {
    machine_.load_error_ = e.what();
    if (kind_ != Kind::kOpening) {
      machine_.Report(*machine_.load_error_ +
                      " (the machine keeps running from what it held before, and does not write the file)");
    }
  }
}

void Machine::Step::TakeUpUnderRead() {
  // What the read changed goes over what the other program stored, value by value, as if the
  // read had come just after it.
  const cdrom::HardwareState base = machine_.stored_;
  const cdrom::HardwareState ours = machine_.cdrom_.state();
  TakeUpStoredState();
  if (machine_.load_error_) return;
  IniDocument before;
  IniDocument changed;
  detail::StoreHardwareState(base, before);
  detail::StoreHardwareState(ours, changed);
  IniDocument merged = machine_.state_document_;
  for (const std::string& section : changed.Sections()) {
    for (const std::string& key : changed.Keys(section)) {
      const std::optional<std::string> value = changed.Get(section, key);
      if (value && value != before.Get(section, key)) merged.Set(section, key, *value);
    }
  }
  machine_.cdrom_.state() = machine_.StateOf(merged);
}

void Machine::Step::End() {
  ended_ = true;
  if (outer_) return;
  machine_.step_ = nullptr;
  if (unlocked_read_) {
    if (machine_.cdrom_.state() == machine_.stored_) return;  // the read was one moment of the machine as it stood
    // The read changed the drives (a read fault took the disc out): stored under the lock, over
    // what another program may have stored meanwhile.
    machine_.state_looked_at_.reset();
    TakeLock();
    if (!machine_.state_file_->Unchanged(machine_.paths_.hardware_state)) TakeUpUnderRead();
  }
  std::string not_stored;
  // Only a change is stored; the file was taken up at the step's start, so nothing another
  // program stored is lost.
  if (!machine_.load_error_ && (!machine_.saved_text_ || machine_.cdrom_.state() != machine_.stored_)) {
    try {
      machine_.SaveState();
    } catch (const MachineError& e) {
      not_stored = e.what();
    }
  }
  if (!not_stored.empty() && kind_ == Kind::kChange) {
    Abandon();  // the change fails, so it is not kept either
    throw MachineError(not_stored);
  }
  machine_.UpdateDosDrives();
  lock_ = files::FileLock();
  if (not_stored.empty()) return;
  switch (kind_) {
    case Kind::kOpening:
    case Kind::kLook:
      // Nothing was asked to change (the state file was only written over in its own form, or
      // a disc of machine.ini put in as it is each time): what cannot be stored is redone next time.
      machine_.Report(not_stored);
      return;
    case Kind::kChange:  // thrown above
    case Kind::kRequest:
    case Kind::kRead: break;
  }
  // A program's request changed the machine, but the change cannot be stored: the program must
  // not go on as if it had happened. It ends here, before it sees the request's result.
  std::cout.flush();
  std::cerr << "vandrel machine: " << values::Printable(not_stored)
            << "; what the program just did to the drives was not stored, so it stops" << std::endl;
  std::_Exit(kStateNotStoredExit);
}

void Machine::StepAroundRequests() {
  cdrom_.before_request = [this] { requests_.push_back(std::make_unique<Step>(*this, Step::Kind::kRequest)); };
  cdrom_.before_read = [this] { requests_.push_back(std::make_unique<Step>(*this, Step::Kind::kRead)); };
  cdrom_.after_request = cdrom_.after_read = [this] {
    if (requests_.empty()) return;
    std::unique_ptr<Step> step = std::move(requests_.back());
    requests_.pop_back();
    step->End();
  };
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
  Step step(*this, Step::Kind::kChange);
  if (!step.lock_error().empty()) throw MachineError(step.lock_error());
  if (load_error_) throw MachineError(*load_error_);
  change(cdrom_);
  step.End();  // throws MachineError when the change cannot be stored
}

void Machine::Refresh() {
  // Only looking needs no lock: the state file is read as it stands.
  Step step(*this, Step::Kind::kLook);
  if (load_error_) throw MachineError(*load_error_);
  step.End();
}

void Machine::WithLock(const std::function<void()>& work) {
  if (step_ && step_->locked()) {  // a step of this process holds the lock already
    work();
    return;
  }
  files::FileLock lock(paths_.lock, kLockWait);
  work();
}

}  // namespace machine
