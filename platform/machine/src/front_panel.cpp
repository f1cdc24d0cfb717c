/*
 * Runs the vandpc command line that inspects and changes a simulated PC kept in a machine folder.
 * RunFrontPanel makes a FrontPanel, whose Run takes out --machine, --help and --version, picks the
 * command whose name matches the most leading words, and calls its handler with the words that
 * follow. One static Commands table serves both for finding commands and for building the help
 * text. Each handler opens the machine in folder_, acts on it and writes its result to out_.
 * Handlers report problems by throwing UsageError or MachineError, which RunFrontPanel turns into
 * one message and exit code 2 or 1. Listen pairs a WavRecording or the host's sound output with
 * StopOnSignals, and Log follows the log file by polling it.
 */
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
#include <string_view>
#include <thread>
#include <utility>

#include "cdrom/analog_output.h"
#include "fault_kinds.h"
#include "host_sound.h"
#include "hostfiles/ascii_case.h"
#include "machine/default_machine.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "values.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

// Exit codes of RunFrontPanel: success, a failure of the machine or the host, and a usage error,
// which also prints the pointer to --help.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// HelpText puts the generated command lines after this text, then "Options:" with kOptions, then
// kHelpEnd.
constexpr char kHelpStart[] =
    "vandpc - the front panel of the simulated PC that the Vandrel programs run on\n"
    "\n"
    "Usage: vandpc [--machine DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n";
constexpr char kHelpEnd[] =
    "\n"
    "insert, remove and the driver, mscdex, aspi on|off and env settings are also written to\n"
    "DIR/machine.ini; its comments and other lines are kept. ASPI faults (values as decimal\n"
    "numbers) add up, each command setting or replacing its own kind; they stay in the machine's\n"
    "state until cleared, and the ASPI manager counts reads from each program's start.\n";

// One form of a command or an option in the help, and what it does, one help line per line.
struct HelpLine {
  std::string form;
  std::string text;
};

// Run handles these options itself rather than through the Commands table; they are listed here
// only for the help.
const HelpLine kOptions[] = {
    {"--machine DIR",
     "the machine folder (default: $VANDREL_MACHINE, else\n"
     "$XDG_DATA_HOME/vandrel/machine, else ~/.local/share/vandrel/machine)"},
    {"--help", "show this text"},
    {"--version", "show the suite's version"},
};

// Adds "  FORM" to the help with its text from the 27th column on; the text of a form too wide
// for that starts on the next line.
void AddHelpLine(std::string& help, const HelpLine& line) {
  constexpr std::size_t kTextColumn = 26;
  const std::string indent(kTextColumn, ' ');
  help += "  " + line.form;
  // A form of up to 22 characters keeps at least two blanks before its text: "--help" (6
  // characters) gets 26 - 2 - 6 = 18 blanks. A form of 23 or more characters puts its text on the
  // next line instead.
  help += line.form.size() + 4 <= kTextColumn ? std::string(kTextColumn - 2 - line.form.size(), ' ') : "\n" + indent;
  // Every line break inside the text starts a new line indented to the text column, so text of
  // several lines stays aligned.
  for (char c : line.text) help += c == '\n' ? "\n" + indent : std::string(1, c);
  help += "\n";
}

// A type of its own, so that RunFrontPanel can tell a wrong command line (exit 2, with the --help
// hint) from a failure of the machine.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts exactly one ASCII letter followed by a colon. "d:" gives 'D', while "D", "DD:" and "D:\"
// give nullopt.
std::optional<char> DriveLetter(const std::string& text) {
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return hostfiles::ascii::Upper(text[0]);
  }
  return std::nullopt;
}

// The arguments of "aspi fault": every kind with its value, or clear.
std::string FaultArguments() {
  // Gives "X: [" followed by "name value | " for each fault kind, then "clear]", in the order of
  // kCddaFaultKinds.
  std::string arguments = "X: [";
  for (const detail::CddaFaultKind& kind : detail::kCddaFaultKinds) {
    arguments += std::string(kind.name) + " " + kind.value + " | ";
  }
  return arguments + "clear]";
}

// The lines of "aspi fault" in the help: one for every kind, clearing them, showing them.
std::vector<HelpLine> FaultHelp() {
  std::vector<HelpLine> lines;
  for (const detail::CddaFaultKind& kind : detail::kCddaFaultKinds) {
    lines.push_back({std::string("X: ") + kind.name + " " + kind.value, kind.help});
  }
  lines.push_back({"X: clear", "no faults on drive X:"});
  lines.push_back({"X:", "show the faults in force on drive X:"});
  return lines;
}

