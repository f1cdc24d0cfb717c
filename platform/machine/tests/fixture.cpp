/*
 * Helpers for tests that drive the machine: they write files and CD images (raw audio sectors in a
 * cue/bin pair, an ISO with an autorun entry), start a machine program as a child process with its
 * output in a file, and send CD-ROM device requests through the simulated PC. Each request is
 * built in the PC's real-mode memory at fixed addresses and passed by interrupt 2Fh, and its
 * status word is read back from the request header. Start and Wait go together; RunProgram does
 * both and removes the output file.
 */
#include "fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <thread>

#include "cdrom/disc.h"
#include "cdrom/requests.h"
#include "machine/default_machine.h"

extern char** environ;

namespace machine::testing {

namespace {
// Fixed places in segment 0 of the simulated memory: the request header, an IOCTL control block
// and the transfer buffer, each reused by every request.
constexpr realmode::FarAddress kHeaderAt{0, 0x2000};
constexpr realmode::FarAddress kBlockAt{0, 0x2100};
constexpr realmode::FarAddress kBufferAt{0, 0x3000};

// Copies the request's object representation byte for byte, as it would lie in memory.
template <typename Request>
std::vector<uint8_t> Bytes(const Request& request) {
  auto bytes = std::as_bytes(std::span(&request, 1));
  std::vector<uint8_t> out(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(), [](std::byte b) { return static_cast<uint8_t>(b); });
  return out;
}

template <typename Request>
Request Header(uint8_t command) {
  // The rest of the request is zeroed; length is the full size of the type.
  Request r{};
  r.header.length = sizeof(Request);
  r.header.command = command;
  return r;
}

uint16_t Send(char letter, const std::vector<uint8_t>& header) {
  realmode::Memory& memory = realmode::ThePc().memory();
  // Clears 32 bytes of the header area before copying, so the bytes a shorter header does not
  // cover read as zero.
  std::span<uint8_t> h = memory.Span(kHeaderAt, 32);
  std::fill(h.begin(), h.end(), uint8_t{0});
  std::copy(header.begin(), header.end(), h.begin());
  realmode::Regs r{};
  // AX 1510h asks the CD-ROM extensions to pass the request at ES:BX to the drive in CX, counted
  // from A as 0, so 'D' becomes 3.
  r.eax = 0x1510;
  r.ebx = kHeaderAt.offset;
  r.ecx = static_cast<uint32_t>(letter - 'A');
  r.es = kHeaderAt.segment;
  realmode::ThePc().Interrupt(0x2F, r);
  // The status word sits at offset 3 of a DOS device request header, after the length, unit and
  // command bytes.
  return memory.Word(kHeaderAt.Linear() + 3);
}
}  // namespace

void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// A file that cannot be opened reads as an empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> TestAudioSector(uint32_t sector) {
  std::vector<uint8_t> bytes(2352);
  // Each byte depends on the sector and its position, so a test can tell which sector came back:
  // sector 1 gives 7 at byte 0 and (7 + 3328 + 1) mod 256 = 8 at byte 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(sector * 7 + i * 13 + (i >> 8));
  return bytes;
}

// The bin lies beside the cue with its extension changed and the sectors back to back. The cue
// names it without its folder, and tracks follows the FILE line as given.
void WriteAudioCueBin(const fs::path& cue, uint32_t sectors, const std::string& tracks) {
  fs::path bin = cue;
  bin.replace_extension(".bin");
  std::string data;
  for (uint32_t s = 0; s < sectors; ++s) {
    std::vector<uint8_t> sector = TestAudioSector(s);
    data.append(sector.begin(), sector.end());
  }
  WriteFile(bin, data);
  WriteFile(cue, CueSheet(bin.filename().string(), tracks));
}

std::string CueSheet(const std::string& bin, const std::string& tracks) {
  return "FILE \"" + bin + "\" BINARY\n" + tracks;
}

