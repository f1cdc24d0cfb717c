#include "machine/machine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

#include "dos/control.h"
#include "dos/devices.h"
#include "files.h"
#include "machine/default_machine.h"
#include "realmode/notes.h"
#include "realmode/pc.h"
#include "state.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

// A step waits this long for another program's step; steps take milliseconds.
constexpr auto kLockWait = std::chrono::seconds(20);
// How long a look at the state file that found it unchanged stands for the reads after it: a
// capture reads a few hundred times in that while, and what another program stores reaches the
// reads at most this late (its own start takes longer).
constexpr auto kStateLookStands = std::chrono::milliseconds(2);

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The host path under `root` of a relative DOS path, matching each name without regard to case.
fs::path HostPathUnder(const fs::path& root, const std::string& dos_relative) {
  fs::path at = root;
  std::size_t pos = 0;
  while (pos < dos_relative.size()) {
    std::size_t end = dos_relative.find('\\', pos);
    std::string name = dos_relative.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? dos_relative.size() : end + 1;
    if (name.empty()) continue;
    fs::path next = at / name;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(at, ec)) {
      std::string candidate = e.path().filename().string();
      if (std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                     [](char a, char b) { return Upper(a) == Upper(b); })) {
        next = e.path();
        break;
      }
    }
    at = next;
  }
  return at;
}

}  // namespace

Machine::Machine(const fs::path& folder, Options options)
    : paths_(fs::absolute(folder)),
      options_(options),
      lock_file_(std::make_unique<files::KeptLockFile>(paths_.lock)),
      state_file_(std::make_unique<files::HeldFile>()) {}

std::unique_ptr<Machine> Machine::Open(const fs::path& folder, Options options) {
  std::unique_ptr<Machine> m(new Machine(folder, options));
  const MachinePaths& paths = m->paths_;
  CheckMachineEntries(paths);
  if (!MachineExists(paths.folder)) {
    // A folder that cannot be looked into may well hold a machine: say why instead.
    std::error_code ec;
    if (!fs::exists(paths.config, ec) && ec)
      throw MachineError("cannot look for a machine in " + Quote(paths.folder) + ": " + ec.message());
    if (fs::exists(paths.folder, ec) && !fs::is_directory(paths.folder, ec))
      throw MachineError(Quote(paths.folder) + " is no folder, so it holds no machine");
    throw MachineError("there is no machine in " + Quote(paths.folder) + " (no " + paths.config.filename().string() +
                       "): make one with \"vandpc init\"");
  }
  std::string error;
  std::optional<std::string> text = files::ReadFile(paths.config, &error);
  if (!text) throw MachineError(error);
  std::optional<IniDocument> ini = IniDocument::Parse(*text, &error);
  constexpr char kRepairHint[] = " (\"vandpc repair\" turns what is at fault into comments)";
  if (!ini) throw MachineError("the configuration " + Quote(paths.config) + " cannot be read: " + error + kRepairHint);
  try {
    m->config_ = ParseConfig(*ini, paths.config);
  } catch (const ValueError& e) {
    throw MachineError(e.what() + std::string(kRepairHint));
  }

  // The hardware as the configuration describes it; the state file then says what programs did.
  cdrom::CdromSystem& cd = m->cdrom_;
  cd.maker_driver().loaded = m->config_.maker.loaded;
  cd.maker_driver().version = m->config_.maker.version;
  cd.foreign_driver().loaded = m->config_.foreign.loaded;
  cd.foreign_driver().version = m->config_.foreign.version;
  for (const DriveConfig& c : m->config_.drives) {
    cdrom::DriveState d;
    d.letter = c.letter;
    d.driver = c.driver;
    d.model = c.model;
    d.revision = c.revision;
    d.scsi_id = c.scsi_id;
    d.host_adapter = c.host_adapter;
    d.cache_kb = c.cache_kb;
    d.host_adapter_suits_acceleration = c.host_adapter_suits_acceleration;
    d.spinup_ms = kDefaultSpinupMs;
    d.disc_id = c.image;
    if (!c.image.empty()) d.disc = m->ImageFor(c.image).image.disc;
    cd.AddDrive(std::move(d));
  }

  m->in_modify_ = true;  // the opening's step is no program's request
  // A state that cannot be loaded at the first step is thrown, not reported on top.
  m->opening_ = true;
  m->BeginStep();
  m->opening_ = false;
  if (!m->lock_error_.empty() && options.install) {
    // A program that cannot take the lock at its start would run without it to its end: it
    // does not start, with the one message that says why.
    std::string why = m->lock_error_;
    m->AbandonStep();
    throw MachineError(why);
  }
  if (m->lock_error_.empty()) {
    // What writers killed half-way left behind; nobody writes these files without the lock.
    for (const fs::path& where : {paths.folder, paths.state_folder, paths.windows_session, paths.discs}) {
      files::RemoveStaleTemporaries(where);
    }
    files::RemoveStaleStagingFolders(paths.discs);
  }
  if (m->load_failed_) {
    std::string why = m->load_error_;
    m->AbandonStep();
    throw MachineError(why);
  }
  m->ApplyConfiguredDiscs();
  m->only_looking_ = true;
  m->EndStep();
  m->only_looking_ = false;
  m->in_modify_ = false;
  if (options.install) m->Install();
  return m;
}

