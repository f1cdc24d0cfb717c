// The front panel's changes to a machine, each written to machine.ini too, and the repair of a
// configuration that cannot be read.
#include "files.h"
#include "machine/machine.h"
#include "machine_detail.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;
using detail::kLockWait;
using detail::Quote;
using detail::Upper;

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

}  // namespace machine
