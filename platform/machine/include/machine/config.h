// The machine's configuration, machine.ini: what the PC is made of. The programs only read it;
// the front panel's commands and the creation of a machine write it, keeping its comments and
// every line they do not know.
//
//   [memory]   conventional_kb, xms_kb, upper_memory_kb (0: no upper memory)
//   [windows]  directory (a DOS path on drive C:)
//   [dos]      version (major.minor, as int 21h AH=30h reports it; 10 and more: an OS/2 DOS
//              session), windows and desqview (yes/no: DOS runs under a multitasking host or
//              DesqView), loadhigh (yes/no: DOS programs are started with LOADHIGH)
//   [cdrom]    extensions (yes/no: the CD-ROM extensions are loaded),
//              maker_driver, maker_driver_version, foreign_driver, foreign_driver_version,
//              aspi_manager (yes/no: the ASPI manager for DOS, "SCSIMGR$", is loaded)
//   [drive X]  one section per CD-ROM drive X (D to Z): driver (maker/foreign), scsi_id,
//              host_adapter, model, revision, cache_kb, host_adapter_suits_acceleration,
//              image (a disc image, relative to the machine folder or absolute; empty: no disc)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "machine/ini.h"

namespace machine {

struct DriveConfig {
  char letter = 'D';
  cdrom::DriverKind driver = cdrom::DriverKind::kMaker;
  uint8_t scsi_id = 2;
  uint8_t host_adapter = 0;
  std::string model = "VN-UMBA";
  std::string revision = "1.00";
  uint16_t cache_kb = 256;
  bool host_adapter_suits_acceleration = true;
  std::string image;
  bool operator==(const DriveConfig&) const = default;
};

struct DriverConfig {
  bool loaded = true;
  std::string version;
  bool operator==(const DriverConfig&) const = default;
};

// What DOS programs find about the DOS they run on.
struct DosEnvironment {
  uint8_t version_major = 6;
  uint8_t version_minor = 22;
  bool windows = false;
  bool desqview = false;
  bool loadhigh = false;
  bool os2() const { return version_major >= 10; }
  bool operator==(const DosEnvironment&) const = default;
};

struct Config {
  uint16_t conventional_kb = 640;
  uint32_t xms_kb = 15360;
  uint16_t upper_memory_kb = 128;
  std::string windows_directory = "C:\\WINDOWS";
  bool extensions = true;
  DriverConfig maker{true, "1.64"};
  DriverConfig foreign{true, "2.10"};
  bool aspi_manager = true;
  DosEnvironment dos;
  std::vector<DriveConfig> drives;

  const DriveConfig* FindDrive(char letter) const;
  DriveConfig* FindDrive(char letter);
  bool operator==(const Config&) const = default;
};

// Reads a configuration; throws MachineError naming the file, the section and the key at fault.
Config ParseConfig(const IniDocument& ini, const std::filesystem::path& file);

// Whether a disc image id (from machine.ini or the state file) may be opened: an id relative to
// the machine folder must not climb out of it with ".."; an image elsewhere is named by its
// absolute path, as the front panel writes it for an image the user chose.
bool ImageIdStaysInside(const std::string& image);

// The document of a new machine's configuration, with comments that explain it.
IniDocument ConfigDocument(const Config& config);

// Writes the line of one field of `config` into `ini` and leaves every other line as it is:
// `field` points at a field of `config` (for the DOS version, at its major number). Throws
// std::logic_error when machine.ini keeps no such field.
void StoreConfigField(const Config& config, const void* field, IniDocument& ini);
// A field of machine.ini's fixed sections, by where it lies in a configuration, as in
// [](const Config& c) -> const void* { return &c.extensions; } (for the DOS version, its major
// number).
using ConfigField = const void* (*)(const Config& config);
// Writes `value` as the text of that field's line, as a user would type it; every other line
// stays. Throws std::logic_error for a field that machine.ini does not keep.
void SetConfigText(IniDocument& ini, ConfigField field, const std::string& value);

// Section names that the front panel writes.
std::string DriveSection(char letter);
inline constexpr char kCdromSection[] = "cdrom";
inline constexpr char kDosSection[] = "dos";
// The DOS version as machine.ini writes it ("6.22").
std::string DosVersionText(const DosEnvironment& dos);
// The longest version text of a driver.
inline constexpr std::size_t kMaxDriverVersionLength = 19;
// Whether the configuration takes this text as the DOS version: 1 or 2 digits, a dot, 1 or 2
// digits, 2.00 at least.
bool IsDosVersion(const std::string& text);

}  // namespace machine
