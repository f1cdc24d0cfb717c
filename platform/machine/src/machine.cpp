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
#include "machine_detail.h"
#include "realmode/notes.h"
#include "realmode/pc.h"
#include "step.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;

using detail::Quote;
using detail::Upper;

namespace {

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
      if (hostfiles::ascii::EqualNoCase(candidate, name)) {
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

  // A state that cannot be loaded at the first step is thrown, not reported on top.
  Step step(*m, Step::Kind::kOpening);
  // A program that cannot take the lock at its start would run without it to its end: it does
  // not start, with the one message that says why.
  if (!step.locked() && options.install) throw MachineError(step.lock_error());
  if (step.locked()) {
    // What writers killed half-way left behind; nobody writes these files without the lock.
    for (const fs::path& where : {paths.folder, paths.state_folder, paths.windows_session, paths.discs}) {
      files::RemoveStaleTemporaries(where);
    }
    files::RemoveStaleStagingFolders(paths.discs);
  }
  if (m->load_error_) throw MachineError(*m->load_error_);
  m->ApplyConfiguredDiscs();
  step.End();
  if (options.install) m->Install();
  return m;
}

Machine::~Machine() { Uninstall(); }

void Machine::Install() {
  if (config_.extensions) cdrom_.InstallExtensions();
  dos::Devices().Install();
  if (config_.aspi_manager) aspi_.Install();
  StepAroundRequests();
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
    std::string path;
    const realmode::FarAddress at{realmode::Dx(r), r.ds};
    auto text =
        realmode::ThePc().memory().Span(at, std::min<std::size_t>(128, realmode::kAddressSpaceSize - at.Linear()));
    for (uint8_t c : text) {
      if (c == 0) break;
      path += static_cast<char>(c);
    }
    if (dos::DeviceNameOf(path) == "SCSIMGR$") {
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
  requests_.clear();  // none at the end of a request; what an exception left is abandoned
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
