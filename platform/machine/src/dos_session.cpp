#include "machine/dos_session.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "files.h"

namespace machine {

namespace {

namespace fs = std::filesystem;

void LoadSession(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;  // no program has run in this DOS session yet
  std::ostringstream text;
  text << in.rdbuf();
  if (!dos::Services().LoadSession(text.str())) {
    std::cerr << "The DOS session in " << file.string()
              << " does not fit this machine's memory; DOS starts afresh.\n";
  }
}

// Throws MachineError when the session cannot be written; the old session then stays whole.
void SaveSession(const fs::path& file) { files::ReplaceFile(file, dos::Services().SaveSession()); }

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
  // What the program prints reaches `out` only once what it did is stored: a run whose DOS
  // session or hardware state cannot be written tells nothing as done.
  std::ostringstream printed;
  machine.Modify([&](cdrom::CdromSystem&) {
    dos::Services().Install(DosSessionConfig(machine.config()));
    fs::path file = DosSessionFile(machine.paths());
    LoadSession(file);
    result = dos::RunProgram(image, command_tail, printed, main);
    SaveSession(file);
  });
  out << printed.str();
  out.flush();
  return result;
}

}  // namespace machine