// Uppercase hex, zero-padded to `digits`, with a DOS-style h after it: Hex(0x9F, 4) gives "009Fh".
// Sixteen bytes hold even eight digits, the h and the terminator.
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
  // Every track being audio includes a disc with no tracks at all (0 == 0), which also takes this
  // branch.
  if (audio == tracks.size()) return "Audio CD, " + std::to_string(audio) + (audio == 1 ? " track" : " tracks");
  // No identifier means the disc has no ISO 9660 volume, while an empty one means a volume without
  // a label. The label goes through values::Printable before it is shown.
  text = label ? (label->empty() ? "data disc without volume label" : values::Printable(*label))
               : "data disc without ISO 9660 volume";
  // A mixed disc reads as, for example, "LABEL + 2 audio tracks".
  if (audio > 0) text += " + " + std::to_string(audio) + (audio == 1 ? " audio track" : " audio tracks");
  return text;
}

// A WAV file of 16-bit stereo PCM at 44100 Hz being recorded. Its header is brought up to date
// after every block, so whenever the recording ends (even killed) the header matches the data.
class WavRecording {
 public:
  // O_TRUNC replaces any existing file. The header for zero data is written at once, so even a
  // recording that gets no samples is a well-formed WAV. A failed open throws MachineError through
  // Fail.
  explicit WavRecording(const fs::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail();
    WriteHeader();
  }
  // Closes only when Close has not already done so, because Close sets fd_ to -1.
  ~WavRecording() {
    if (fd_ >= 0) ::close(fd_);
  }
  WavRecording(const WavRecording&) = delete;
  WavRecording& operator=(const WavRecording&) = delete;

