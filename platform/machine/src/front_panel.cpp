#include "machine/front_panel.h"

#include <cctype>
#include <cstdio>
#include <iomanip>
#include <optional>

#include "machine/default_machine.h"
#include "machine/machine.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kHelp[] =
    "vandpc - the front panel of the simulated PC that the Vandrel programs run on\n"
    "\n"
    "Usage: vandpc [--machine DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  init                    make the default machine (never overwrites one)\n"
    "  drives                  list the CD-ROM drives and the discs in them\n"
    "  insert X: IMAGE         put a disc image (.iso, or .cue with its .bin) into drive X:\n"
    "                          and close the door\n"
    "  remove X:               take the disc out of drive X:\n"
    "  eject X: [--force]      open the door of drive X: (refused while a program has locked\n"
    "                          the door, unless forced)\n"
    "  close X:                close the door of drive X:\n"
    "  driver                  show the maker's driver: loaded, version text, acceleration,\n"
    "                          the buffers it holds and its sector counters\n"
    "  driver --unload         unload the maker's driver\n"
    "  driver --load           load the maker's driver\n"
    "  driver --version TEXT   set the driver's version text\n"
    "  mscdex on|off           load or leave out the CD-ROM extensions (for the programs\n"
    "                          started from then on)\n"
    "  aspi on|off             load or leave out the ASPI manager for DOS (for the programs\n"
    "                          started from then on)\n"
    "  repair                  make a machine.ini that the programs refuse readable again: the\n"
    "                          lines and values at fault become comments, their defaults apply\n"
    "\n"
    "Options:\n"
    "  --machine DIR           the machine folder (default: $VANDREL_MACHINE, else\n"
    "                          $XDG_DATA_HOME/vandrel/machine, else ~/.local/share/vandrel/machine)\n"
    "  --help                  show this text\n"
    "\n"
    "insert, remove and the driver, mscdex and aspi settings are also written to DIR/machine.ini;\n"
    "its comments and other lines are kept.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<char> DriveLetter(const std::string& text) {
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  return std::nullopt;
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*Xh", digits, value);
  return buf;
}

// What a disc holds: its volume label, "Audio CD" with its track count, or both for a mixed disc.
std::string DiscText(const cdrom::Disc& disc) {
  std::vector<cdrom::Track> tracks = disc.Tracks();
  std::size_t audio = 0;
  for (const cdrom::Track& t : tracks) audio += t.is_data() ? 0 : 1;
  std::optional<std::string> label = VolumeIdentifier(disc);
  std::string text;
  if (audio == tracks.size()) return "Audio CD, " + std::to_string(audio) + (audio == 1 ? " track" : " tracks");
  text = label ? (label->empty() ? "data disc without volume label" : values::Printable(*label)) : "data disc without ISO 9660 volume";
  if (audio > 0) text += " + " + std::to_string(audio) + (audio == 1 ? " audio track" : " audio tracks");
  return text;
}

class FrontPanel {
 public:
  explicit FrontPanel(std::ostream& out) : out_(out) {}

