/*
 * Makes the default machine in a folder: it checks the folder's entries, takes the machine lock
 * and refuses a folder that already holds a configuration. It then makes the state, session and
 * disc folders and drive C: with its DOS start-up files. It generates an audio disc of sine tones
 * (a CUE sheet over a raw BIN) and a data disc that xorriso builds from a staging folder. Each
 * image is written under a temporary name and renamed when complete, and machine.ini is written
 * last, so a machine counts as existing only once everything else is in place.
 */
#include "machine/default_machine.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "files.h"
#include "hostfiles/safe_files.h"
#include "machine/config.h"
#include "machine/error.h"
#include "machine/layout.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

// How long CreateDefaultMachine waits for the machine lock, passed to FileLock.
constexpr auto kLockWait = std::chrono::seconds(30);
constexpr auto kImageToolTimeout = std::chrono::seconds(60);
// CD audio timing: 44100 samples per second over 75 sectors per second gives the 588 stereo frames
// of each sector, and 4 bytes per frame gives 2352 bytes per sector.
constexpr int kSampleRate = 44100;
constexpr int kSectorsPerSecond = 75;
constexpr int kFramesPerSector = 588;

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// DOS text files end their lines with CR LF.
std::string DosText(std::string_view text) {
  // Only LF gets a CR before it, so "A\nB" becomes "A\r\nB".
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void MakeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw MachineError("cannot make the folder " + Quote(folder) + ": " + ec.message());
}

// Makes the folders of `relative` below `base` one after the other; each must be a real folder,
// so that nothing made below it lands elsewhere through a link.
void MakeRealFolder(const fs::path& base, const fs::path& relative) {
  // The error of create_directory is not checked on its own: an existing folder is fine, and the
  // status taken without following links decides. For "C/WINDOWS/SYSTEM" it makes and checks
  // base/C, then base/C/WINDOWS, then base/C/WINDOWS/SYSTEM.
  fs::path at = base;
  for (const fs::path& name : relative) {
    at /= name;
    std::error_code ec;
    fs::create_directory(at, ec);
    const fs::file_status status = fs::symlink_status(at, ec);
    if (fs::is_symlink(status)) {
      throw MachineError("cannot make the folder " + Quote(at) +
                         ": a link is in its place, and the machine's folders must be real ones inside it");
    }
    if (!fs::is_directory(status))
      throw MachineError("cannot make the folder " + Quote(at) + ": " + (ec ? ec.message() : "a file is in its place"));
  }
}

// Turns a sector count into the CUE sheet's minutes:seconds:frames form; sector 300 gives
// "00:04:00" and sector 600 gives "00:08:00".
std::string Msf(int sector) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", sector / (60 * kSectorsPerSecond), sector / kSectorsPerSecond % 60,
                sector % kSectorsPerSecond);
  return buf;
}

void MakeDriveC(const MachinePaths& paths) {
  const fs::path& c = paths.c_drive;
  for (const char* folder : {"DOS", "WINDOWS", "WINDOWS/SYSTEM", "WINDOWS/TEMP", "VANDREL"}) {
    // The path is made relative to the machine folder, so the C folder itself is checked as a real
    // folder too, not only its subfolders.
    MakeRealFolder(paths.folder, c.filename() / folder);
  }
  files::WriteNewFile(c / "AUTOEXEC.BAT", DosText("@ECHO OFF\n"
                                                  "PROMPT $P$G\n"
                                                  "PATH C:\\DOS;C:\\WINDOWS;C:\\VANDREL\n"
                                                  "SET TEMP=C:\\WINDOWS\\TEMP\n"
                                                  "C:\\DOS\\MSCDEX.EXE /D:MSCD001\n"));
  files::WriteNewFile(c / "CONFIG.SYS", DosText("DEVICE=C:\\DOS\\HIMEM.SYS\n"
                                                "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\n"
                                                "DOS=HIGH,UMB\n"
                                                "FILES=40\n"
                                                "BUFFERS=20\n"
                                                "DEVICE=C:\\VANDREL\\VANDREL.SYS /D:MSCD001\n"));
  files::WriteNewFile(c / "WINDOWS" / "WIN.INI", DosText("[windows]\n"
                                                         "load=\n"
                                                         "run=\n"
                                                         "Beep=yes\n"
                                                         "\n"
                                                         "[Desktop]\n"
                                                         "Wallpaper=(None)\n"
                                                         "\n"
                                                         "[intl]\n"
                                                         "sCountry=United States\n"
                                                         "iCountry=1\n"));
}