Machine::~Machine() {
  Uninstall();
}

void Machine::Install() {
  if (config_.extensions) cdrom_.InstallExtensions();
  dos::Devices().Install();
  if (config_.aspi_manager) aspi_.Install();
  cdrom_.before_request = [this] { BeginStep(); };
  cdrom_.after_request = [this] { EndStep(); };
  cdrom_.before_read = [this] { BeginReadStep(); };
  cdrom_.after_read = [this] { EndReadStep(); };
  dos::control::MapDrive('C', paths_.c_drive);
  installed_ = true;
  UpdateDosDrives();
  HookCauseNotes();
}

void Machine::HookCauseNotes() {
  realmode::SetNoteSink(
      [log = paths_.log](const std::string& line) { files::AppendLogLine(log, values::LogLine(line)); });
  // Each cause once per program run, however often the program asks.
  auto note_once = [noted = std::make_shared<std::set<std::string>>()](const std::string& text) {
    if (noted->insert(text).second) realmode::Note(text);
  };
  realmode::Pc& pc = realmode::ThePc();
  // The CD-ROM extensions' installation check (int 2Fh AX=1500h) is where every drive program starts.
  note_hooks_.emplace_back(0x2F, pc.HookInterrupt(0x2F, [this, note_once](realmode::Regs& r) {
    if (realmode::Ax(r) != 0x1500) return false;
    if (!config_.extensions) {
      note_once(
          "The CD-ROM extensions are not loaded: their installation check (int 2Fh AX=1500h) finds none "
          "(vandpc mscdex on loads them)");
    } else if (!cdrom_.maker_driver().loaded) {
      note_once(
          "The maker's CD-ROM driver is not loaded: the CD-ROM extensions list none of its drives "
          "(vandpc driver --load loads it)");
    }
    return false;
  }));
  // Opening the ASPI manager's device by its name (int 21h AH=3Dh).
  note_hooks_.emplace_back(0x21, pc.HookInterrupt(0x21, [this, note_once](realmode::Regs& r) {
    if (realmode::Ah(r) != 0x3D || config_.aspi_manager) return false;
    std::string name;
    const realmode::FarAddress at{realmode::Dx(r), r.ds};
    auto text =
        realmode::ThePc().memory().Span(at, std::min<std::size_t>(128, realmode::kAddressSpaceSize - at.Linear()));
    for (uint8_t c : text) {
      if (c == 0) break;
      name += static_cast<char>(std::toupper(c));
    }
    std::size_t base = name.find_last_of("\\:");
    name = name.substr(base == std::string::npos ? 0 : base + 1);
    if (name.substr(0, name.find('.')) == "SCSIMGR$") {
      note_once("The ASPI manager is not loaded: its device SCSIMGR$ cannot be opened (vandpc aspi on loads it)");
    }
    return false;
  }));
}

void Machine::Uninstall() {
  if (!installed_) return;
  for (const auto& [vector, id] : note_hooks_) realmode::ThePc().UnhookInterrupt(id);
  note_hooks_.clear();
  realmode::SetNoteSink(nullptr);
  cdrom_.before_request = nullptr;
  cdrom_.before_read = nullptr;
  cdrom_.after_read = nullptr;
  cdrom_.after_request = nullptr;
  if (cdrom_.extensions_installed()) cdrom_.UninstallExtensions();
  aspi_.Uninstall();
  for (const auto& [letter, backend] : mapped_) dos::control::UnmapDrive(letter);
  mapped_.clear();
  dos::control::UnmapDrive('C');
  installed_ = false;
}

