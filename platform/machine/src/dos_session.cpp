#include "machine/dos_session.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "files.h"
#include "realmode/notes.h"

namespace machine {

namespace {

namespace fs = std::filesystem;

// Loads the saved session into DOS. A session of another memory layout is dropped with a note; a
// damaged one too, unless the maker's driver still holds a buffer in it: then DOS cannot start
// afresh without losing that buffer under the driver, and the program does not run. Returns the
// session as the file held it when DOS took it up, else nothing.
std::optional<std::string> LoadSession(const fs::path& file, cdrom::CdromSystem& cdrom) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;  // no program has run in this DOS session yet
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return std::nullopt;
  using Load = dos::DosServices::SessionLoad;
  Load load = dos::Services().CheckedLoadSession(text.str());
  if (load == Load::kLoaded) return std::move(text).str();
  if (load == Load::kOtherLayout) {
    const std::string note =
        "The DOS session in " + file.string() + " does not fit this machine's memory; DOS starts afresh.";
    std::cerr << note << "\n";
    realmode::Note(note);
  } else if (load == Load::kDamaged) {
    const cdrom::MakerDriverState& maker = cdrom.state().maker;
    if (maker.acceleration_active && maker.accel_buffer_segment != 0) {
      throw MachineError("the DOS session in \"" + file.string() +
                         "\" is damaged, and the maker's driver still holds a buffer in it; the file is left as "
                         "it is (delete it to start DOS afresh)");
    }
    const std::string note = "The DOS session in " + file.string() + " is damaged; DOS starts afresh.";
    std::cerr << note << "\n";
    realmode::Note(note);
  }
  return std::nullopt;
}

// Throws MachineError when the session cannot be written; the old session then stays whole. A
// session the program left as it found it is not written again.
void SaveSession(const fs::path& file, const std::optional<std::string>& loaded) {
  std::string session = dos::Services().SaveSession();
  if (loaded && *loaded == session) return;
  files::ReplaceFile(file, session);
}

}  // namespace

dos::DosConfig DosSessionConfig(const Config& config) {
  dos::DosConfig dos_config;
  dos_config.conventional_kb = config.conventional_kb;
  dos_config.upper_memory_kb = config.upper_memory_kb;
  dos_config.xms = config.xms_kb > 0;
  dos_config.xms_kb = config.xms_kb;
  dos_config.version_major = config.dos.version_major;
  dos_config.version_minor = config.dos.version_minor;
  dos_config.under_windows = config.dos.windows;
  dos_config.desqview = config.dos.desqview;
  return dos_config;
}

fs::path DosSessionFile(const MachinePaths& paths) { return paths.state_folder / "dos_session.bin"; }

dos::ProgramResult RunDosProgram(Machine& machine, const dos::ProgramImage& image, std::string_view command_tail,
                                 std::ostream& out, const std::function<void(dos::Program&)>& main) {
  dos::ProgramResult result;
  // What the program prints reaches `out` only once what it did is stored: a run whose DOS
  // session or hardware state cannot be written tells nothing as done.
  std::ostringstream printed;
  machine.Modify([&](cdrom::CdromSystem& cdrom) {
    dos::Services().Install(DosSessionConfig(machine.config()));
    fs::path file = DosSessionFile(machine.paths());
    const std::optional<std::string> loaded = LoadSession(file, cdrom);
    dos::ProgramImage started = image;
    started.load_high = started.load_high || machine.config().dos.loadhigh;
    result = dos::RunProgram(started, command_tail, printed, main);
    SaveSession(file, loaded);
  });
  out << printed.str();
  out.flush();
  return result;
}

}  // namespace machine