void MakeDataDisc(const fs::path& iso) {
  // Leftovers of an interrupted earlier run are cleared first, and the staging folder is removed
  // again whether or not the build succeeds.
  fs::path staging = files::StagingFolder(iso.parent_path());
  std::error_code ec;
  fs::remove_all(staging, ec);
  MakeFolder(staging / "DATA");
  auto write = [](const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw MachineError("cannot write " + Quote(path) + ": " + std::strerror(errno));
  };
  try {
    write(staging / "AUTORUN.INF", DosText("[autorun]\nopen=SETUP.EXE\nicon=SETUP.EXE,0\n"));
    write(staging / "README.TXT", DosText("Sample data disc of the Vandrel machine.\n"
                                          "Its AUTORUN.INF names SETUP.EXE, which AutoPlay would start.\n"));
    write(staging / "DATA" / "TRACKS.TXT", DosText("The audio disc in drive D: holds three tones:\n"
                                                   "track 1 440 Hz, track 2 660 Hz, track 3 880 Hz.\n"));
    BuildIsoImage(iso, staging, "SAMPLE_DISC");
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
  fs::remove_all(staging, ec);
}

}  // namespace

void WriteToneImage(const fs::path& cue, const std::vector<double>& tones_hz, int seconds_per_track) {
  fs::path bin = cue;
  bin.replace_extension(".bin");
  // The BIN is written under a temporary name and renamed only after every byte is written and the
  // descriptor closes without error.
  fs::path bin_aside = files::TemporaryName(bin);
  std::string sheet = "REM Tones generated for the Vandrel machine\nFILE \"" + bin.filename().string() + "\" BINARY\n";
  {
    const int fd = hostfiles::CreateAside(bin_aside, 0644);
    if (fd < 0) throw MachineError("cannot write " + Quote(bin) + ": " + std::strerror(errno));
    bool written = true;
    std::string pending;
    // With the default 4 seconds this gives 300 sectors per track, and each track starts at t *
    // 300 sectors in the sheet (track 2 at 00:04:00).
    const int sectors = seconds_per_track * kSectorsPerSecond;
    std::vector<uint8_t> sector(kFramesPerSector * 4);
    for (std::size_t t = 0; t < tones_hz.size(); ++t) {
      char track[64];
      std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n    INDEX 01 %s\n", t + 1,
                    Msf(static_cast<int>(t) * sectors).c_str());
      sheet += track;
      for (int s = 0; s < sectors; ++s) {
        for (int f = 0; f < kFramesPerSector; ++f) {
          // The time comes from the frame's index within the track, so each track's tone starts at
          // phase zero; the amplitude of 9000 stays well inside 16-bit range.
          double time = static_cast<double>(s * kFramesPerSector + f) / kSampleRate;
          auto sample = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * std::numbers::pi * tones_hz[t] * time)));
          // The cast to uint16_t keeps the two's complement bits, which go out low byte first,
          // with the same sample in both channels.
          auto u = static_cast<uint16_t>(sample);
          for (int channel = 0; channel < 2; ++channel) {
            sector[static_cast<std::size_t>(4 * f + 2 * channel)] = static_cast<uint8_t>(u);
            sector[static_cast<std::size_t>(4 * f + 2 * channel + 1)] = static_cast<uint8_t>(u >> 8);
          }
        }
        pending.append(reinterpret_cast<const char*>(sector.data()), sector.size());
        // Samples are flushed about every 1 MiB; after one failed write the && skips every later
        // write, and the failure is reported at the end.
        if (pending.size() >= (1u << 20)) {
          written = written && hostfiles::WriteAll(fd, pending);
          pending.clear();
        }
      }
    }
    written = written && hostfiles::WriteAll(fd, pending);
    // errno is read before close, which could change it; a close error replaces the reason only
    // when the writes themselves succeeded.
    std::string why = written ? std::string() : std::strerror(errno);
    if (::close(fd) != 0 && written) {
      written = false;
      why = std::strerror(errno);
    }
    if (!written) {
      std::error_code ec;
      fs::remove(bin_aside, ec);  // no half-written image stays behind
      throw MachineError("cannot write " + Quote(bin) + ": " + why);
    }
  }
  std::error_code ec;
  fs::rename(bin_aside, bin, ec);
  if (ec) {
    fs::remove(bin_aside, ec);
    throw MachineError("cannot write " + Quote(bin) + ": " + ec.message());
  }
  // The sheet is written only after the BIN is renamed into place, so it never names a BIN that is
  // not complete.
  files::ReplaceFile(cue, sheet);
}