fs::path Machine::windows_directory_host() const {
  return HostPathUnder(paths_.c_drive, config_.windows_directory.substr(3));
}

fs::path Machine::ImagePath(const std::string& disc_id) const {
  fs::path p(disc_id);
  return p.is_absolute() ? p : paths_.folder / p;
}

const Machine::Image& Machine::ImageFor(const std::string& disc_id, bool reopen) {
  auto it = images_.find(disc_id);
  if (it != images_.end() && !reopen) return it->second;
  Image image;
  try {
    if (!ImageIdStaysInside(disc_id)) {
      throw MachineError("the image \"" + values::Printable(disc_id) +
                         "\" climbs out of the machine folder; name an image outside it by its absolute path");
    }
    image.image = OpenDiscImage(ImagePath(disc_id));
  } catch (const MachineError& e) {
    image.error = e.what();
  }
  Image& stored = images_[disc_id] = std::move(image);
  if (!stored.error.empty()) Report(stored.error + "; the drive shows no disc");
  return stored;
}

std::optional<std::string> Machine::DiscProblem(char letter) {
  const cdrom::DriveState* d = cdrom_.FindDrive(Upper(letter));
  if (!d || d->disc_id.empty()) return std::nullopt;
  auto it = images_.find(d->disc_id);
  if (it == images_.end() || it->second.error.empty()) return std::nullopt;
  return it->second.error;
}

void Machine::Report(const std::string& problem) {
  if (std::find(problems_.begin(), problems_.end(), problem) != problems_.end()) return;
  problems_.push_back(problem);
  if (options_.report_problems) std::cerr << "vandrel machine: " << values::Printable(problem) << std::endl;
}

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

// A disc named in machine.ini other than the one the state holds was put in by hand: it goes in
// as the front panel would put it.
void Machine::ApplyConfiguredDiscs() {
  cdrom_.maker_driver().loaded = config_.maker.loaded;
  cdrom_.maker_driver().version = config_.maker.version;
  cdrom_.foreign_driver().loaded = config_.foreign.loaded;
  cdrom_.foreign_driver().version = config_.foreign.version;
  for (const DriveConfig& c : config_.drives) {
    cdrom::DriveState& d = DriveOf(c.letter);
    if (d.disc_id == c.image) continue;
    std::shared_ptr<const cdrom::Disc> disc = c.image.empty() ? nullptr : ImageFor(c.image).image.disc;
    if (disc) {
      cdrom_.InsertDisc(c.letter, disc, c.image);
    } else {
      cdrom_.RemoveDisc(c.letter);
      DriveOf(c.letter).disc_id = c.image;
    }
  }
}

void Machine::UpdateDosDrives() {
  if (!installed_) return;
  for (const cdrom::DriveState& d : cdrom_.state().drives) {
    bool served = d.driver == cdrom::DriverKind::kMaker ? cdrom_.maker_driver().loaded : cdrom_.foreign_driver().loaded;
    std::shared_ptr<dos::DriveBackend> files;
    if (cdrom_.extensions_installed() && served && d.disc_ready() && !d.disc_id.empty()) {
      auto it = images_.find(d.disc_id);
      if (it != images_.end() && it->second.image.disc == d.disc) files = it->second.image.files;
    }
    auto mapped = mapped_.find(d.letter);
    std::shared_ptr<dos::DriveBackend> current = mapped == mapped_.end() ? nullptr : mapped->second;
    if (files == current) continue;
    if (files) {
      dos::control::MapDrive(d.letter, files);
      mapped_[d.letter] = files;
    } else {
      dos::control::UnmapDrive(d.letter);
      mapped_.erase(d.letter);
    }
  }
}

