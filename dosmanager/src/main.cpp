// VANDREL on the machine: the program runs in the machine's DOS session, whose memory arena and
// XMS blocks are kept in the machine folder from one run to the next, so that a resident block
// or a block given to the driver stays until a later run frees it. The whole run is one step of
// the machine, so no other program changes the drives or the DOS session meanwhile.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dos/loader.h"
#include "dos/services.h"
#include "dosmanager/vandrel.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSessionFile[] = "dos_session.bin";

dos::DosConfig SessionConfig(const machine::Config& config) {
  dos::DosConfig dos_config;
  dos_config.conventional_kb = config.conventional_kb;
  dos_config.upper_memory_kb = config.upper_memory_kb;
  dos_config.xms = config.xms_kb > 0;
  dos_config.xms_kb = config.xms_kb;
  return dos_config;
}

void LoadSession(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // A session of another memory layout (the configuration changed) starts afresh.
  dos::Services().LoadSession(text.str());
}

void SaveSession(const fs::path& file) {
  fs::path aside = file;
  aside += ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    std::string saved = dos::Services().SaveSession();
    out.write(saved.data(), static_cast<std::streamsize>(saved.size()));
    if (!out) {
      std::cerr << "vandrel: cannot write " << aside.string() << '\n';
      return;
    }
  }
  std::error_code ec;
  fs::rename(aside, file, ec);
  if (ec) std::cerr << "vandrel: cannot write " << file.string() << ": " << ec.message() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
  try {
    machine::Machine& pc = machine::Attach();
    dos::Services().Install(SessionConfig(pc.config()));
    fs::path session = pc.paths().state_folder / kSessionFile;
    pc.Modify([&](cdrom::CdromSystem&) {
      LoadSession(session);
      dos::ProgramResult result = dos::RunProgram(vandrel::VandrelImage(), tail, std::cout, [](dos::Program& program) {
        vandrel::DosManager(program).Main();
      });
      if (!result.loaded) std::cout << "Program too big to fit in memory\n";
      SaveSession(session);
    });
  } catch (const machine::MachineError& e) {
    std::cerr << "vandrel: " << e.what() << '\n';
  }
  return 0;
}
