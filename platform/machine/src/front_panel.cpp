#include "machine/front_panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "cdrom/analog_output.h"
#include "host_sound.h"
#include "hostfiles/ascii_case.h"
#include "machine/default_machine.h"
#include "machine/layout.h"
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
    "  insert X: IMAGE [--force]\n"
    "                          put a disc image (.iso, or .cue with the .bin its FILE line\n"
    "                          names) into drive X: and close the door (refused while a\n"
    "                          program has locked the door, unless forced)\n"
    "  remove X: [--force]     take the disc out of drive X: (refused while locked, unless forced)\n"
    "  eject X: [--force]      open the door of drive X: (refused while a program has locked\n"
    "                          the door, unless forced)\n"
    "  close X:                close the door of drive X:\n"
    "  spinup X: MS            let drive X: take MS milliseconds (0 to 60000; 1000 at first)\n"
    "                          to spin a disc up after it comes in; it is not ready meanwhile\n"
    "  driver                  show the maker's driver: loaded, version text, acceleration,\n"
    "                          the buffers it holds and its sector counters\n"
    "  driver --unload         unload the maker's driver\n"
    "  driver --load           load the maker's driver\n"
    "  driver --version TEXT   set the driver's version text\n"
    "  mscdex on|off           load or leave out the CD-ROM extensions (for the programs\n"
    "                          started from then on)\n"
    "  aspi on|off             load or leave out the ASPI manager for DOS (for the programs\n"
    "                          started from then on)\n"
    "  aspi fault X: refuse-every N\n"
    "                          every Nth read of a full chunk (16 sectors) from drive X:,\n"
    "                          re-reads not counted, is refused (sense key 5, code BFh)\n"
    "  aspi fault X: shift F   a re-read after a refusal lands F frames (-3527 to 3527)\n"
    "                          from where asked\n"
    "  aspi fault X: refuse-rereads K\n"
    "                          the first K re-reads after each refusal are refused too\n"
    "  aspi fault X: error-at LBA\n"
    "                          a read that includes sector LBA fails (not a refusal)\n"
    "  aspi fault X: lose-disc-at LBA\n"
    "                          the disc is gone from the read that includes sector LBA on\n"
    "  aspi fault X: clear     no faults on drive X:\n"
    "  aspi fault X:           show the faults in force on drive X:\n"
    "  listen X: [FILE.WAV] [SECONDS]\n"
    "                          the audio output of drive X: for SECONDS (default 30): recorded\n"
    "                          to FILE.WAV (16-bit stereo, 44100 Hz), else played on the host's\n"
    "                          sound output when it has one; Ctrl-C or a kill stops it, and a\n"
    "                          recording keeps what it has heard\n"
    "  log [-f]                show the machine's log: the programs it was asked to start, Windows\n"
    "                          restarts, file names VANDCAP refused, and why a program's start-up\n"
    "                          check failed, each line with its time, program and process id;\n"
    "                          -f keeps showing what is added until Ctrl-C\n"
    "  env                     show what DOS programs find at start: DOS version, Windows,\n"
    "                          OS/2, DesqView, LOADHIGH\n"
    "  env windows on|off      run DOS under Windows (a multitasking host) or not\n"
    "  env desqview on|off     run DOS under DesqView or not\n"
    "  env os2 on|off          make DOS an OS/2 DOS session (version 20.30) or DOS 6.22\n"
    "  env version X.YY        set the DOS version that programs are told\n"
    "  env loadhigh on|off     start DOS programs with LOADHIGH (into upper memory) or not\n"
    "  repair                  make a machine.ini that the programs refuse readable again: the\n"
    "                          lines and values at fault become comments, their defaults apply\n"
    "\n"
    "Options:\n"
    "  --machine DIR           the machine folder (default: $VANDREL_MACHINE, else\n"
    "                          $XDG_DATA_HOME/vandrel/machine, else ~/.local/share/vandrel/machine)\n"
    "  --help                  show this text\n"
    "  --version               show the suite's version\n"
    "\n"
    "insert, remove and the driver, mscdex, aspi on|off and env settings are also written to\n"
    "DIR/machine.ini; its comments and other lines are kept. ASPI faults (values as decimal\n"
    "numbers) add up, each command setting or replacing its own kind; they stay in the machine's\n"
    "state until cleared, and the ASPI manager counts reads from each program's start.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<char> DriveLetter(const std::string& text) {
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return hostfiles::ascii::Upper(text[0]);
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