cdrom::DriveState& Machine::DriveOf(char letter) {
  cdrom::DriveState* d = cdrom_.FindDrive(Upper(letter));
  if (!d) throw MachineError(std::string("the machine has no CD-ROM drive ") + Upper(letter) + ":");
  return *d;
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

void Machine::ChangeConfig(const std::function<void(IniDocument&)>& change) {
  // The machine's lock is held from the read to the replacement, so that front panels run at
  // once change machine.ini one after the other and lose none of each other's changes.
  WithLock([&] {
    std::string error;
    std::optional<std::string> text = files::ReadFile(paths_.config, &error);
    if (!text) throw MachineError(error);
    std::optional<IniDocument> ini = IniDocument::Parse(*text, &error);
    if (!ini) throw MachineError("the configuration " + Quote(paths_.config) + " cannot be read: " + error);
    change(*ini);
    Config changed = ParseConfig(*ini, paths_.config);
    files::ReplaceFile(paths_.config, ini->Text());
    config_ = std::move(changed);
  });
}

namespace {

// A change of the configuration that writes the line of one field: `set` changes the field in a
// copy of `config` and gives its address.
template <class Set>
std::function<void(IniDocument&)> FieldLine(const Config& config, const Set& set) {
  auto changed = std::make_shared<Config>(config);
  const void* field = set(*changed);
  return [changed, field](IniDocument& ini) { StoreConfigField(*changed, field, ini); };
}

// The drive's part of a configuration, made when the configuration has none.
DriveConfig& DriveIn(Config& config, char letter) {
  DriveConfig* d = config.FindDrive(letter);
  return d != nullptr ? *d : config.drives.emplace_back(DriveConfig{.letter = letter});
}

void RefuseLockedDoor(const cdrom::DriveState& drive, bool force, const char* what) {
  if (drive.door_locked && !force) {
    throw MachineError(std::string("drive ") + drive.letter + ": is locked by a program; " + what +
                       " (force it with --force)");
  }
}

}  // namespace

void Machine::InsertDisc(char letter, const fs::path& image, bool force) {
  letter = Upper(letter);
  DriveOf(letter);
  if (image.empty()) throw MachineError("no image file given");
  fs::path absolute = fs::absolute(image).lexically_normal();
  fs::path relative = absolute.lexically_relative(paths_.folder);
  std::string id = !relative.empty() && *relative.begin() != ".." ? relative.generic_string() : absolute.string();
  if (values::Printable(id) != id || id.front() == ' ' || id.back() == ' ') {
    throw MachineError("the image's name \"" + values::Printable(id) +
                       "\" holds a line break, another control character or a blank at its end, which machine.ini "
                       "cannot hold: rename the file");
  }
  const Image& opened = ImageFor(id, /*reopen=*/true);
  if (!opened.error.empty()) throw MachineError(opened.error);
  std::shared_ptr<const cdrom::Disc> disc = opened.image.disc;
  Modify([&](cdrom::CdromSystem& cd) {
    RefuseLockedDoor(cd.drive(letter), force, "no disc goes in");
    ChangeConfig(FieldLine(config_, [&](Config& c) { return &(DriveIn(c, letter).image = id); }));
    cd.InsertDisc(letter, disc, id);
  });
}

void Machine::RemoveDisc(char letter, bool force) {
  letter = Upper(letter);
  DriveOf(letter);
  Modify([&](cdrom::CdromSystem& cd) {
    RefuseLockedDoor(cd.drive(letter), force, "its disc stays in");
    ChangeConfig(FieldLine(config_, [&](Config& c) { return &(DriveIn(c, letter).image = ""); }));
    cd.RemoveDisc(letter);
    cd.drive(letter).disc_id.clear();
  });
}

void Machine::Eject(char letter, bool force) {
  letter = Upper(letter);
  DriveOf(letter);
  Modify([&](cdrom::CdromSystem& cd) {
    RefuseLockedDoor(cd.drive(letter), force, "its door stays shut");
    cd.OpenDoor(letter);
  });
}

void Machine::CloseDoor(char letter) {
  letter = Upper(letter);
  DriveOf(letter);
  Modify([&](cdrom::CdromSystem& cd) { cd.CloseDoor(letter); });
}

void Machine::SetSpinup(char letter, uint32_t milliseconds) {
  letter = Upper(letter);
  DriveOf(letter);
  if (milliseconds > kMaxSpinupMs) {
    throw MachineError("a spin-up time is at most " + std::to_string(kMaxSpinupMs) + " ms");
  }
  Modify([&](cdrom::CdromSystem& cd) { cd.drive(letter).spinup_ms = milliseconds; });
}

void Machine::SetMakerDriverLoaded(bool loaded) {
  Modify([&](cdrom::CdromSystem& cd) {
    ChangeConfig(FieldLine(config_, [&](Config& c) { return &(c.maker.loaded = loaded); }));
    cd.maker_driver().loaded = loaded;
  });
}

void Machine::SetMakerDriverVersion(const std::string& version) {
  if (version.size() > 19) throw MachineError("a version text has at most 19 characters");
  Modify([&](cdrom::CdromSystem& cd) {
    ChangeConfig(FieldLine(config_, [&](Config& c) { return &(c.maker.version = version); }));
    cd.maker_driver().version = version;
  });
}

void Machine::SetExtensionsLoaded(bool loaded) {
  ChangeConfig(FieldLine(config_, [&](Config& c) { return &(c.extensions = loaded); }));
}

void Machine::SetAspiManagerLoaded(bool loaded) {
  ChangeConfig(FieldLine(config_, [&](Config& c) { return &(c.aspi_manager = loaded); }));
}

void Machine::SetSetting(ConfigField field, const std::string& value) {
  ChangeConfig([&](IniDocument& ini) { SetConfigText(ini, field, value); });
}

std::vector<std::string> Machine::RepairConfig(const fs::path& folder) {
  MachinePaths paths(fs::absolute(folder));
  CheckMachineEntries(paths);
  if (!MachineExists(paths.folder)) throw MachineError("there is no machine in " + Quote(paths.folder));
  files::FileLock lock(paths.lock, kLockWait);
  std::string error;
  std::optional<std::string> text = files::ReadFile(paths.config, &error);
  if (!text) throw MachineError(error);
  constexpr char kMark[] = "; vandpc repair: ";
  std::vector<std::string> changes;

  // Lines that are no INI at all become comments.
  std::optional<IniDocument> ini;
  for (;;) {
    int bad = 0;
    ini = IniDocument::Parse(*text, &error, &bad);
    if (ini) break;
    if (bad <= 0) throw MachineError("the configuration " + Quote(paths.config) + " cannot be read: " + error);
    std::size_t start = 0;
    for (int n = 1; n < bad; ++n) start = text->find('\n', start) + 1;
    text->insert(start, kMark);
    changes.push_back(error);
  }
  // Then the values (or sections) that the configuration refuses, one after the other: each
  // commented out falls back to its default.
  for (;;) {
    try {
      ParseConfig(*ini, paths.config);
      break;
    } catch (const ValueError& e) {
      bool section = e.key() == "(section)";
      if (!ini->CommentOut(e.section(), section ? "" : e.key(), kMark)) throw;
      std::string what = e.what();
      std::size_t at = what.find(": [");
      changes.push_back(at == std::string::npos ? what : what.substr(at + 2));
    }
  }
  if (!changes.empty()) files::ReplaceFile(paths.config, ini->Text());
  return changes;
}

namespace {
std::unique_ptr<Machine>& AttachedSlot() {
  // The PC and the DOS file system that the machine installs itself on must outlive it at the
  // process's end: made first, they are destroyed after it.
  realmode::ThePc();
  dos::control::Drive('C');
  static std::unique_ptr<Machine> machine;
  return machine;
}
}  // namespace

Machine& Attach() {
  std::unique_ptr<Machine>& slot = AttachedSlot();
  if (slot) return *slot;
  fs::path folder = MachineFolder();
  if (!MachineExists(folder)) {
    try {
      CreateDefaultMachine(folder);
      // A mistyped VANDREL_MACHINE would otherwise go unnoticed behind a fresh machine.
      std::cerr << program_invocation_short_name << ": there was no machine in " << values::Printable(Quote(folder))
                << ", so a new default machine was made there\n";
    } catch (const MachineError&) {
      if (!MachineExists(folder)) throw;  // another program made it meanwhile: use that one
    }
  }
  slot = Machine::Open(folder, Machine::Options{.install = true, .report_problems = true});
  return *slot;
}

Machine* AttachedMachine() { return AttachedSlot().get(); }

void Detach() { AttachedSlot().reset(); }

}  // namespace machine