void MakeTestIso(const fs::path& iso, const std::string& volume_id) {
  // The files go into a folder beside the image, for instance /t/disc-contents for /t/disc.iso,
  // and BuildIsoImage turns that folder into the image.
  fs::path contents = iso.parent_path() / (iso.stem().string() + "-contents");
  fs::create_directories(contents / "DOCS");
  WriteFile(contents / "AUTORUN.INF", "[autorun]\r\nopen=INSTALL.EXE /Q\r\n");
  WriteFile(contents / "DOCS" / "README.TXT", "Read me first.\r\n");
  machine::BuildIsoImage(iso, contents, volume_id);
}

int Start(const std::string& program, const std::vector<std::string>& args, const fs::path& machine,
          const fs::path& output) {
  std::vector<std::string> env_strings;
  // Passes this process's environment on, except any VANDREL_MACHINE entry, which is replaced by
  // one naming the given machine so that the child sees exactly one.
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("VANDREL_MACHINE=", 0) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("VANDREL_MACHINE=" + machine.string());
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to output, truncated, and standard error is a copy of it, so both arrive
  // in one file in the order written.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // The program is started by the path as given, with no PATH search. A failure is a test failure
  // and gives pid -1, which Wait answers with an empty Finished.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) ADD_FAILURE() << "cannot start " << program;
  return rc == 0 ? pid : -1;
}

Finished Wait(int pid, const fs::path& output) {
  Finished run;
  if (pid < 0) return run;
  // Polls every 2 ms for up to 120 seconds. A program still running then is killed and reported as
  // a failure, and its output is not read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "a program did not end in time";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A program ended by a signal counts as status 128.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  run.output = ReadFile(output);
  return run;
}

Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& machine) {
  // The output file lies beside the machine and is named by this test process's id; the error_code
  // overload keeps its removal from throwing when the file is absent.
  fs::path output = machine.parent_path() / ("output-" + std::to_string(::getpid()) + ".txt");
  Finished run = Wait(Start(program, args, machine, output), output);
  std::error_code ec;
  fs::remove(output, ec);
  return run;
}

uint16_t ReadLong(char letter, uint32_t sector, uint16_t count, bool raw, std::vector<uint8_t>* data) {
  auto r = Header<cdrom::ReadLongRequest>(cdrom::kCommandReadLong);
  r.transfer_address = kBufferAt.ToDword();
  r.sector_count = count;
  r.start_sector = sector;
  r.read_mode = raw ? cdrom::kReadRaw : cdrom::kReadCooked;
  // The buffer is copied whatever the status: count sectors, each of the size that raw or cooked
  // mode gives.
  uint16_t status = Send(letter, Bytes(r));
  if (data) {
    std::span<uint8_t> bytes = realmode::ThePc().memory().Span(
        kBufferAt, std::size_t{count} * (raw ? cdrom::kRawSectorSize : cdrom::kCookedSectorSize));
    data->assign(bytes.begin(), bytes.end());
  }
  return status;
}

uint16_t Ioctl(char letter, bool output, std::vector<uint8_t> block, std::vector<uint8_t>* reply) {
  std::span<uint8_t> b = realmode::ThePc().memory().Span(kBlockAt, block.size());
  std::copy(block.begin(), block.end(), b.begin());
  auto r = Header<cdrom::IoctlRequest>(output ? cdrom::kCommandIoctlOutput : cdrom::kCommandIoctlInput);
  r.transfer_address = kBlockAt.ToDword();
  r.byte_count = static_cast<uint16_t>(block.size());
  std::vector<uint8_t> header = Bytes(r);
  // Cutting the request to 25 bytes and setting the length byte to match sends the header as those
  // programs do, whatever the size of IoctlRequest.
  header.resize(25);  // the programs send 25 header bytes
  header[0] = 25;
  uint16_t status = Send(letter, header);
  // The reply is the block area after the request, the same number of bytes as were sent.
  if (reply) reply->assign(b.begin(), b.end());
  return status;
}

uint16_t PlayAudio(char letter, uint32_t start, uint32_t count) {
  auto r = Header<cdrom::PlayAudioRequest>(cdrom::kCommandPlayAudio);
  // HSG addressing: start and count are plain sector numbers.
  r.addressing_mode = cdrom::kAddressHsg;
  r.start_sector = start;
  r.sector_count = count;
  return Send(letter, Bytes(r));
}

}  // namespace machine::testing
