// Discs read from image files, as emulator users keep them: ISO 9660 images (.iso) for data
// discs, CUE sheets with one BIN file of 2352-byte sectors (.cue) for audio and mixed discs.
// The files of a disc that carries an ISO 9660 file system (an .iso, or a CUE/BIN whose first
// track is a data track) can be read through a read-only DOS drive backend.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cdrom/disc.h"
#include "dos/backend.h"

namespace machine {

struct DiscImage {
  std::shared_ptr<const cdrom::Disc> disc;
  // The disc's files for the DOS drive letter, or nullptr when it has no ISO 9660 file system.
  std::shared_ptr<dos::DriveBackend> files;
};

// Opens an image. A file that is missing, truncated, malformed or no image at all throws
// MachineError with a message that names the file; nothing is written to the terminal.
DiscImage OpenDiscImage(const std::filesystem::path& path);

// What a disc holds, as the front panel shows it: the volume identifier of the ISO 9660 primary
// volume descriptor in sector 16 (trailing blanks removed), or nullopt when sector 16 holds none.
std::optional<std::string> VolumeIdentifier(const cdrom::Disc& disc);

// A raw 2352-byte mode-1 sector around 2048 bytes of user data: sync, header with the sector's
// BCD address and mode 1, the data, and the error-correction area left zero.
void MakeRawDataSector(uint32_t sector, std::span<const uint8_t, cdrom::kCookedSectorSize> data,
                       std::span<uint8_t, cdrom::kRawSectorSize> out);

}  // namespace machine
