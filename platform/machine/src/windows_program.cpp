#include "machine/windows_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "files.h"
#include "machine/error.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "machine/program_options.h"
#include "values.h"
#include "vcl/drawn.h"
#include "vcl/forms.h"
#include "win/system_control.h"
#include "win/user_control.h"
#include "win/vtd_control.h"

namespace machine {

namespace {

namespace fs = std::filesystem;

// Our programs as the machine's C:\VANDREL holds them, and where the build put them.
struct Program {
  const char* dos_path;
  const char* build_path;
};
constexpr Program kPrograms[] = {
    {"C:\\VANDREL\\VANDWIN.EXE", "winmanager/vandwin"},
    {"C:\\VANDREL\\VANDCAP.EXE", "capture/vandcap"},
    {"C:\\VANDREL\\VANDREL.EXE", "dosmanager/vandrel"},
    {"C:\\VANDREL\\MKGRPVD.EXE", "setup/groupcreator/mkgrpvd"},
};

// One line of the machine's log, with its time, program and process; texts that came from a disc
// (an AUTORUN.INF command) have their control characters escaped, so that each entry stays one
// line and a terminal showing the log does only print it.
void AppendToLog(const fs::path& log, const std::string& line) { files::AppendLogLine(log, values::LogLine(line)); }

// Leaving Windows to run a DOS program: this program's windows leave the session, the DOS program
// runs on the machine to its end (bounded), then Windows starts again and runs what WIN.INI and
// the StartUp group name; this program ends here.
bool ExitWindowsAndRun(const fs::path& log, const std::string& program, const std::string& parameters) {
  win::control::DetachSession();
  const auto& programs = win::control::System().programs;
  auto it = programs.find(program);
  if (it == programs.end()) {
    AppendToLog(log, "Windows ended; " + program + " is not a program of this machine (not run)");
  } else {
    AppendToLog(log, "Windows ended; running " + program + " " + parameters);
    std::vector<std::string> words{it->second};
    std::size_t at = 0;
    while (at < parameters.size()) {
      std::size_t end = parameters.find(' ', at);
      if (end == std::string::npos) end = parameters.size();
      if (end > at) words.push_back(parameters.substr(at, end - at));
      at = end + 1;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  AppendToLog(log, "Windows started again");
  win::control::StartWindows();
  std::exit(0);
}

}  // namespace

void StartWindowsProgram(const std::string& module_name, const std::string& dos_program_path) {
  Machine& pc = Attach();
  fs::path log = pc.paths().log;

  win::control::SystemSettings settings;
  settings.windows_directory = pc.windows_directory();
  settings.system_directory = pc.windows_directory() + "\\SYSTEM";
  settings.module_file_name = dos_program_path;
  settings.child_environment[kMachineVariable] = pc.paths().folder.string();
  settings.log_sink = [log](const std::string& line) { AppendToLog(log, line); };
  settings.exit_windows = [log](const std::string& program, const std::string& parameters) {
    return ExitWindowsAndRun(log, program, parameters);
  };
  settings.with_file_lock = [log](const std::function<void()>& work) {
    try {
      if (Machine* machine = AttachedMachine()) {
        machine->WithLock(work);
      } else {
        work();
      }
      return true;
    } catch (const MachineError& e) {
      AppendToLog(log, std::string("a shared file was not written: ") + e.what());
      return false;
    }
  };
  win::control::ResetSystem(settings);
  // Windows programs can read the virtual timer device's clock.
  win::control::InstallTimerDevice(true);
  for (const Program& p : kPrograms) {
    fs::path host = fs::path(VANDREL_BUILD_ROOT) / p.build_path;
    if (fs::exists(host)) win::control::MapProgram(p.dos_path, host.string());
  }
  win::control::TakeStartFromEnvironment();

  if (!win::control::AttachSession(pc.windows_session_folder(), module_name)) {
    throw MachineError("cannot join the Windows session in " + pc.windows_session_folder().string() + ": " +
                       std::strerror(errno));
  }

  // A program started by Windows runs in its own directory.
  dos::SetCurrentDrive(2);
  std::string dir = dos_program_path.substr(0, dos_program_path.rfind('\\'));
  dos::ChangeDirectory(dir.size() == 2 ? dir + "\\" : dir);

  const char* headless = std::getenv(kHeadlessVariable);
  if (headless != nullptr && std::string(headless) == "1") {
    // Nobody sees the windows: what a message box says goes to standard error.
    vcl::SetDialogEcho(&std::cerr);
    return;
  }
  // Each program's windows carry its own X window class.
  std::string window_class = module_name;
  for (char& c : window_class) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool drawn = false;
  try {
    drawn = vcl::UseDrawnView(window_class.c_str());
  } catch (const std::runtime_error& e) {
    throw MachineError(std::string("no window can be shown: ") + e.what());
  }
  if (!drawn) {
    const char* display = std::getenv("DISPLAY");
    throw MachineError(std::string("no window can be shown: ") +
                       (display == nullptr || *display == '\0'
                            ? "DISPLAY is not set"
                            : "the display \"" + std::string(display) + "\" cannot be opened") +
                       " (set " + kHeadlessVariable + "=1 to run without windows)");
  }
}

int WindowsProgramMain(int argc, char** argv, const std::string& program, const std::string& help,
                       bool reads_command_line, const std::string& module_name, const std::string& dos_program_path,
                       const std::function<int()>& run) {
  if (std::optional<int> answered = AnswerProgramOption({argv + 1, argv + argc}, program, help, std::cout)) {
    return *answered;
  }
  for (int k = 1; k < argc && !reads_command_line; ++k) {
    if (argv[k][0] == '-') {
      std::cerr << program << ": unknown option " << values::Printable("\"" + std::string(argv[k]) + "\"") << " ("
                << program << " --help lists the options)" << std::endl;
      return 2;
    }
  }
  try {
    StartWindowsProgram(module_name, dos_program_path);
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << std::endl;
    return 1;
  }
  return run();
}

}  // namespace machine
