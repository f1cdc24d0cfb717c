// The drive poll: every 13th handled timer tick it asks each drive of the driver whether its disc
// changed, writes the disc's volume label (or "Audio CD", "Unknown", "No Disc") into the grid's
// Volume column, and with AutoPlay on starts a newly inserted disc: a data disc by its
// AUTORUN.INF command, an audio disc by playing its audio tracks.
#include "drive_poll.h"

#include <cctype>
#include <cstring>
#include <string>

#include "audio_pages.h"
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/text_utils.h"
#include "common/toc.h"
#include "dos/dos.h"
#include "vandtest.h"
#include "win/profile.h"
#include "win/shell.h"
#include "win/user.h"

namespace vandwin {

uint16_t PollTicks = 8;
uint8_t AutoPlaySuppressed = 1;
common::TocRecord PollToc{};

void ResetDrivePollGlobals() {
  PollTicks = 8;
  AutoPlaySuppressed = 1;
  PollToc = {};
}

namespace {

constexpr int kVolumeColumn = 5;
constexpr uint32_t kVolumeDescriptorSector = 16;
constexpr int kAutorunValueSize = 64;
constexpr size_t kCommandLength = 64;
constexpr size_t kLabelOffset = 40;
constexpr size_t kLabelLength = 13;

std::string AutorunValue(const std::string& path, const char* key) {
  char buffer[kAutorunValueSize] = {};
  win::GetPrivateProfileString("AUTORUN", key, "", buffer, kAutorunValueSize, path.c_str());
  return buffer;
}

// Makes "X:\..." the current drive and directory. A failure leaves them as they are.
void ChangeDriveAndDirectory(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return;
  dos::SetCurrentDrive(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A'));
  dos::ChangeDirectory(path);
}

// Starts the data disc's AUTORUN.INF command with the disc's root as the current directory.
void DataDiscAutoPlay(const std::string& drive) {
  std::string command = ReadAutorunCommand(drive).substr(0, kCommandLength);
  if (command.empty()) return;
  // The full directory is kept, however long, so that it can be restored.
  std::string saved(1, static_cast<char>('A' + dos::GetCurrentDrive()));
  std::string directory;
  dos::GetCurrentDirectory(0, directory);
  saved += ":\\" + directory;
  ChangeDriveAndDirectory(drive + "\\");
  win::WinExec(common::StrToPCharRing(drive + command), win::SW_SHOWNORMAL);
  ChangeDriveAndDirectory(saved);
}

// Plays the audio disc from its first audio track to the end of its last one.
void AudioDiscAutoPlay() {
  ReadAudioToc();
  if (AudioTrackCount == 0) return;
  PlayToAudioEnd(common::MsfToLba(AudioToc.entry(FirstAudioTrack).start));
}

// What the disc in the current drive holds, for the grid's Volume column; starts it when
// AutoPlay asks for it. `drive` is the row's drive as letter and colon. Sets `read` to false
// when neither the table of contents nor sector 16 could be read.
std::string ReadDisc(const std::string& drive, bool autoplay, bool& read) {
  read = true;
  bool toc_read = common::DrvReadToc(PollToc);
  if (!toc_read) PollToc = {};
  if (common::DrvReadLong(1, kVolumeDescriptorSector, common::TransferBlock.real_mode_address,
                          common::kTransferBlockSize)) {
    const char* sector = reinterpret_cast<const char*>(common::TransferBlock.protected_pointer);
    std::string identifier(sector + 1, 5);
    if (identifier != "CD001") return identifier;
    std::string label(sector + kLabelOffset, kLabelLength);
    label = label.substr(0, label.find(' '));
    if (autoplay) DataDiscAutoPlay(drive);
    return label;
  }
  // Neither the table of contents nor sector 16, with a disc in the drive: the drive is not ready
  // (it may still be spinning the disc up). Nothing is decided or started on it.
  if (!toc_read) {
    read = false;
    return "Unknown";
  }
  if (PollToc.entries[0].control == common::kDataTrackControl) return "Unknown";
  if (autoplay) AudioDiscAutoPlay();
  return "Audio CD";
}

}  // namespace

std::string ReadAutorunCommand(const std::string& root) {
  std::string path = root + "\\AUTORUN.INF";
  if (!common::FileIsPresent(path)) return {};
  std::string value = AutorunValue(path, "shell\\sym");
  std::erase(value, '&');
  if (value.find("Play") != std::string::npos && value.find("Title") != std::string::npos) {
    value = AutorunValue(path, "shell\\sym\\command");
  } else {
    value.clear();
  }
  if (value.empty()) value = AutorunValue(path, "open");
  return value;
}

void DrivePollSection() {
  ++PollTicks;
  if (PollTicks <= 12) return;
  PollTicks = 0;
  PollDrives();
}

void PollDrives() {
  const uint16_t user_drive = common::CurrentDrive;
  common::DrvGetDriverStatus();
  int drives = GridDriveCount();
  vcl::TStringGrid& grid = *Form1->DriveGrid;
  for (int row = 1; row <= drives; ++row) {
    uint8_t& stored_state = DriveStates[static_cast<size_t>(row - 1)];
    common::CurrentDrive = common::DriveLetterList[static_cast<size_t>(row - 1)];
    common::DrvMediaChanged();
    if (common::DrvDeviceStatus() & (common::kDeviceDoorOpen | common::kDeviceNoDisc)) {
      grid.SetCells(kVolumeColumn, row, "No Disc");
      continue;
    }
    common::DrvGetDriveInfo();
    if (common::DriveInfo.disc_state == stored_state) continue;
    DiscChanged = 1;
    bool autoplay = Form1->AutoPlayOn == 1 && AutoPlaySuppressed == 0;
    bool read = false;
    grid.SetCells(kVolumeColumn, row, ReadDisc(grid.Cells(0, row), autoplay, read));
    // A disc that could not be read yet is read again at the next pass, and started then.
    if (!read) continue;
    common::DrvGetDriveInfo();
    stored_state = common::DriveInfo.disc_state;
  }
  common::CurrentDrive = user_drive;
  AutoPlaySuppressed = 0;
}

void TForm1::AutoCbClick(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  BusyScope busy;
  AutoPlayOn = AutoCb->Checked() ? 1 : 0;
  WriteSettingFlag("Autorun", AutoPlayOn != 0);
}

}  // namespace vandwin
