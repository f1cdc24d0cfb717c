#include "machine/dos_session.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "realmode/notes.h"

namespace machine {

namespace {

namespace fs = std::filesystem;

void LoadSession(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;  // no program has run in this DOS session yet
  std::ostringstream text;
  text << in.rdbuf();
  if (!dos::Services().LoadSession(text.str())) {
    const std::string note = "The DOS session in " + file.string() + " does not fit this machine's memory; DOS starts afresh.";
    std::cerr << note << "\n";
    realmode::Note(note);
  }
}

void SaveSession(const fs::path& file) {
  fs::path aside = file;
  aside += ".new";
  std::string saved = dos::Services().SaveSession();
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(saved.data(), static_cast<std::streamsize>(saved.size()));
    if (!out) {
      std::cerr << "Cannot write the DOS session to " << aside.string() << ".\n";
      return;
    }
  }
  std::error_code ec;
  fs::rename(aside, file, ec);  // the old session stays whole until the new one is complete
  if (ec) std::cerr << "Cannot write the DOS session to " << file.string() << ": " << ec.message() << ".\n";
}

}  // namespace

dos::DosConfig DosSessionConfig(const Config& config) {
  dos::DosConfig dos_config;
  dos_config.conventional_kb = config.conventional_kb;
  dos_config.upper_memory_kb = config.upper_memory_kb;
  dos_config.xms = config.xms_kb > 0;
  dos_config.xms_kb = config.xms_kb;
  return dos_config;
}

fs::path DosSessionFile(const MachinePaths& paths) { return paths.state_folder / "dos_session.bin"; }

dos::ProgramResult RunDosProgram(Machine& machine, const dos::ProgramImage& image, std::string_view command_tail,
                                 std::ostream& out, const std::function<void(dos::Program&)>& main) {
  dos::ProgramResult result;
  machine.Modify([&](cdrom::CdromSystem&) {
    dos::Services().Install(DosSessionConfig(machine.config()));
    fs::path file = DosSessionFile(machine.paths());
    LoadSession(file);
    result = dos::RunProgram(image, command_tail, out, main);
    SaveSession(file);
  });
  return result;
}

}  // namespace machine
