// capture_bench: runs VANDCAP's capture from the shell, without a display, and prints how long
// each capture took. It starts VANDCAP as the program starts (the drive access, the driver
// checks, the capture window and the progress window), makes the choices in the capture window
// as a user would, clicks Capture and waits for the capture to end: the same road through the
// ASPI manager, the capture engine and the WAV writer that a person's capture takes.
//
//   capture_bench --drive D --track 1 --rate 44100|22050|11025 --channels stereo|mono|left|right
//                 --bits 16|8 --out C:\VANDREL\NAME.WAV [--repeat N]
//
// The machine is the one VANDREL_MACHINE names (as for every program of the machine). Each
// capture prints its seconds on a line of its own. A message that VANDCAP shows (a refused
// choice, a capture that ended early) is printed and ends the program with exit code 1; a
// wrong command line ends it with exit code 2.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture_main.h"
#include "capunt.h"
#include "dos/dos.h"
#include "machine/machine.h"
#include "machine/program_options.h"
#include "machine/windows_program.h"
#include "realmode/clock.h"
#include "vcl/forms.h"
#include "vcl/testing.h"

namespace {

constexpr int kDone = 0;
constexpr int kCaptureFailed = 1;
constexpr int kUsage = 2;
// How often the capture window looks at its drive, and the time allowed beyond it and a spin-up.
constexpr uint32_t kWindowLookMs = 1000;
constexpr uint32_t kSpinUpMarginMs = 500;

constexpr char kUsageText[] =
    "usage: capture_bench --drive D --track 1 --rate 44100|22050|11025\n"
    "                     --channels stereo|mono|left|right --bits 16|8\n"
    "                     --out C:\\VANDREL\\NAME.WAV [--repeat N]\n"
    "       capture_bench --help | --version\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Choices {
  char drive = 0;
  std::string track;
  std::string rate;
  int channels = -1;  // item index of the channel list
  bool sixteen_bit = true;
  std::string out;
  int repeat = 1;
};

Choices ParseArguments(int argc, char** argv) {
  std::map<std::string, std::string> given;
  for (int k = 1; k < argc; ++k) {
    std::string option = argv[k];
    if (option == "--help" || option == "-h") throw UsageError("");
    if (option.rfind("--", 0) != 0 || k + 1 >= argc) throw UsageError("\"" + option + "\" is no option with a value");
    given[option.substr(2)] = argv[++k];
  }
  auto take = [&](const std::string& name) -> std::string {
    auto found = given.find(name);
    if (found == given.end()) throw UsageError("--" + name + " is missing");
    std::string value = found->second;
    given.erase(found);
    return value;
  };
  Choices c;
  std::string drive = take("drive");
  if (drive.empty() || drive.size() > 2 || (drive.size() == 2 && drive[1] != ':') || drive[0] < 'A' || drive[0] > 'Z') {
    throw UsageError("--drive takes a drive letter, such as D");
  }
  c.drive = drive[0];
  c.track = take("track");
  c.rate = take("rate");
  if (c.rate != "44100" && c.rate != "22050" && c.rate != "11025") throw UsageError("--rate is 44100, 22050 or 11025");
  const std::string channels = take("channels");
  const std::vector<std::string> names = {"stereo", "mono", "left", "right"};
  for (int k = 0; k < static_cast<int>(names.size()); ++k) {
    if (channels == names[static_cast<std::size_t>(k)]) c.channels = k;
  }
  if (c.channels < 0) throw UsageError("--channels is stereo, mono, left or right");
  const std::string bits = take("bits");
  if (bits != "16" && bits != "8") throw UsageError("--bits is 16 or 8");
  c.sixteen_bit = bits == "16";
  c.out = take("out");
  if (given.contains("repeat")) {
    const std::string repeat = take("repeat");
    char* end = nullptr;
    const long n = std::strtol(repeat.c_str(), &end, 10);
    if (repeat.empty() || *end != '\0' || n < 1 || n > 10000)
      throw UsageError("--repeat takes a number from 1 to 10000");
    c.repeat = static_cast<int>(n);
  }
  if (!given.empty()) throw UsageError("unknown option --" + given.begin()->first);
  return c;
}

// The first message VANDCAP showed since `from`, with its lines joined.
std::optional<std::string> MessageSince(std::size_t from) {
  const auto& log = vcl::test::DialogLog();
  if (log.size() <= from) return std::nullopt;
  std::string text = log[from].shown.text;
  for (char& ch : text) {
    if (ch == '\r') ch = '\n';
  }
  return text;
}