  // The samples are interleaved stereo, two bytes each. They are written at 44 + data_bytes_ with
  // pwrite, which leaves the header at offset 0 free to be rewritten independently.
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
    // data_bytes_ grows only after the whole block is on disk, and only then does the header claim
    // it. For example, 4410 samples add 8820 bytes, and RIFF's size becomes 36 + 8820.
    data_bytes_ += bytes;
    WriteHeader();
  }
  void Close() {
    // fd_ becomes -1 before close, so the destructor never closes the descriptor again, even when
    // this close reports an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail();
  }

 private:
  // 12 bytes of the RIFF chunk header, 24 of the fmt chunk and 8 of the data chunk header.
  static constexpr std::size_t kHeaderSize = 44;

  // Reads errno when it throws, so it must follow the failing call directly.
  [[noreturn]] void Fail() const {
    throw MachineError("cannot write \"" + file_.string() + "\": " + std::strerror(errno));
  }
  // Keeps writing after partial writes and retries after EINTR. A write of zero bytes is reported
  // as ENOSPC, so the message still gives a reason.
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
    // All numbers are stored little-endian by `put`, one byte at a time.
    std::array<uint8_t, kHeaderSize> h{};
    auto put = [&](std::size_t at, uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) h[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    auto tag = [&](std::size_t at, const char* four) { std::memcpy(h.data() + at, four, 4); };
    // At 44100 Hz stereo, 80 minutes take 4800 × 176400 = 846,720,000 bytes, which fits in 32
    // bits.
    const auto data = static_cast<uint32_t>(data_bytes_);
    tag(0, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (24) and
    // the data header (8) make 36, plus the data.
    put(4, 36 + data, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    // 16 is the length of the fmt chunk body for plain PCM.
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 2, 2);  // stereo
    put(24, cdrom::kOutputRate, 4);
    // The byte rate is rate × 2 channels × 2 bytes, for example 44100 × 4 = 176400.
    put(28, cdrom::kOutputRate * 4, 4);
    // Block align is 4 bytes per stereo frame, at 16 bits per sample.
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
  // asked_ is shared by all instances, so it is reset here. The handler only sets a volatile
  // sig_atomic_t, which a signal handler may do. The captureless lambda converts to the plain
  // function pointer that sa_handler needs.
  StopOnSignals() {
    asked_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { asked_ = 1; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  // Puts back the handlers saved at construction, so after Listen returns, Ctrl-C and SIGTERM act
  // as they did before.
  ~StopOnSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  bool asked() const { return asked_ != 0; }

 private:
  // Static, because a signal handler cannot reach an object. Inline, so it needs no definition
  // outside the class.
  static inline volatile std::sig_atomic_t asked_ = 0;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The settings of "env": the word that names each, its value in the help and usage ("on|off",
// or for the DOS version typed in X.YY), what it does, its line of machine.ini, and what that
// line takes for on and off (a flag: yes and no).
struct EnvSetting {
  const char* word;
  const char* value;
  const char* help;
  // The Config member this setting changes, given as a function that returns that member's
  // address. SetSetting receives it.
  ConfigField field;
  // When null, a switch writes values::Flag(on). os2 writes these version texts into the version
  // field instead.
  const char* on = nullptr;
  const char* off = nullptr;
  // A setting is a switch exactly when its value text is "on|off". Any other setting takes a DOS
  // version as X.YY.
  bool is_switch() const { return std::string_view(value) == "on|off"; }
};

// This order sets the order of the help lines, of the groups in EnvArguments and of the display.
// os2 and version both point at version_major: "os2 on" writes 20.30 and "os2 off" writes 6.22.
const EnvSetting kEnvSettings[] = {
    {"windows", "on|off", "run DOS under Windows (a multitasking host) or not",
     [](const Config& c) -> const void* { return &c.dos.windows; }},
    {"desqview", "on|off", "run DOS under DesqView or not",
     [](const Config& c) -> const void* { return &c.dos.desqview; }},
    {"os2", "on|off", "make DOS an OS/2 DOS session (version 20.30) or DOS 6.22",
     [](const Config& c) -> const void* { return &c.dos.version_major; }, "20.30", "6.22"},
    {"version", "X.YY", "set the DOS version that programs are told",
     [](const Config& c) -> const void* { return &c.dos.version_major; }},
    {"loadhigh", "on|off", "start DOS programs with LOADHIGH (into upper memory) or not",
     [](const Config& c) -> const void* { return &c.dos.loadhigh; }},
};

// The word must match exactly, case included. An unknown word gives nullptr, which Env treats as a
// usage error.
const EnvSetting* FindEnvSetting(const std::string& word) {
  for (const EnvSetting& setting : kEnvSettings) {
    if (word == setting.word) return &setting;
  }
  return nullptr;
}

// The arguments of "env": the settings with the same value together, in the order of the first
// of each, as in "[windows|desqview on|off | version X.YY]".
std::string EnvArguments() {
  // With the table above, the four on|off settings group first and version second:
  // "[windows|desqview|os2|loadhigh on|off | version X.YY]".
  std::vector<std::pair<std::string, std::string>> groups;  // value, words
  for (const EnvSetting& setting : kEnvSettings) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == setting.value; });
    if (group == groups.end()) {
      groups.emplace_back(setting.value, setting.word);
    } else {
      group->second += std::string("|") + setting.word;
    }
  }
  std::string arguments;
  for (const auto& group : groups) arguments += (arguments.empty() ? "[" : " | ") + group.second + " " + group.first;
  return arguments + "]";
}

std::vector<HelpLine> EnvHelp() {
  // The empty form makes HelpText show the bare command name, "env", for the display of the
  // settings.
  std::vector<HelpLine> lines = {{"",
                                  "show what DOS programs find at start: DOS version, Windows,\n"
                                  "OS/2, DesqView, LOADHIGH"}};
  for (const EnvSetting& setting : kEnvSettings) {
    lines.push_back({std::string(setting.word) + " " + setting.value, setting.help});
  }
  return lines;
}

class FrontPanel;

// A command of vandpc: its name (a word, or two for a command of a command, as "aspi fault"),
// its arguments as its usage message gives them, its lines in the help, and what runs it with
// the words after its name.
struct Command {
  std::string name;
  std::string arguments;
  std::vector<HelpLine> help;
  // Handlers are member functions such as &FrontPanel::Init. std::function calls them with the
  // FrontPanel as the first argument.
  std::function<int(FrontPanel&, const std::vector<std::string>&)> run;
};

// A command with one line in the help, which shows its arguments.
Command Simple(std::string name, std::string arguments, std::string help,
               std::function<int(FrontPanel&, const std::vector<std::string>&)> run) {
  // The help line's form is the argument text itself, so the help and the usage message show the
  // same arguments.
  HelpLine line{arguments, std::move(help)};
  return {std::move(name), std::move(arguments), {std::move(line)}, std::move(run)};
}

// How many words the command's name takes from the front of `words`: all of the name's words,
// or 0 when they do not begin with it.
std::size_t NameWords(const std::string& name, const std::vector<std::string>& words) {
  // For the name "aspi fault", the words {"aspi","fault","D:"} give 2 and {"aspi","on"} give 0.
  // For "aspi", the words {"aspi","fault","D:"} give 1.
  std::istringstream parts(name);
  std::size_t n = 0;
  for (std::string part; parts >> part; ++n) {
    if (n >= words.size() || words[n] != part) return 0;
  }
  return n;
}

class FrontPanel {
 public:
  FrontPanel(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Run(std::vector<std::string> args) {
    std::optional<fs::path> folder;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // --help or -h anywhere, even after the command, prints the help and ends the run before
      // anything else is checked.
      if (args[i] == "--help" || args[i] == "-h") {
        out_ << HelpText();
        return kDone;
      }
      if (args[i] == "--version" && words.empty()) {  // after a command it is that command's option
        out_ << "vandpc " << VANDREL_VERSION << "\n";
        return kDone;
      }
      // --machine is taken out wherever it stands, so commands never see it. When it is given more
      // than once, the last one counts.
      if (args[i] == "--machine") {
        if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError("--machine needs a folder");
        folder = args[++i];
      } else if (args[i].rfind("--machine=", 0) == 0) {
        // Ten characters are exactly "--machine=", so nothing follows the equals sign.
        if (args[i].size() == 10) throw UsageError("--machine needs a folder");
        folder = args[i].substr(10);
      } else {
        words.push_back(args[i]);
      }
    }
    if (words.empty()) throw UsageError("no command given");
    // A folder given on the command line is made absolute against the current directory now.
    // Without one, MachineFolder gives the default described in kOptions.
    folder_ = folder ? fs::absolute(*folder) : MachineFolder();
    // The command whose name takes the most words ("aspi fault" before "aspi").
    std::size_t taken = 0;
    for (const Command& c : Commands()) {
      const std::size_t n = NameWords(c.name, words);
      // Only a strictly longer match replaces the command chosen so far. "aspi fault" (2 words)
      // therefore beats "aspi" (1 word) whatever the table's order.
      if (n > taken) {
        command_ = &c;
        taken = n;
      }
    }
    if (command_ == nullptr) throw UsageError("unknown command \"" + words.front() + "\"");
    // The handler gets only the words after the name: "insert D: disc.iso" passes {"D:",
    // "disc.iso"}.
    return command_->run(*this, {words.begin() + static_cast<std::ptrdiff_t>(taken), words.end()});
  }

 private:
  // A command that runs LoadSwitch.
  static Command LoadSwitch(std::string name, ConfigField field, std::string help, const char* subject) {
    return Simple(std::move(name), "on|off", std::move(help),
                  [field, subject](FrontPanel& panel, const std::vector<std::string>& words) {
                    // field and subject are captured by value, since the table outlives this call.
                    return panel.LoadSwitch(field, subject, words);
                  });
  }

  // The commands, in the order of the help.
  static const std::vector<Command>& Commands() {
    // Built once, on the first call. command_ points into this vector, which lives until the
    // program ends.
    static const std::vector<Command> commands = [] {
      std::vector<Command> c;
      c.push_back(Simple("init", "", "make the default machine (never overwrites one)", &FrontPanel::Init));
      c.push_back(Simple("drives", "", "list the CD-ROM drives and the discs in them", &FrontPanel::Drives));
      c.push_back(Simple("insert", "X: IMAGE [--force]",
                         "put a disc image (.iso, or .cue with the .bin its FILE line\n"
                         "names) into drive X: and close the door (refused while a\n"
                         "program has locked the door, unless forced)",
                         &FrontPanel::Insert));
      c.push_back(Simple("remove", "X: [--force]",
                         "take the disc out of drive X: (refused while locked, unless forced)", &FrontPanel::Remove));
      c.push_back(Simple("eject", "X: [--force]",
                         "open the door of drive X: (refused while a program has locked\n"
                         "the door, unless forced)",
                         &FrontPanel::Eject));
      c.push_back(Simple("close", "X:", "close the door of drive X:", &FrontPanel::Close));
      c.push_back(Simple("spinup", "X: MS",
                         "let drive X: take MS milliseconds (0 to 60000; 1000 at first)\n"
                         "to spin a disc up after it comes in; it is not ready meanwhile",
                         &FrontPanel::Spinup));
      c.push_back({"driver",
                   "[--unload | --load | --version TEXT]",
                   {{"",
                     "show the maker's driver: loaded, version text, acceleration,\n"
                     "the buffers it holds and its sector counters"},
                    {"--unload", "unload the maker's driver"},
                    {"--load", "load the maker's driver"},
                    {"--version TEXT", "set the driver's version text"}},
                   &FrontPanel::Driver});
      c.push_back(LoadSwitch(
          "mscdex", [](const Config& k) -> const void* { return &k.extensions; },
          "load or leave out the CD-ROM extensions (for the programs\n"
          "started from then on)",
          "The CD-ROM extensions are"));
      c.push_back(LoadSwitch(
          "aspi", [](const Config& k) -> const void* { return &k.aspi_manager; },
          "load or leave out the ASPI manager for DOS (for the programs\n"
          "started from then on)",
          "The ASPI manager is"));
      // The only command whose help lines are generated from the fault kinds.
      c.push_back({"aspi fault", FaultArguments(), FaultHelp(), &FrontPanel::AspiFault});
      c.push_back(Simple("listen", "X: [FILE.WAV] [SECONDS]",
                         "the audio output of drive X: for SECONDS (default 30): recorded\n"
                         "to FILE.WAV (16-bit stereo, 44100 Hz), else played on the host's\n"
                         "sound output when it has one; Ctrl-C or a kill stops it, and a\n"
                         "recording keeps what it has heard",
                         &FrontPanel::Listen));
      c.push_back(Simple("log", "[-f]",
                         "show the machine's log: the programs it was asked to start, Windows\n"
                         "restarts, file names VANDCAP refused, and why a program's start-up\n"
                         "check failed, each line with its time, program and process id;\n"
                         "-f keeps showing what is added until Ctrl-C",
                         &FrontPanel::Log));
      c.push_back({"env", EnvArguments(), EnvHelp(), &FrontPanel::Env});
      c.push_back(Simple("repair", "",
                         "make a machine.ini that the programs refuse readable again: the\n"
                         "lines and values at fault become comments, their defaults apply",
                         &FrontPanel::Repair));
      return c;
    }();
    return commands;
  }

  static std::string HelpText() {
    std::string help = kHelpStart;
    for (const Command& command : Commands()) {
      for (const HelpLine& line : command.help) {
        // Each help line gets the command's name before its form: "--unload" of driver becomes
        // "driver --unload".
        AddHelpLine(help, {command.name + (line.form.empty() ? "" : " ") + line.form, line.text});
      }
    }
    help += "\nOptions:\n";
    for (const HelpLine& option : kOptions) AddHelpLine(help, option);
    return help + kHelpEnd;
  }

  // Each handler opens its own Machine for the run.
  std::unique_ptr<Machine> Open() { return Machine::Open(folder_, Machine::Options{}); }

  // The usage message of the command running.
  UsageError Usage() const {
    // Depends on command_, which Run sets before any handler runs.
    return UsageError("usage: vandpc " + command_->name + (command_->arguments.empty() ? "" : " ") +
                      command_->arguments);
  }
  void Expect(const std::vector<std::string>& words, std::size_t count) const {
    // The word count must match exactly. Extra words are a usage error, not ignored.
    if (words.size() != count) throw Usage();
  }
  static char Letter(const std::string& word) {
    std::optional<char> letter = DriveLetter(word);
    if (!letter) throw UsageError("\"" + word + "\" is no drive letter (write it as D:)");
    return *letter;
  }

  int Init(const std::vector<std::string>& words) {
    Expect(words, 0);
    CreateDefaultMachine(folder_);
    out_ << "Made the default machine in " << folder_.string() << "\n\n";
    // Lists the new machine's drives straight away, through the same code path as "vandpc drives".
    return Drives({});
  }

  int Drives(const std::vector<std::string>& words) {
    Expect(words, 0);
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
      // The problem matters only when no disc is loaded. Its text goes to a note below the table,
      // so the Disc cell stays short.
      std::optional<std::string> problem = m->DiscProblem(d.letter);
      if (d.disc) {
        disc = DiscText(*d.disc);
      } else if (problem) {
        disc = "no disc (the image cannot be read)";
        notes.push_back(std::string(1, d.letter) + ": " + *problem);
      }
      // Text that comes from the machine state passes through values::Printable before it reaches
      // the terminal.
      rows.push_back({std::string(1, d.letter) + ":", std::to_string(d.scsi_id),
                      d.driver == cdrom::DriverKind::kMaker ? "maker" : "foreign", values::Printable(d.model),
                      values::Printable(d.revision), d.door_open ? "open" : "closed",
                      d.door_locked ? "locked" : "unlocked", d.disc_id.empty() ? "-" : values::Printable(d.disc_id),
                      disc});
    }
    // Each column as wide as its widest cell, two blanks between columns, the last one unpadded.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    // For example, the Drive column is 5 wide because of its header, so the cell "D:" is followed
    // by 5 - 2 + 2 = 5 blanks.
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
    // Takes out every "--force", wherever it stands, so "insert --force D: x.iso" works too. The
    // lambda sets force as a side effect and returns true only for those words.
    std::erase_if(words, [&](const std::string& w) { return w == "--force" ? (force = true) : false; });
    return force;
  }

  int Insert(std::vector<std::string> words) {
    const bool force = TakeForce(words);
    Expect(words, 2);
    char letter = Letter(words[0]);
    // Checked before the machine is opened, so a bad name changes nothing.
    if (words[1].empty()) throw UsageError("the image file name is empty (usage: vandpc insert X: IMAGE)");
    std::unique_ptr<Machine> m = Open();
    m->InsertDisc(letter, words[1], force);
    // Reports the disc and its id as the drive holds them after InsertDisc has run.
    out_ << letter << ": now holds " << DiscText(*m->cdrom().drive(letter).disc) << " ("
         << values::Printable(m->cdrom().drive(letter).disc_id) << ")\n";
    return kDone;
  }

  int Remove(std::vector<std::string> words) {
    const bool force = TakeForce(words);
    Expect(words, 1);
    char letter = Letter(words[0]);
    Open()->RemoveDisc(letter, force);
    out_ << letter << ": holds no disc now\n";
    return kDone;
  }

  int Eject(std::vector<std::string> words) {
    const bool force = TakeForce(words);
    Expect(words, 1);
    char letter = Letter(words[0]);
    Open()->Eject(letter, force);
    out_ << letter << ": door open\n";
    return kDone;
  }

  int Close(const std::vector<std::string>& words) {
    Expect(words, 1);
    char letter = Letter(words[0]);
    Open()->CloseDoor(letter);
    out_ << letter << ": door closed\n";
    return kDone;
  }

  int Spinup(const std::vector<std::string>& words) {
    Expect(words, 2);
    char letter = Letter(words[0]);
    const std::string& text = words[1];
    // No more than 9 digits keeps std::stoul within uint32_t: 999,999,999 is below 4,294,967,295.
    // A sign, blanks or an empty text are refused.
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
    // Exactly one of these four forms must match. Anything else, such as "--load --unload", throws
    // the usage message.
    bool show = words.empty();
    bool load = words.size() == 1 && words[0] == "--load";
    bool unload = words.size() == 1 && words[0] == "--unload";
    bool version = words.size() == 2 && words[0] == "--version";
    if (!show && !load && !unload && !version) throw Usage();
    if (version) {
      const std::string& text = words[1];
      const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
      std::string why;
      // All version checks run before the machine is opened, so a refused text changes nothing. An
      // empty text passes all three checks.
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
    // Loading, unloading and setting the version each return here; only the bare "driver" reaches
    // the display below.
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
      out_ << "  buffer:          segment " << Hex(d.accel_buffer_segment, 4) << ", " << d.accel_buffer_size
           << " bytes\n";
      char entry[16];
      // xms_entry holds a segment in its upper 16 bits and an offset in its lower 16 bits:
      // 0x12345678 prints as 1234:5678.
      std::snprintf(entry, sizeof entry, "%04X:%04X", d.xms_entry >> 16, d.xms_entry & 0xFFFF);
      out_ << "  XMS block:       handle " << Hex(d.xms_handle, 4) << ", " << d.xms_kb << " KB, XMS entry " << entry
           << "\n";
    }
    out_ << "Monaural audio:    " << (d.monaural ? "on" : "off") << "\n";
    // A data sector carries 2048 bytes, while a raw audio sector carries 2352.
    out_ << "Sectors read:      " << d.data_sectors_read << " data (2048 bytes), " << d.audio_sectors_read
         << " audio (2352 bytes)\n";
    out_ << "CD-ROM extensions: " << (m->config().extensions ? "loaded" : "not loaded") << "\n";
    out_ << "ASPI manager:      " << (m->config().aspi_manager ? "loaded" : "not loaded") << "\n";
    bool foreign = false;
    // The foreign driver's line is shown only when some drive uses that driver.
    for (const cdrom::DriveState& drive : m->cdrom().state().drives)
      foreign |= drive.driver == cdrom::DriverKind::kForeign;
    if (foreign) {
      const cdrom::ForeignDriverState& f = m->cdrom().foreign_driver();
      out_ << "Foreign driver:    " << (f.loaded ? "loaded" : "not loaded") << ", version text \""
           << values::Printable(f.version) << "\"\n";
    }
    return kDone;
  }

  // Loads or leaves out a part of the PC, a yes/no line of machine.ini; `subject` names it in
  // what is said ("The ASPI manager is").
  int LoadSwitch(ConfigField field, const char* subject, const std::vector<std::string>& words) {
    // The word is checked before the machine is opened, so "aspi maybe" changes nothing.
    bool on = OnOff(words);
    Open()->SetSetting(field, values::Flag(on));
    out_ << subject << " " << (on ? "loaded" : "left out") << " for the programs started from now on.\n";
    return kDone;
  }

  // vandpc aspi fault X: [KIND [VALUE]]
  int AspiFault(const std::vector<std::string>& words) {
    // Accepts "X:" (show), "X: clear" and "X: KIND VALUE". Anything else throws the usage message.
    if (words.empty() || words.size() > 3) throw Usage();
    const char letter = Letter(words[0]);
    std::function<void(cdrom::CddaFaults&)> change;
    if (words.size() == 2) {
      if (words[1] != "clear") throw Usage();
      change = [](cdrom::CddaFaults& f) { f = {}; };
    } else if (words.size() == 3) {
      const detail::CddaFaultKind* kind = detail::FindCddaFaultKind(words[1]);
      if (kind == nullptr) throw Usage();
      // The range comes from the kind's own min and max. A bad value throws before the machine is
      // opened.
      const int64_t value = Decimal(kind->name, words[2], kind->min, kind->max);
      change = [kind, value](cdrom::CddaFaults& f) { detail::SetCddaFault(f, *kind, value); };
    }
    // For a change, the faults are read back inside the same Modify call, so the list printed is
    // the one that was stored.
    cdrom::CddaFaults now;
    // Throws MachineError when the letter names no drive, for the display path and the change path
    // alike.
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
    // Prints "no faults" when none is in force. Otherwise it prints one line per kind that has a
    // value, such as "D: name value".
    if (!now.any()) out_ << x << "no faults\n";
    for (const detail::CddaFaultKind& kind : detail::kCddaFaultKinds) {
      const std::optional<int64_t> value = detail::CddaFaultValue(now, kind);
      if (value) out_ << x << kind.name << " " << *value << "\n";
    }
    return kDone;
  }

  // A decimal number from `min` to `max` (a sign only where `min` is negative).
  static int64_t Decimal(const std::string& kind, const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars accepts a leading minus but not a plus, which is therefore refused here. Leading
    // blanks, trailing text ("12x"), numbers beyond int64 and values outside min..max are refused
    // too. Leading zeros pass: "007" gives 7.
    if (text.empty() || text[0] == '+' || error != std::errc{} || at != end || value < min || value > max) {
      throw UsageError(kind + " takes a decimal number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", not \"" + text + "\"");
    }
    return value;
  }

  // The log as it stands; with -f also what is added later, read every 200 ms (a log that was
  // cut or replaced meanwhile is shown again from its start).
  int Log(const std::vector<std::string>& words) {
    // -f and --follow are the same; any other word, or more than one word, is a usage error.
    const bool follow = words.size() == 1 && (words[0] == "-f" || words[0] == "--follow");
    if (!words.empty() && !follow) throw Usage();
    const fs::path log = MachinePaths(folder_).log;
    // The folder is checked first, so a missing machine is not shown as an empty log.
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
    // The loop still runs after this note. With -f it waits for the log to appear.
    if (!fs::exists(log, ec)) out_ << "(the machine has recorded nothing yet)\n" << std::flush;
    for (;;) {
      // Only ever a plain file is read (also when another thing takes the log's place meanwhile).
      std::uintmax_t size = fs::is_regular_file(fs::symlink_status(log, ec)) ? fs::file_size(log, ec) : 0;
      if (ec) size = 0;
      // A log that shrank, or vanished and then returned, is shown again from its start. For
      // example, when shown is 500 and the log is cut to 120 bytes, those 120 bytes are printed.
      if (size < shown) shown = 0;
      if (size > shown) {
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(shown));
        std::string added(static_cast<std::size_t>(size - shown), '\0');
        in.read(added.data(), static_cast<std::streamsize>(added.size()));
        // A read that got less than the size promised, because the file shrank in between,
        // advances shown only by what was actually printed.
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
    constexpr int kMaxSeconds = 80 * 60;  // a whole disc
    if (words.empty() || words.size() > 3) throw Usage();
    const char letter = Letter(words[0]);
    std::optional<fs::path> file;
    int seconds = 30;
    for (std::size_t i = 1; i < words.size(); ++i) {
      // A word made only of digits counts as a number. Only the last word can be SECONDS, and only
      // the second word can be FILE.
      const bool number = words[i].find_first_not_of("0123456789") == std::string::npos;
      // "D: 60" is 60 seconds, "D: out.wav 60" gives both, and "D: 12 out.wav" is a usage error.
      // So a file name made only of digits can never be FILE.
      if (number && i == words.size() - 1) {
        // More than five digits is always above 4800. Mapping it to 4801 raises the range error
        // without calling std::stoi on a long number.
        seconds = words[i].size() > 5 ? kMaxSeconds + 1 : std::stoi(words[i]);
        if (seconds < 1 || seconds > kMaxSeconds)
          throw UsageError("SECONDS lies between 1 and " + std::to_string(kMaxSeconds));
      } else if (i == 1 && !number) {
        file = words[i];
      } else {
        throw Usage();
      }
    }
    std::unique_ptr<Machine> m = Open();
    bool known = false;
    m->Modify([&](cdrom::CdromSystem& cd) {
      // Checks that the drive exists before any file is created or the sound output is opened.
      for (const cdrom::DriveState& d : cd.state().drives) known |= d.letter == letter;
    });
    if (!known) throw MachineError(std::string("the machine has no CD-ROM drive ") + letter + ":");

    std::unique_ptr<HostSound> sound;
    std::optional<WavRecording> wav;
    if (file) {
      // The file is created, and truncated, only after the drive check, so a wrong letter leaves
      // no file behind.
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
      // Checked again after the sleep, so a signal that arrives while sleeping does not add one
      // more block.
      if (stop.asked()) break;
      block.clear();
      m->Modify([&](cdrom::CdromSystem& cd) { listener.Take(cd, block); });
      // The last block is cut, so that exactly `total` samples are recorded or played.
      block.resize(std::min(block.size(), total - done));
      done += block.size();
      if (wav) {
        wav->Append(block);
      } else if (!sound->Play(block)) {
        throw MachineError("the host's sound output failed; stopped");
      }
    }
    // Samples divided by 2 channels and the rate: 2,646,000 samples at 44100 Hz make 30.0 s.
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
    // A setting is looked up only for exactly two words. One word, or three, leaves it null, which
    // becomes a usage error below unless there are no words at all.
    const EnvSetting* setting = words.size() == 2 ? FindEnvSetting(words[0]) : nullptr;
    // The version text is checked before the machine is opened, so a refused text changes nothing.
    if (setting != nullptr && !setting->is_switch() && !IsDosVersion(words[1])) {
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
    if (setting == nullptr) throw Usage();
    if (!setting->is_switch()) {
      // The text is stored as typed. The message reads it back through DosVersionText to show what
      // programs will now be told.
      m->SetSetting(setting->field, words[1]);
      out_ << "DOS programs are told DOS version " << DosVersionText(m->config().dos) << " from now on.\n";
      return kDone;
    }
    if (words[1] != "on" && words[1] != "off") throw Usage();
    const bool on = words[1] == "on";
    // "windows on" writes values::Flag(true), while "os2 on" writes "20.30" and "os2 off" writes
    // "6.22" into the version field.
    m->SetSetting(setting->field, setting->on == nullptr ? values::Flag(on) : on ? setting->on : setting->off);
    out_ << "DOS programs started from now on find " << setting->word << " " << (on ? "on" : "off") << ".\n";
    return kDone;
  }

  int Repair(const std::vector<std::string>& words) {
    Expect(words, 0);
    // RepairConfig returns the lines it turned into comments. An empty result means the file was
    // left as it was.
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
    // When the repaired file cannot be read or parsed, the report above is all that is shown, and
    // the run still succeeds.
    if (!ini) return kDone;
    const Config now = ParseConfig(*ini, config);
    // What a drive whose lines were commented out is now, so that a default that clashes shows.
    bool heading = false;
    for (const DriveConfig& d : now.drives) {
      const std::string section = "[" + DriveSection(d.letter) + "]";
      // A drive counts as changed when some change begins with its bracketed section name,
      // compared without regard to ASCII case.
      const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
        return hostfiles::ascii::EqualNoCase(std::string_view(change).substr(0, section.size()), section);
      });
      if (!changed) continue;
      if (!heading) out_ << "The drives changed:\n";
      heading = true;
      // unsigned{} makes the ids print as numbers, even when their type is a char-sized integer.
      out_ << "  " << d.letter << ": SCSI ID " << unsigned{d.scsi_id} << " on host adapter " << unsigned{d.host_adapter}
           << ", " << (d.driver == cdrom::DriverKind::kMaker ? "maker's" : "foreign") << " driver, "
           << values::Printable(d.model) << " " << values::Printable(d.revision) << ", " << d.cache_kb << " KB cache, "
           << (d.image.empty() ? std::string("no disc") : "image " + values::Printable(d.image)) << "\n";
    }
    // Each pair of drives is compared once. Clashes are only warned about on err_, and the exit
    // code stays kDone.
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
    // Read in binary mode, so the parser sees the line ends exactly as they are in the file.
    std::ifstream in(config, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool OnOff(const std::vector<std::string>& words) const {
    // Only the lowercase words "on" and "off" are accepted, as the single word.
    if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) throw Usage();
    return words[0] == "on";
  }

  std::ostream& out_;
  std::ostream& err_;
  fs::path folder_;
  // Set by Run before the handler is called. It points into the static table returned by
  // Commands().
  const Command* command_ = nullptr;  // the command running
};

}  // namespace

int RunFrontPanel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    // The order of the catch clauses matters: UsageError is caught first so it gets the --help
    // hint and exit 2. MachineError follows, and any other std::exception still gives one message
    // and exit 1.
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