  int Run(std::vector<std::string> args) {
    std::optional<fs::path> folder;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        out_ << kHelp;
        return kDone;
      }
      if (args[i] == "--machine") {
        if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError("--machine needs a folder");
        folder = args[++i];
      } else if (args[i].rfind("--machine=", 0) == 0) {
        if (args[i].size() == 10) throw UsageError("--machine needs a folder");
        folder = args[i].substr(10);
      } else {
        words.push_back(args[i]);
      }
    }
    if (words.empty()) throw UsageError("no command given");
    folder_ = folder ? fs::absolute(*folder) : MachineFolder();
    std::string command = words.front();
    words.erase(words.begin());
    if (command == "init") return Init(words);
    if (command == "drives") return Drives(words);
    if (command == "insert") return Insert(words);
    if (command == "remove") return Remove(words);
    if (command == "eject") return Eject(words);
    if (command == "close") return Close(words);
    if (command == "driver") return Driver(words);
    if (command == "mscdex") return Mscdex(words);
    if (command == "aspi") return Aspi(words);
    if (command == "repair") return Repair(words);
    throw UsageError("unknown command \"" + command + "\"");
  }

 private:
  std::unique_ptr<Machine> Open() { return Machine::Open(folder_, Machine::Options{}); }

  static void Expect(const std::vector<std::string>& words, std::size_t count, const char* usage) {
    if (words.size() != count) throw UsageError(std::string("usage: vandpc ") + usage);
  }
  static char Letter(const std::string& word) {
    std::optional<char> letter = DriveLetter(word);
    if (!letter) throw UsageError("\"" + word + "\" is no drive letter (write it as D:)");
    return *letter;
  }

  int Init(const std::vector<std::string>& words) {
    Expect(words, 0, "init");
    CreateDefaultMachine(folder_);
    out_ << "Made the default machine in " << folder_.string() << "\n\n";
    return Drives({});
  }

  int Drives(const std::vector<std::string>& words) {
    Expect(words, 0, "drives");
    std::unique_ptr<Machine> m = Open();
    m->Refresh();
    out_ << "Machine " << folder_.string() << "\n";
    if (m->cdrom().state().drives.empty()) {
      out_ << "No CD-ROM drives.\n";
      return kDone;
    }
    out_ << std::left << std::setw(6) << "Drive" << std::setw(5) << "SCSI" << std::setw(8) << "Driver" << std::setw(14)
         << "Model" << std::setw(6) << "Rev" << std::setw(7) << "Door" << std::setw(9) << "Lock" << std::setw(24)
         << "Image" << "Disc\n";
    std::vector<std::string> notes;
    for (const cdrom::DriveState& d : m->cdrom().state().drives) {
      std::string disc = "no disc";
      std::optional<std::string> problem = m->DiscProblem(d.letter);
      if (d.disc) {
        disc = DiscText(*d.disc);
      } else if (problem) {
        disc = "no disc (the image cannot be read)";
        notes.push_back(std::string(1, d.letter) + ": " + *problem);
      }
      out_ << std::left << std::setw(6) << std::string(1, d.letter) + ":" << std::setw(5) << int{d.scsi_id}
           << std::setw(8) << (d.driver == cdrom::DriverKind::kMaker ? "maker" : "foreign") << std::setw(14)
           << values::Printable(d.model) << std::setw(6) << values::Printable(d.revision) << std::setw(7)
           << (d.door_open ? "open" : "closed") << std::setw(9) << (d.door_locked ? "locked" : "unlocked") << std::setw(24)
           << (d.disc_id.empty() ? "-" : values::Printable(d.disc_id)) << disc
           << "\n";
    }
    for (const std::string& note : notes) out_ << note << "\n";
    return kDone;
  }

  int Insert(const std::vector<std::string>& words) {
    Expect(words, 2, "insert X: IMAGE");
    char letter = Letter(words[0]);
    if (words[1].empty()) throw UsageError("the image file name is empty (usage: vandpc insert X: IMAGE)");
    std::unique_ptr<Machine> m = Open();
    m->InsertDisc(letter, words[1]);
    out_ << letter << ": now holds " << DiscText(*m->cdrom().drive(letter).disc) << " ("
         << values::Printable(m->cdrom().drive(letter).disc_id) << ")\n";
    return kDone;
  }

  int Remove(const std::vector<std::string>& words) {
    Expect(words, 1, "remove X:");
    char letter = Letter(words[0]);
    Open()->RemoveDisc(letter);
    out_ << letter << ": holds no disc now\n";
    return kDone;
  }

  int Eject(std::vector<std::string> words) {
    bool force = false;
    std::erase_if(words, [&](const std::string& w) { return w == "--force" ? (force = true) : false; });
    Expect(words, 1, "eject X: [--force]");
    char letter = Letter(words[0]);
    Open()->Eject(letter, force);
    out_ << letter << ": door open\n";
    return kDone;
  }

  int Close(const std::vector<std::string>& words) {
    Expect(words, 1, "close X:");
    char letter = Letter(words[0]);
    Open()->CloseDoor(letter);
    out_ << letter << ": door closed\n";
    return kDone;
  }

  int Driver(const std::vector<std::string>& words) {
    bool show = words.empty();
    bool load = words.size() == 1 && words[0] == "--load";
    bool unload = words.size() == 1 && words[0] == "--unload";
    bool version = words.size() == 2 && words[0] == "--version";
    if (!show && !load && !unload && !version) throw UsageError("usage: vandpc driver [--unload | --load | --version TEXT]");
    std::unique_ptr<Machine> m = Open();
    if (load || unload) {
      m->SetMakerDriverLoaded(load);
      out_ << "The maker's driver is " << (load ? "loaded" : "unloaded") << ".\n";
      return kDone;
    }
    if (version) {
      m->SetMakerDriverVersion(words[1]);
      out_ << "The maker's driver's version text is now \"" << values::Printable(words[1]) << "\".\n";
      return kDone;
    }
    m->Refresh();
    const cdrom::MakerDriverState& d = m->cdrom().maker_driver();
    out_ << "Maker's driver:    " << (d.loaded ? "loaded" : "not loaded") << ", version text \""
         << values::Printable(d.version) << "\"\n";
    out_ << "Acceleration:      " << (d.acceleration_active ? "active" : "not active") << "\n";
    if (d.acceleration_active || d.accel_buffer_segment != 0 || d.xms_handle != 0) {
      out_ << "  buffer:          segment " << Hex(d.accel_buffer_segment, 4) << ", " << d.accel_buffer_size << " bytes\n";
      char entry[16];
      std::snprintf(entry, sizeof entry, "%04X:%04X", d.xms_entry >> 16, d.xms_entry & 0xFFFF);
      out_ << "  XMS block:       handle " << Hex(d.xms_handle, 4) << ", " << d.xms_kb << " KB, XMS entry " << entry << "\n";
    }
    out_ << "Monaural audio:    " << (d.monaural ? "on" : "off") << "\n";
    out_ << "Sectors read:      " << d.data_sectors_read << " data (2048 bytes), " << d.audio_sectors_read
         << " audio (2352 bytes)\n";
    out_ << "CD-ROM extensions: " << (m->config().extensions ? "loaded" : "not loaded") << "\n";
    out_ << "ASPI manager:      " << (m->config().aspi_manager ? "loaded" : "not loaded") << "\n";
    bool foreign = false;
    for (const cdrom::DriveState& drive : m->cdrom().state().drives) foreign |= drive.driver == cdrom::DriverKind::kForeign;
    if (foreign) {
      const cdrom::ForeignDriverState& f = m->cdrom().foreign_driver();
      out_ << "Foreign driver:    " << (f.loaded ? "loaded" : "not loaded") << ", version text \""
         << values::Printable(f.version) << "\"\n";
    }
    return kDone;
  }

  int Mscdex(const std::vector<std::string>& words) {
    bool on = OnOff(words, "mscdex");
    Open()->SetExtensionsLoaded(on);
    out_ << "The CD-ROM extensions are " << (on ? "loaded" : "left out") << " for the programs started from now on.\n";
    return kDone;
  }

  int Aspi(const std::vector<std::string>& words) {
    bool on = OnOff(words, "aspi");
    Open()->SetAspiManagerLoaded(on);
    out_ << "The ASPI manager is " << (on ? "loaded" : "left out") << " for the programs started from now on.\n";
    return kDone;
  }

  int Repair(const std::vector<std::string>& words) {
    Expect(words, 0, "repair");
    std::vector<std::string> changes = Machine::RepairConfig(folder_);
    fs::path config = MachinePaths(folder_).config;
    if (changes.empty()) {
      out_ << config.string() << " needs no repair.\n";
      return kDone;
    }
    out_ << "Commented out in " << config.string() << " (the defaults apply now):\n";
    for (const std::string& change : changes) out_ << "  " << values::Printable(change) << "\n";
    return kDone;
  }

  static bool OnOff(const std::vector<std::string>& words, const std::string& command) {
    if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) {
      throw UsageError("usage: vandpc " + command + " on|off");
    }
    return words[0] == "on";
  }

  std::ostream& out_;
  fs::path folder_;
};

}  // namespace

int RunFrontPanel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return FrontPanel(out).Run(args);
  } catch (const UsageError& e) {
    err << "vandpc: " << values::Printable(e.what()) << "\n(vandpc --help lists the commands)\n";
    return kUsage;
  } catch (const MachineError& e) {
    err << "vandpc: " << values::Printable(e.what()) << "\n";
    return kFailed;
  } catch (const std::exception& e) {
    // A host failure no check above foresaw (a file system error, memory): still one message.
    err << "vandpc: " << values::Printable(e.what()) << "\n";
    return kFailed;
  }
}

}  // namespace machine
