#include "machine/dos_session.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace machine {

namespace {

namespace fs = std::filesystem;

// Loads the saved session into DOS. A session of another memory layout is dropped with a note; a
// damaged one too, unless the maker's driver still holds a buffer in it: then DOS cannot start
// afresh without losing that buffer under the driver, and the program does not run.
void LoadSession(const fs::path& file, cdrom::CdromSystem& cdrom) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;  // no program has run in this DOS session yet
  std::ostringstream text;
  text << in.rdbuf();
  using Load = dos::DosServices::SessionLoad;
  Load load = dos::Services().CheckedLoadSession(text.str());
  if (load == Load::kOtherLayout) {
    std::cerr << "The DOS session in " << file.string() << " does not fit this machine's memory; DOS starts afresh.\n";
  } else if (load == Load::kDamaged) {
    const cdrom::MakerDriverState& maker = cdrom.state().maker;
    if (maker.acceleration_active && maker.accel_buffer_segment != 0) {
      throw MachineError("the DOS session in \"" + file.string() +
                         "\" is damaged, and the maker's driver still holds a buffer in it; the file is left as "
                         "it is (delete it to start DOS afresh)");
    }
    std::cerr << "The DOS session in " << file.string() << " is damaged; DOS starts afresh.\n";
  }
}

void SaveSession(const fs::path& file) {
  fs::path aside = file;
  aside += ".new";
  std::string saved = dos::Services().SaveSession();
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(saved.data(), static_cast<std::streamsize>(saved.size()));
    // What the program left in DOS memory (a resident block, a block given to the driver) is
    // lost with an unsaved session: the run has failed, and says so.
    if (!out) throw MachineError("cannot write the DOS session to \"" + aside.string() + "\"");
  }
  std::error_code ec;
  fs::rename(aside, file, ec);  // the old session stays whole until the new one is complete
  if (ec) throw MachineError("cannot write the DOS session to \"" + file.string() + "\": " + ec.message());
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
  machine.Modify([&](cdrom::CdromSystem& cdrom) {
    dos::Services().Install(DosSessionConfig(machine.config()));
    fs::path file = DosSessionFile(machine.paths());
    LoadSession(file, cdrom);
    dos::ProgramImage started = image;
    started.load_high = started.load_high || machine.config().dos.loadhigh;
    result = dos::RunProgram(started, command_tail, out, main);
    SaveSession(file);
  });
  return result;
}

}  // namespace machine