void BuildIsoImage(const fs::path& iso, const fs::path& contents, std::string_view volume_id) {
  // xorriso writes to a temporary name and logs to the image's name plus ".xorriso.log"; both are
  // removed first so that no stale file is taken for this run's output.
  fs::path aside = files::TemporaryName(iso);
  fs::path output = iso;
  output += ".xorriso.log";
  std::error_code ec;
  fs::remove(aside, ec);
  fs::remove(output, ec);
  std::vector<std::string> argv = {
      "xorriso",    "-no_rc", "-abort_on", "FAILURE", "-outdev", aside.string(),    "-volid", std::string(volume_id),
      "-rockridge", "off",    "-joliet",   "off",     "-map",    contents.string(), "/",      "-commit"};
  int status = files::RunProgram(argv, output, kImageToolTimeout);
  std::string log;
  if (status != 0) {
    log = files::ReadFile(output, nullptr).value_or("");
    // Only the last 600 characters of a failed run's log go into the error, marked with a leading
    // "...".
    if (log.size() > 600) log = "..." + log.substr(log.size() - 600);
  }
  fs::remove(output, ec);
  if (status != 0) {
    fs::remove(aside, ec);
    throw MachineError("xorriso could not make " + Quote(iso) + " (exit status " + std::to_string(status) + "):\n" +
                       log);
  }
  fs::rename(aside, iso, ec);
  if (ec) {
    // The message is saved first because the remove below reuses ec.
    std::string why = ec.message();
    fs::remove(aside, ec);
    throw MachineError("cannot write " + Quote(iso) + ": " + why);
  }
}

void CreateDefaultMachine(const fs::path& folder) {
  MachinePaths paths(folder);
  MakeFolder(folder);
  // The entries are checked before the lock file is opened, so that neither the lock nor anything
  // made below goes through a link.
  CheckMachineEntries(paths);
  files::FileLock lock(paths.lock, kLockWait);
  // Checked under the lock: of two programs making the machine at once, the second finds the first
  // one's configuration and stops.
  if (MachineExists(folder)) throw MachineError("the folder " + Quote(folder) + " holds a machine already");

  auto drive = [](char letter, uint8_t scsi_id, const char* model, const char* revision, uint16_t cache_kb,
                  const char* image) {
    DriveConfig d;
    d.letter = letter;
    d.scsi_id = scsi_id;
    d.model = model;
    d.revision = revision;
    d.cache_kb = cache_kb;
    d.image = image;
    return d;
  };
  Config config;
  config.drives = {drive('D', 2, "VN-UMBA", "1.10", 256, "discs/audio.cue"),
                   drive('E', 3, "VN-TOBIN", "2.04", 128, "discs/data.iso")};
  // These references stay valid because config.drives is not changed after this point.
  const DriveConfig& audio = config.drives[0];
  const DriveConfig& data = config.drives[1];

  MakeFolder(paths.state_folder);
  MakeFolder(paths.windows_session);
  MakeFolder(paths.discs);
  MakeDriveC(paths);
  std::error_code ec;
  // An image that is already there is kept, so a retry after an interrupted creation does not
  // generate it again.
  if (!fs::exists(folder / audio.image, ec)) WriteToneImage(folder / audio.image, {440.0, 660.0, 880.0}, 4);
  if (!fs::exists(folder / data.image, ec)) MakeDataDisc(folder / data.image);
  // The configuration comes last: a machine whose making was cut short has none, and the next
  // attempt makes what is missing.
  files::ReplaceFile(paths.config, ConfigDocument(config).Text());
}

}  // namespace machine