// Whether the drive is still spinning up a disc that came in, and how long it takes to spin one up.
struct SpinUp {
  bool under_way = false;
  uint32_t ms = 0;
};
SpinUp DriveSpinUp(char letter) {
  machine::Machine* pc = machine::AttachedMachine();
  if (pc == nullptr) return {};
  pc->Refresh();
  const cdrom::DriveState* drive = pc->cdrom().FindDrive(letter);
  if (drive == nullptr) return {};
  return {drive->becoming_ready(realmode::NowMilliseconds()), drive->spinup_ms};
}

// A disc that is still spinning up shows no tracks yet: the capture window is left to look again,
// as it does every second, until the drive has spun the disc up and a little longer. False when
// the drive is still not ready then.
bool WaitForSpinUp(char letter, const vcl::TComboBox& tracks, const std::string& track, double& waited) {
  const SpinUp spin_up = DriveSpinUp(letter);
  if (!spin_up.under_way) return true;
  const auto bound = std::chrono::milliseconds(spin_up.ms + kWindowLookMs + kSpinUpMarginMs);
  waited = std::chrono::duration<double>(bound).count();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (tracks.Items().IndexOf(track) < 0 && std::chrono::steady_clock::now() < deadline) {
    vcl::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return tracks.Items().IndexOf(track) >= 0 || !DriveSpinUp(letter).under_way;
}

// Picks the list item with this text, as the user would; false when the list has none.
bool Pick(vcl::TComboBox& list, const std::string& text) {
  const int index = list.Items().IndexOf(text);
  if (index < 0) return false;
  list.UserPick(index);
  return true;
}

int Run(const Choices& c) {
  if (::setenv(machine::kHeadlessVariable, "1", 1) != 0) throw std::runtime_error("cannot run without a display");
  machine::StartWindowsProgram("VANDCAP", "C:\\VANDREL\\VANDCAP.EXE");
  if (!vandcap::StartCaptureProgram(std::string(1, c.drive))) {
    std::fprintf(stderr, "capture_bench: %s\n", MessageSince(0).value_or("VANDCAP did not start").c_str());
    return kCaptureFailed;
  }
  vandcap::TCapForm& form = *vandcap::CapForm;
  if (form.DriveCb->SelectedText() != std::string(1, c.drive) + ":") {
    std::fprintf(stderr, "capture_bench: %c: is no CD-ROM drive of the maker's driver\n", c.drive);
    return kCaptureFailed;
  }
  double waited = 0;
  if (!WaitForSpinUp(c.drive, *form.TrackCb, c.track, waited)) {
    std::fprintf(stderr, "capture_bench: drive %c: did not become ready within %.1f s\n", c.drive, waited);
    return kCaptureFailed;
  }
  if (!Pick(*form.TrackCb, c.track)) {
    std::fprintf(stderr, "capture_bench: drive %c: has no audio track %s\n", c.drive, c.track.c_str());
    return kCaptureFailed;
  }
  Pick(*form.SpeedCb, c.rate);
  form.ChanCb->UserPick(c.channels);
  if (form.Bits->Checked() != c.sixteen_bit) form.Bits->UserClick();

  for (int run = 0; run < c.repeat; ++run) {
    // The name is typed again for every capture: the click replaces it by its full path.
    form.FileEdit->UserType(c.out);
    const std::size_t shown = vcl::test::DialogLog().size();
    const auto start = std::chrono::steady_clock::now();
    form.CaptureButton->UserClick();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (std::optional<std::string> message = MessageSince(shown)) {
      std::fprintf(stderr, "capture_bench: %s\n", message->c_str());
      return kCaptureFailed;
    }
    uint8_t attributes = 0;
    if (dos::GetFileAttributes(form.FileEdit->Text(), attributes) != dos::kErrorNone) {
      std::fprintf(stderr, "capture_bench: the capture wrote no file %s\n", form.FileEdit->Text().c_str());
      return kCaptureFailed;
    }
    std::printf("%.6f\n", took.count());
    std::fflush(stdout);
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    if (std::string(argv[k]) == "--version") {
      std::printf("capture_bench %s\n", machine::SuiteVersion());
      return kDone;
    }
  }
  try {
    return Run(ParseArguments(argc, argv));
  } catch (const UsageError& e) {
    if (e.what()[0] == '\0') {  // --help
      std::fputs(kUsageText, stdout);
      return kDone;
    }
    std::fprintf(stderr, "capture_bench: %s\n", e.what());
    std::fputs(kUsageText, stderr);
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_bench: %s\n", e.what());
    return kCaptureFailed;
  }
}
