#include "machine/config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "machine/error.h"
#include "values.h"

namespace machine {

namespace {

constexpr char kMemory[] = "memory";
constexpr char kWindows[] = "windows";

// "drive D" (or "drive D:") gives D.
std::optional<char> DriveLetterOf(const std::string& section) {
  std::string s = section;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s.rfind("drive ", 0) != 0) return std::nullopt;
  std::string rest = s.substr(6);
  while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  if (rest.size() == 2 && rest[1] == ':') rest.pop_back();
  if (rest.size() != 1 || !std::isalpha(static_cast<unsigned char>(rest[0]))) return std::nullopt;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
}

// A directory of drive C: whose every name is a plain one: no "." or "..", no "/" and no control
// characters, so that the host folder built from it stays inside the machine's drive C:.
bool PlainDosDirectory(const std::string& directory) {
  std::size_t pos = 3;
  while (pos <= directory.size()) {
    std::size_t end = std::min(directory.find('\\', pos), directory.size());
    std::string name = directory.substr(pos, end - pos);
    if (name == "." || name == "..") return false;
    if (name.empty() && end < directory.size()) return false;
    for (unsigned char ch : name) {
      if (ch < 0x20 || ch == 0x7F || ch == '/') return false;
    }
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool ImageIdStaysInside(const std::string& image) {
  std::filesystem::path p(image);
  if (p.is_absolute()) return true;
  return std::none_of(p.begin(), p.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

std::string DosVersionText(const DosEnvironment& dos) {
  char text[8];
  std::snprintf(text, sizeof text, "%u.%02u", unsigned{dos.version_major}, unsigned{dos.version_minor});
  return text;
}

namespace {

// "6.22" gives 6 and 22; nullopt for anything else than 1 or 2 digits, a dot and 1 or 2 digits.
std::optional<std::pair<uint8_t, uint8_t>> ParseDosVersion(const std::string& text) {
  std::size_t dot = text.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 2 &&
           std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  if (dot == std::string::npos || !digits(std::string_view(text).substr(0, dot)) ||
      !digits(std::string_view(text).substr(dot + 1))) {
    return std::nullopt;
  }
  return std::pair{static_cast<uint8_t>(std::stoi(text.substr(0, dot))), static_cast<uint8_t>(std::stoi(text.substr(dot + 1)))};
}

}  // namespace

bool IsDosVersion(const std::string& text) {
  auto parsed = ParseDosVersion(text);
  return parsed && parsed->first >= 2;
}

const DriveConfig* Config::FindDrive(char letter) const {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const DriveConfig& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

std::string DriveSection(char letter) { return std::string("drive ") + letter; }

Config ParseConfig(const IniDocument& ini, const std::filesystem::path& file) {
  values::Reader r(ini, "the configuration \"" + file.string() + "\"");
  Config c;
  c.conventional_kb = static_cast<uint16_t>(r.Number(kMemory, "conventional_kb", c.conventional_kb, 640));
  if (c.conventional_kb < 64) r.Fail(kMemory, "conventional_kb", "at least 64 KB are needed");
  c.xms_kb = static_cast<uint32_t>(r.Number(kMemory, "xms_kb", c.xms_kb, 65535));
  c.upper_memory_kb = static_cast<uint16_t>(r.Number(kMemory, "upper_memory_kb", c.upper_memory_kb, 384));
  c.windows_directory = r.Text(kWindows, "directory").value_or(c.windows_directory);
  if (c.windows_directory.size() < 3 || std::toupper(static_cast<unsigned char>(c.windows_directory[0])) != 'C' ||
      c.windows_directory.substr(1, 2) != ":\\") {
    r.Fail(kWindows, "directory", "expected a directory on drive C: such as C:\\WINDOWS, found \"" + c.windows_directory + "\"");
  }
  if (!PlainDosDirectory(c.windows_directory)) {
    r.Fail(kWindows, "directory", "expected a directory of plain names such as C:\\WINDOWS (no \".\" or \"..\"), found \"" +
                                      c.windows_directory + "\"");
  }

  c.extensions = r.Flag(kCdromSection, "extensions", c.extensions);
  c.maker.loaded = r.Flag(kCdromSection, "maker_driver", c.maker.loaded);
  c.maker.version = r.Text(kCdromSection, "maker_driver_version").value_or(c.maker.version);
  c.foreign.loaded = r.Flag(kCdromSection, "foreign_driver", c.foreign.loaded);
  c.foreign.version = r.Text(kCdromSection, "foreign_driver_version").value_or(c.foreign.version);
  c.aspi_manager = r.Flag(kCdromSection, "aspi_manager", c.aspi_manager);
  if (std::optional<std::string> version = r.Text(kDosSection, "version")) {
    auto parsed = ParseDosVersion(*version);
    if (!IsDosVersion(*version)) {
      r.Fail(kDosSection, "version", "expected a DOS version such as 6.22 (20.30 for OS/2), found \"" + *version + "\"");
    }
    c.dos.version_major = parsed->first;
    c.dos.version_minor = parsed->second;
  }
  c.dos.windows = r.Flag(kDosSection, "windows", c.dos.windows);
  c.dos.desqview = r.Flag(kDosSection, "desqview", c.dos.desqview);
  c.dos.loadhigh = r.Flag(kDosSection, "loadhigh", c.dos.loadhigh);
  for (const char* key : {"maker_driver_version", "foreign_driver_version"}) {
    std::string v = r.Text(kCdromSection, key).value_or("");
    if (v.size() > kMaxDriverVersionLength) r.Fail(kCdromSection, key, "a version text has at most 19 characters");
  }

  for (const std::string& section : ini.Sections()) {
    std::optional<char> letter = DriveLetterOf(section);
    if (!letter) {
      if (section.size() >= 5 && std::equal(section.begin(), section.begin() + 5, "drive",
                                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        r.Fail(section, "(section)", "a drive section is named [drive X] with one drive letter X");
      }
      continue;
    }
    if (*letter < 'D') r.Fail(section, "(section)", "CD-ROM drives take the letters D to Z (A to C are the PC's own disks)");
    if (c.FindDrive(*letter)) r.Fail(section, "(section)", std::string("drive ") + *letter + ": is described twice");
    DriveConfig d;
    d.letter = *letter;
    std::string driver = r.Text(section, "driver").value_or("maker");
    if (driver == "maker") {
      d.driver = cdrom::DriverKind::kMaker;
    } else if (driver == "foreign") {
      d.driver = cdrom::DriverKind::kForeign;
    } else {
      r.Fail(section, "driver", "expected maker or foreign, found \"" + driver + "\"");
    }
    d.scsi_id = static_cast<uint8_t>(r.Number(section, "scsi_id", d.scsi_id, 7));
    d.host_adapter = static_cast<uint8_t>(r.Number(section, "host_adapter", d.host_adapter, 255));
    d.model = r.Text(section, "model").value_or(d.model);
    d.revision = r.Text(section, "revision").value_or(d.revision);
    if (d.model.empty() || d.model.size() > 13) r.Fail(section, "model", "expected 1 to 13 characters, found \"" + d.model + "\"");
    if (d.revision.size() > 5) r.Fail(section, "revision", "expected at most 5 characters, found \"" + d.revision + "\"");
    d.cache_kb = static_cast<uint16_t>(r.Number(section, "cache_kb", d.cache_kb, 65535));
    d.host_adapter_suits_acceleration = r.Flag(section, "host_adapter_suits_acceleration", true);
    d.image = r.Text(section, "image").value_or("");
    if (!ImageIdStaysInside(d.image)) {
      r.Fail(section, "image", "an image named relative to the machine folder must lie inside it, found \"" + d.image + "\"");
    }
    c.drives.push_back(d);
  }
  return c;
}

IniDocument ConfigDocument(const Config& c) {
  std::string error;
  IniDocument ini = *IniDocument::Parse(
      "; The simulated PC that the Vandrel programs run on. The programs only read this file;\n"
      "; the front panel (vandpc) changes the lines it manages and keeps everything else.\n"
      "\n"
      "; Memory of the PC in KB: conventional memory, extended memory through the XMS driver,\n"
      "; upper memory that DOS can hand out (0: none).\n"
      "[memory]\n"
      "\n"
      "; The Windows directory, on drive C: (the folder C inside the machine folder).\n"
      "[windows]\n"
      "\n"
      "; The CD-ROM extensions (the MSCDEX line of C:\\AUTOEXEC.BAT) and the CD-ROM drivers\n"
      "; loaded at start: the maker's driver and a foreign one, with their version texts; and the\n"
      "; ASPI manager for DOS, through which programs send SCSI commands to the drives.\n"
      "[cdrom]\n"
      "\n"
      "; What DOS programs find at start: the DOS version (10 and more is an OS/2 DOS session),\n"
      "; Windows or DesqView around DOS, and whether they are started with LOADHIGH.\n"
      "[dos]\n",
      &error);
  ini.Set(kMemory, "conventional_kb", std::to_string(c.conventional_kb));
  ini.Set(kMemory, "xms_kb", std::to_string(c.xms_kb));
  ini.Set(kMemory, "upper_memory_kb", std::to_string(c.upper_memory_kb));
  ini.Set(kWindows, "directory", c.windows_directory);
  ini.Set(kCdromSection, "extensions", values::Flag(c.extensions));
  ini.Set(kCdromSection, "maker_driver", values::Flag(c.maker.loaded));
  ini.Set(kCdromSection, "maker_driver_version", c.maker.version);
  ini.Set(kCdromSection, "foreign_driver", values::Flag(c.foreign.loaded));
  ini.Set(kCdromSection, "foreign_driver_version", c.foreign.version);
  ini.Set(kCdromSection, "aspi_manager", values::Flag(c.aspi_manager));
  ini.Set(kDosSection, "version", DosVersionText(c.dos));
  ini.Set(kDosSection, "windows", values::Flag(c.dos.windows));
  ini.Set(kDosSection, "desqview", values::Flag(c.dos.desqview));
  ini.Set(kDosSection, "loadhigh", values::Flag(c.dos.loadhigh));
  bool first = true;
  for (const DriveConfig& d : c.drives) {
    ini.AddComment("");
    if (first) {
      ini.AddComment("CD-ROM drives: the driver that serves each (maker or foreign), what the drive is,");
      ini.AddComment("and the disc image in it (relative to this folder; empty for no disc).");
      first = false;
    }
    std::string s = DriveSection(d.letter);
    ini.Set(s, "driver", d.driver == cdrom::DriverKind::kMaker ? "maker" : "foreign");
    ini.Set(s, "scsi_id", std::to_string(d.scsi_id));
    ini.Set(s, "host_adapter", std::to_string(d.host_adapter));
    ini.Set(s, "model", d.model);
    ini.Set(s, "revision", d.revision);
    ini.Set(s, "cache_kb", std::to_string(d.cache_kb));
    ini.Set(s, "host_adapter_suits_acceleration", values::Flag(d.host_adapter_suits_acceleration));
    ini.Set(s, "image", d.image);
  }
  return ini;
}

}  // namespace machine