// A WAV file of 16-bit stereo PCM at 44100 Hz being recorded. Its header is brought up to date
// after every block, so whenever the recording ends (even killed) the header matches the data.
class WavRecording {
 public:
  explicit WavRecording(const fs::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail();
    WriteHeader();
  }
  ~WavRecording() {
    if (fd_ >= 0) ::close(fd_);
  }
  WavRecording(const WavRecording&) = delete;
  WavRecording& operator=(const WavRecording&) = delete;

  void Append(const std::vector<int16_t>& samples) {
    const std::size_t bytes = samples.size() * sizeof(int16_t);
    try {
      WriteAt(kHeaderSize + data_bytes_, samples.data(), bytes);
    } catch (const MachineError&) {
      // A block that did not fit whole (a full disk) is cut off again, so that the file still
      // ends where its header says.
      [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(kHeaderSize + data_bytes_));
      throw;
    }
    data_bytes_ += bytes;
    WriteHeader();
  }
  void Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail();
  }

 private:
  static constexpr std::size_t kHeaderSize = 44;

  [[noreturn]] void Fail() const {
    throw MachineError("cannot write \"" + file_.string() + "\": " + std::strerror(errno));
  }
  void WriteAt(std::size_t offset, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, at, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        Fail();
      }
      at += n;
      offset += static_cast<std::size_t>(n);
      size -= static_cast<std::size_t>(n);
    }
  }
  // The RIFF WAVE header for the samples written so far (at most 80 minutes: far below 4 GB).
  void WriteHeader() {
    std::array<uint8_t, kHeaderSize> h{};
    auto put = [&](std::size_t at, uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) h[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    auto tag = [&](std::size_t at, const char* four) { std::memcpy(h.data() + at, four, 4); };
    const auto data = static_cast<uint32_t>(data_bytes_);
    tag(0, "RIFF");
    put(4, 36 + data, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 2, 2);  // stereo
    put(24, cdrom::kOutputRate, 4);
    put(28, cdrom::kOutputRate * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    tag(36, "data");
    put(40, data, 4);
    WriteAt(0, h.data(), h.size());
  }

  fs::path file_;
  int fd_ = -1;
  std::size_t data_bytes_ = 0;
};

// While it lives, SIGINT and SIGTERM only ask for the listening to stop; the former handlers
// come back afterwards.
class StopOnSignals {
 public:
  StopOnSignals() {
    asked_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { asked_ = 1; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopOnSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  bool asked() const { return asked_ != 0; }

 private:
  static inline volatile std::sig_atomic_t asked_ = 0;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

class FrontPanel {
 public:
  FrontPanel(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Run(std::vector<std::string> args) {
    std::optional<fs::path> folder;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        out_ << kHelp;
        return kDone;
      }
      if (args[i] == "--version" && words.empty()) {  // after a command it is that command's option
        out_ << "vandpc " << VANDREL_VERSION << "\n";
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
    if (command == "spinup") return Spinup(words);
    if (command == "driver") return Driver(words);
    if (command == "mscdex") return Mscdex(words);
    if (command == "aspi") return Aspi(words);
    if (command == "log") return Log(words);
    if (command == "listen") return Listen(words);
    if (command == "env") return Env(words);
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
    std::vector<std::vector<std::string>> rows = {
        {"Drive", "SCSI", "Driver", "Model", "Rev", "Door", "Lock", "Image", "Disc"}};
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
      rows.push_back({std::string(1, d.letter) + ":", std::to_string(d.scsi_id),
                      d.driver == cdrom::DriverKind::kMaker ? "maker" : "foreign", values::Printable(d.model),
                      values::Printable(d.revision), d.door_open ? "open" : "closed",
                      d.door_locked ? "locked" : "unlocked", d.disc_id.empty() ? "-" : values::Printable(d.disc_id),
                      disc});
    }
    // Each column as wide as its widest cell, two blanks between columns, the last one unpadded.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
      }
      out_ << line << "\n";
    }
    for (const std::string& note : notes) out_ << note << "\n";
    return kDone;
  }

  // Takes --force out of the words; true when it was there.
  static bool TakeForce(std::vector<std::string>& words) {
    bool force = false;
    std::erase_if(words, [&](const std::string& w) { return w == "--force" ? (force = true) : false; });
    return force;
  }

  int Insert(std::vector<std::string> words) {
    const bool force = TakeForce(words);
    Expect(words, 2, "insert X: IMAGE [--force]");
    char letter = Letter(words[0]);
    if (words[1].empty()) throw UsageError("the image file name is empty (usage: vandpc insert X: IMAGE)");
    std::unique_ptr<Machine> m = Open();
    m->InsertDisc(letter, words[1], force);
    out_ << letter << ": now holds " << DiscText(*m->cdrom().drive(letter).disc) << " ("
         << values::Printable(m->cdrom().drive(letter).disc_id) << ")\n";
    return kDone;
  }

  int Remove(std::vector<std::string> words) {
    const bool force = TakeForce(words);
    Expect(words, 1, "remove X: [--force]");
    char letter = Letter(words[0]);
    Open()->RemoveDisc(letter, force);
    out_ << letter << ": holds no disc now\n";
    return kDone;
  }

  int Eject(std::vector<std::string> words) {
    const bool force = TakeForce(words);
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

  int Spinup(const std::vector<std::string>& words) {
    Expect(words, 2, "spinup X: MS");
    char letter = Letter(words[0]);
    const std::string& text = words[1];
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw UsageError("\"" + text + "\" is no number of milliseconds");
    }
    uint32_t ms = static_cast<uint32_t>(std::stoul(text));
    Open()->SetSpinup(letter, ms);
    out_ << letter << ": spin-up " << ms << " ms\n";
    return kDone;
  }

  int Driver(const std::vector<std::string>& words) {
    bool show = words.empty();
    bool load = words.size() == 1 && words[0] == "--load";
    bool unload = words.size() == 1 && words[0] == "--unload";
    bool version = words.size() == 2 && words[0] == "--version";
    if (!show && !load && !unload && !version) throw UsageError("usage: vandpc driver [--unload | --load | --version TEXT]");
    if (version) {
      const std::string& text = words[1];
      const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
      std::string why;
      if (text.size() > kMaxDriverVersionLength) {
        why = "it has more than " + std::to_string(kMaxDriverVersionLength) + " characters";
      } else if (text.find_first_of("\r\n") != std::string::npos) {
        why = "it holds a line break";
      } else if (!text.empty() && (blank(text.front()) || blank(text.back()))) {
        why = "it begins or ends with a blank";
      }
      if (!why.empty()) throw UsageError("\"" + text + "\" cannot be the driver's version text: " + why);
    }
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
    // The buffer and XMS values mean something only while acceleration runs; the driver keeps
    // stale ones after a stop.
    if (d.acceleration_active) {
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
    if (!words.empty() && words[0] == "fault") return AspiFault({words.begin() + 1, words.end()});
    bool on = OnOff(words, "aspi");
    Open()->SetAspiManagerLoaded(on);
    out_ << "The ASPI manager is " << (on ? "loaded" : "left out") << " for the programs started from now on.\n";
    return kDone;
  }

  // vandpc aspi fault X: [KIND [VALUE]]
  int AspiFault(const std::vector<std::string>& words) {
    constexpr char kFaultUsage[] =
        "usage: vandpc aspi fault X: [refuse-every N | shift F | refuse-rereads K | error-at LBA | lose-disc-at LBA | "
        "clear]";
    if (words.empty() || words.size() > 3) throw UsageError(kFaultUsage);
    const char letter = Letter(words[0]);
    std::function<void(cdrom::CddaFaults&)> change;
    if (words.size() == 2) {
      if (words[1] != "clear") throw UsageError(kFaultUsage);
      change = [](cdrom::CddaFaults& f) { f = {}; };
    } else if (words.size() == 3) {
      const std::string& kind = words[1];
      const std::string& value = words[2];
      if (kind == "refuse-every") {
        const auto n = static_cast<uint32_t>(Decimal(kind, value, 1, UINT32_MAX));
        change = [n](cdrom::CddaFaults& f) { f.refuse_every = n; };
      } else if (kind == "shift") {
        const auto frames =
            static_cast<int32_t>(Decimal(kind, value, -cdrom::kMaxCddaShiftFrames, cdrom::kMaxCddaShiftFrames));
        change = [frames](cdrom::CddaFaults& f) { f.shift_frames = frames; };
      } else if (kind == "refuse-rereads") {
        const auto k = static_cast<uint32_t>(Decimal(kind, value, 0, UINT32_MAX));
        change = [k](cdrom::CddaFaults& f) { f.refuse_rereads = k; };
      } else if (kind == "error-at") {
        const auto lba = static_cast<uint32_t>(Decimal(kind, value, 0, UINT32_MAX));
        change = [lba](cdrom::CddaFaults& f) { f.error_at = lba; };
      } else if (kind == "lose-disc-at") {
        const auto lba = static_cast<uint32_t>(Decimal(kind, value, 0, UINT32_MAX));
        change = [lba](cdrom::CddaFaults& f) { f.lose_disc_at = lba; };
      } else {
        throw UsageError(kFaultUsage);
      }
    }
    cdrom::CddaFaults now;
    auto faults_of = [letter](cdrom::CdromSystem& cd) -> cdrom::CddaFaults& {
      cdrom::DriveState* drive = cd.FindDrive(letter);
      if (drive == nullptr) throw MachineError(std::string("the machine has no CD-ROM drive ") + letter + ":");
      return drive->cdda_faults;
    };
    std::unique_ptr<Machine> m = Open();
    if (words.size() == 1) {  // only looks: needs no lock
      m->Refresh();
      now = faults_of(m->cdrom());
    } else {
      m->Modify([&](cdrom::CdromSystem& cd) {
        change(faults_of(cd));
        now = faults_of(cd);
      });
    }
    const std::string x = std::string(1, letter) + ": ";
    if (!now.any()) out_ << x << "no faults\n";
    if (now.refuse_every != 0) out_ << x << "refuse-every " << now.refuse_every << "\n";
    if (now.shift_frames != 0) out_ << x << "shift " << now.shift_frames << "\n";
    if (now.refuse_rereads != 0) out_ << x << "refuse-rereads " << now.refuse_rereads << "\n";
    if (now.error_at) out_ << x << "error-at " << *now.error_at << "\n";
    if (now.lose_disc_at) out_ << x << "lose-disc-at " << *now.lose_disc_at << "\n";
    return kDone;
  }

  // A decimal number from `min` to `max` (a sign only where `min` is negative).
  static int64_t Decimal(const std::string& kind, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text[0] == '+' || error != std::errc{} || at != end || value < min || value > max) {
      throw UsageError(kind + " takes a decimal number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", not \"" + text + "\"");
    }
    return value;
  }

  // The log as it stands; with -f also what is added later, read every 200 ms (a log that was
  // cut or replaced meanwhile is shown again from its start).
  int Log(const std::vector<std::string>& words) {
    const bool follow = words.size() == 1 && (words[0] == "-f" || words[0] == "--follow");
    if (!words.empty() && !follow) throw UsageError("usage: vandpc log [-f]");
    const fs::path log = MachinePaths(folder_).log;
    if (!fs::is_directory(folder_))
      throw MachineError("there is no machine in " + folder_.string() + " (vandpc init makes one)");
    std::uintmax_t shown = 0;
    std::error_code ec;
    if (fs::is_symlink(log, ec)) {
      throw MachineError("\"" + log.string() +
                         "\" is a link; the machine's log is not read through it (put a plain file in its place)");
    }
    // A FIFO would keep the reader waiting for a writer that may never come.
    if (const fs::file_status status = fs::symlink_status(log, ec);
        fs::exists(status) && !fs::is_regular_file(status)) {
      throw MachineError("\"" + log.string() + "\" is not a plain file; the machine's log is not read from it");
    }
    if (!fs::exists(log, ec)) out_ << "(the machine has recorded nothing yet)\n" << std::flush;
    for (;;) {
      // Only ever a plain file is read (also when another thing takes the log's place meanwhile).
      std::uintmax_t size = fs::is_regular_file(fs::symlink_status(log, ec)) ? fs::file_size(log, ec) : 0;
      if (ec) size = 0;
      if (size < shown) shown = 0;
      if (size > shown) {
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(shown));
        std::string added(static_cast<std::size_t>(size - shown), '\0');
        in.read(added.data(), static_cast<std::streamsize>(added.size()));
        added.resize(static_cast<std::size_t>(in.gcount()));
        out_ << added << std::flush;
        shown += added.size();
      }
      if (!follow) return kDone;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // What drive X: puts out on its audio socket while the time passes, as the drive plays with
  // its volume and output channels at each moment. Read every 100 ms.
  int Listen(const std::vector<std::string>& words) {
    constexpr const char* kListenUsage = "listen X: [FILE.WAV] [SECONDS]";
    constexpr int kMaxSeconds = 80 * 60;  // a whole disc
    if (words.empty() || words.size() > 3) throw UsageError(std::string("usage: vandpc ") + kListenUsage);
    const char letter = Letter(words[0]);
    std::optional<fs::path> file;
    int seconds = 30;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const bool number = words[i].find_first_not_of("0123456789") == std::string::npos;
      if (number && i == words.size() - 1) {
        seconds = words[i].size() > 5 ? kMaxSeconds + 1 : std::stoi(words[i]);
        if (seconds < 1 || seconds > kMaxSeconds)
          throw UsageError("SECONDS lies between 1 and " + std::to_string(kMaxSeconds));
      } else if (i == 1 && !number) {
        file = words[i];
      } else {
        throw UsageError(std::string("usage: vandpc ") + kListenUsage);
      }
    }
    std::unique_ptr<Machine> m = Open();
    bool known = false;
    m->Modify([&](cdrom::CdromSystem& cd) {
      for (const cdrom::DriveState& d : cd.state().drives) known |= d.letter == letter;
    });
    if (!known) throw MachineError(std::string("the machine has no CD-ROM drive ") + letter + ":");

    std::unique_ptr<HostSound> sound;
    std::optional<WavRecording> wav;
    if (file) {
      wav.emplace(*file);
    } else {
      std::string why;
      sound = HostSound::Open(&why);
      if (!sound) {
        throw MachineError("nothing to hear: " + why + "; record to a file with vandpc listen " + letter +
                           ": FILE.WAV");
      }
      out_ << "Playing the audio output of " << letter << ": for " << seconds << " s on the host's sound output.\n"
           << std::flush;
    }

    // Ctrl-C or a kill ends the listening at the next block; a recording keeps what it has.
    StopOnSignals stop;
    const std::size_t total =
        std::size_t{static_cast<unsigned>(seconds)} * cdrom::kSectorsPerSecond * cdrom::kSamplesPerSector;
    std::size_t done = 0;
    cdrom::AnalogListener listener(letter);
    std::vector<int16_t> block;
    while (done < total && !stop.asked()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stop.asked()) break;
      block.clear();
      m->Modify([&](cdrom::CdromSystem& cd) { listener.Take(cd, block); });
      block.resize(std::min(block.size(), total - done));
      done += block.size();
      if (wav) {
        wav->Append(block);
      } else if (!sound->Play(block)) {
        throw MachineError("the host's sound output failed; stopped");
      }
    }
    const double heard = static_cast<double>(done) / (2.0 * cdrom::kOutputRate);
    if (wav) {
      wav->Close();
      out_ << "Recorded " << std::fixed << std::setprecision(1) << heard << " s of the audio output of " << letter
           << ": to " << file->string() << (stop.asked() ? " (stopped)" : "") << "\n";
    } else if (stop.asked()) {
      out_ << "Stopped after " << std::fixed << std::setprecision(1) << heard << " s.\n";
    }
    return kDone;
  }

  // What the DOS programs started from now on find at start, and its settings.
  int Env(const std::vector<std::string>& words) {
    constexpr char kEnvUsage[] = "usage: vandpc env [windows|desqview|os2|loadhigh on|off | version X.YY]";
    if (words.size() == 2 && words[0] == "version" && !IsDosVersion(words[1])) {
      throw UsageError("\"" + words[1] +
                       "\" is no DOS version: write it as X.YY, from 2.00, such as 6.22 (20.30 for OS/2)");
    }
    std::unique_ptr<Machine> m = Open();
    if (words.empty()) {
      const DosEnvironment& dos = m->config().dos;
      out_ << "DOS version:       " << DosVersionText(dos) << (dos.os2() ? " (an OS/2 DOS session)" : "") << "\n";
      out_ << "Under Windows:     " << (dos.windows ? "yes" : "no") << "\n";
      out_ << "Under DesqView:    " << (dos.desqview ? "yes" : "no") << "\n";
      out_ << "LOADHIGH:          " << (dos.loadhigh ? "yes, programs start in upper memory" : "no") << "\n";
      return kDone;
    }
    if (words.size() != 2) throw UsageError(kEnvUsage);
    const std::string& what = words[0];
    if (what == "version") {
      m->SetDosSetting("version", words[1]);
      out_ << "DOS programs are told DOS version " << DosVersionText(m->config().dos) << " from now on.\n";
      return kDone;
    }
    if (words[1] != "on" && words[1] != "off") throw UsageError(kEnvUsage);
    const bool on = words[1] == "on";
    if (what == "os2") {
      m->SetDosSetting("version", on ? "20.30" : "6.22");
    } else if (what == "windows" || what == "desqview" || what == "loadhigh") {
      m->SetDosSetting(what, values::Flag(on));
    } else {
      throw UsageError(kEnvUsage);
    }
    out_ << "DOS programs started from now on find " << what << " " << (on ? "on" : "off") << ".\n";
    return kDone;
  }

  int Repair(const std::vector<std::string>& words) {
    Expect(words, 0, "repair");
    std::vector<std::string> changes = Machine::RepairConfig(folder_);
    fs::path config = MachinePaths(folder_).config;
    if (changes.empty()) {
      out_ << config.string() << " needs no repair.\n";
    } else {
      out_ << "Commented out in " << config.string() << " (the defaults apply now):\n";
      for (const std::string& change : changes) out_ << "  " << values::Printable(change) << "\n";
    }
    std::string error;
    std::optional<std::string> text = ReadConfigText(config);
    std::optional<IniDocument> ini = text ? IniDocument::Parse(*text, &error) : std::nullopt;
    if (!ini) return kDone;
    const Config now = ParseConfig(*ini, config);
    // What a drive whose lines were commented out is now, so that a default that clashes shows.
    bool heading = false;
    for (const DriveConfig& d : now.drives) {
      const std::string section = "[" + DriveSection(d.letter) + "]";
      const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
        return hostfiles::ascii::EqualNoCase(std::string_view(change).substr(0, section.size()), section);
      });
      if (!changed) continue;
      if (!heading) out_ << "The drives changed:\n";
      heading = true;
      out_ << "  " << d.letter << ": SCSI ID " << unsigned{d.scsi_id} << " on host adapter " << unsigned{d.host_adapter}
           << ", " << (d.driver == cdrom::DriverKind::kMaker ? "maker's" : "foreign") << " driver, "
           << values::Printable(d.model) << " " << values::Printable(d.revision) << ", " << d.cache_kb << " KB cache, "
           << (d.image.empty() ? std::string("no disc") : "image " + values::Printable(d.image)) << "\n";
    }
    for (std::size_t a = 0; a < now.drives.size(); ++a) {
      for (std::size_t b = a + 1; b < now.drives.size(); ++b) {
        const DriveConfig& x = now.drives[a];
        const DriveConfig& y = now.drives[b];
        if (x.scsi_id != y.scsi_id || x.host_adapter != y.host_adapter) continue;
        err_ << "vandpc: warning: " << x.letter << ": and " << y.letter << ": both have SCSI ID " << unsigned{x.scsi_id}
             << " on host adapter " << unsigned{x.host_adapter} << "; give one of them another scsi_id in "
             << config.string() << "\n";
      }
    }
    return kDone;
  }

  static std::optional<std::string> ReadConfigText(const fs::path& config) {
    std::ifstream in(config, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool OnOff(const std::vector<std::string>& words, const std::string& command) {
    if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) {
      throw UsageError("usage: vandpc " + command + " on|off");
    }
    return words[0] == "on";
  }

  std::ostream& out_;
  std::ostream& err_;
  fs::path folder_;
};

}  // namespace

int RunFrontPanel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return FrontPanel(out, err).Run(args);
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
