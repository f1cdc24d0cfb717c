#include "machine/config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "hostfiles/ascii_case.h"
#include "machine/error.h"
#include "values.h"

namespace machine {

namespace {

constexpr char kMemory[] = "memory";
constexpr char kWindows[] = "windows";

// "drive D" (or "drive D:") gives D.
std::optional<char> DriveLetterOf(const std::string& section) {
  if (!hostfiles::ascii::EqualNoCase(std::string_view(section).substr(0, 6), "drive ")) return std::nullopt;
  std::string rest = section.substr(6);
  while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  if (rest.size() == 2 && rest[1] == ':') rest.pop_back();
  if (rest.size() != 1 || !std::isalpha(static_cast<unsigned char>(rest[0]))) return std::nullopt;
  return hostfiles::ascii::Upper(rest[0]);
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
  return std::pair{static_cast<uint8_t>(std::stoi(text.substr(0, dot))),
                   static_cast<uint8_t>(std::stoi(text.substr(dot + 1)))};
}

}  // namespace

bool IsDosVersion(const std::string& text) {
  auto parsed = ParseDosVersion(text);
  return parsed && parsed->first >= 2;
}

const DriveConfig* Config::FindDrive(char letter) const {
  letter = hostfiles::ascii::Upper(letter);
  for (const DriveConfig& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

DriveConfig* Config::FindDrive(char letter) { return const_cast<DriveConfig*>(std::as_const(*this).FindDrive(letter)); }

std::string DriveSection(char letter) { return std::string("drive ") + letter; }

namespace {

const char* DriverName(cdrom::DriverKind kind) { return kind == cdrom::DriverKind::kMaker ? "maker" : "foreign"; }

// Writes the fields of one section of machine.ini: all of them, or with `only` just the one at
// that address (a change from the front panel), setting *found when it is written; given `text`,
// that is the value written. Each method has a twin in LoadIo that reads the same key back, so
// the visitors below name every key once for reading and writing.
class StoreIo {
 public:
  StoreIo(IniDocument& ini, std::string section, const void* only = nullptr, bool* found = nullptr,
          const std::string* text = nullptr)
      : ini_(ini), section_(std::move(section)), only_(only), found_(found), text_(text) {}

  template <class T>
  void Number(const char* key, const T& v, uint64_t /*max*/) {
    Put(key, &v, std::to_string(v));
  }
  void Flag(const char* key, const bool& v) { Put(key, &v, values::Flag(v)); }
  void Text(const char* key, const std::string& v) { Put(key, &v, v); }
  // Both numbers of the version in one key; the field is the major number.
  void DosVersion(const char* key, const DosEnvironment& dos) { Put(key, &dos.version_major, DosVersionText(dos)); }
  void Driver(const char* key, const cdrom::DriverKind& v) { Put(key, &v, DriverName(v)); }
  // Checks of what was read; a value written is checked when it is read again.
  template <class Problem>
  void Check(const Problem& /*problem*/) {}
  template <class Problem>
  void LateCheck(const Problem& /*problem*/) {}

 private:
  void Put(const char* key, const void* field, const std::string& value) {
    if (only_ != nullptr && field != only_) return;
    ini_.Set(section_, key, text_ != nullptr ? *text_ : value);
    if (found_ != nullptr) *found_ = true;
  }

  IniDocument& ini_;
  std::string section_;
  const void* only_;
  bool* found_;
  const std::string* text_;
};

// Reads the fields of one section; an absent key leaves the field at its default.
class LoadIo {
 public:
  // `late` collects the checks that wait until every fixed section is read (without it, they
  // are made at once).
  LoadIo(const values::Reader& r, std::string section, std::vector<std::function<void()>>* late = nullptr)
      : r_(r), section_(std::move(section)), late_(late) {}

  template <class T>
  void Number(const char* key, T& v, uint64_t max) {
    last_ = key;
    v = static_cast<T>(r_.Number(section_, key, v, max));
  }
  void Flag(const char* key, bool& v) {
    last_ = key;
    v = r_.Flag(section_, key, v);
  }
  void Text(const char* key, std::string& v) {
    last_ = key;
    v = r_.Text(section_, key).value_or(v);
  }
  void DosVersion(const char* key, DosEnvironment& dos) {
    last_ = key;
    std::optional<std::string> text = r_.Text(section_, key);
    if (!text) return;
    auto parsed = ParseDosVersion(*text);
    if (!IsDosVersion(*text)) {
      r_.Fail(section_, key, "expected a DOS version such as 6.22 (20.30 for OS/2), found \"" + *text + "\"");
    }
    dos.version_major = parsed->first;
    dos.version_minor = parsed->second;
  }
  void Driver(const char* key, cdrom::DriverKind& v) {
    last_ = key;
    std::optional<std::string> text = r_.Text(section_, key);
    if (!text) return;
    if (*text == DriverName(cdrom::DriverKind::kMaker)) {
      v = cdrom::DriverKind::kMaker;
    } else if (*text == DriverName(cdrom::DriverKind::kForeign)) {
      v = cdrom::DriverKind::kForeign;
    } else {
      r_.Fail(section_, key, "expected maker or foreign, found \"" + *text + "\"");
    }
  }
  // `problem()` tells what is wrong with the value just read, or gives "".
  template <class Problem>
  void Check(const Problem& problem) {
    std::string what = problem();
    if (!what.empty()) r_.Fail(section_, last_, what);
  }
  // A check made after the fixed sections are read, so that a file with several faults has
  // them reported (and repaired) in the same order as ever.
  template <class Problem>
  void LateCheck(const Problem& problem) {
    if (late_ == nullptr) return Check(problem);
    late_->push_back([r = &r_, section = section_, key = last_, problem] {
      std::string what = problem();
      if (!what.empty()) r->Fail(section, key, what);
    });
  }

 private:
  const values::Reader& r_;
  std::string section_;
  std::vector<std::function<void()>>* late_;
  const char* last_ = "";  // the key read last
};

// The keys of machine.ini, one line each. `C` is Config (or DriveConfig), const when writing.
template <class Io, class C>
void VisitMemory(Io& io, C& c) {
  io.Number("conventional_kb", c.conventional_kb, 640);
  io.Check([&] { return std::string(c.conventional_kb < 64 ? "at least 64 KB are needed" : ""); });
  io.Number("xms_kb", c.xms_kb, 65535);
  io.Number("upper_memory_kb", c.upper_memory_kb, 384);
}

template <class Io, class C>
void VisitWindows(Io& io, C& c) {
  io.Text("directory", c.windows_directory);
  const std::string& dir = c.windows_directory;
  io.Check([&] {
    bool on_c = dir.size() >= 3 && hostfiles::ascii::Upper(dir[0]) == 'C' && dir.substr(1, 2) == ":\\";
    return on_c ? std::string() : "expected a directory on drive C: such as C:\\WINDOWS, found \"" + dir + "\"";
  });
  io.Check([&] {
    return PlainDosDirectory(dir)
               ? std::string()
               : "expected a directory of plain names such as C:\\WINDOWS (no \".\" or \"..\"), found \"" + dir + "\"";
  });
}

// The check of a driver's version text.
template <class D>
auto VersionFits(D& driver) {
  return [&driver] {
    return std::string(driver.version.size() > kMaxDriverVersionLength ? "a version text has at most 19 characters"
                                                                       : "");
  };
}

template <class Io, class C>
void VisitCdrom(Io& io, C& c) {
  io.Flag("extensions", c.extensions);
  io.Flag("maker_driver", c.maker.loaded);
  io.Text("maker_driver_version", c.maker.version);
  io.LateCheck(VersionFits(c.maker));
  io.Flag("foreign_driver", c.foreign.loaded);
  io.Text("foreign_driver_version", c.foreign.version);
  io.LateCheck(VersionFits(c.foreign));
  io.Flag("aspi_manager", c.aspi_manager);
}

template <class Io, class C>
void VisitDos(Io& io, C& c) {
  io.DosVersion("version", c.dos);
  io.Flag("windows", c.dos.windows);
  io.Flag("desqview", c.dos.desqview);
  io.Flag("loadhigh", c.dos.loadhigh);
}

// The sections every machine has, in the order they are read and written; `io(section)` gives
// the Io of a section.
template <class IoFor, class C>
void VisitFixedSections(IoFor io, C& c) {
  auto memory = io(kMemory);
  VisitMemory(memory, c);
  auto windows = io(kWindows);
  VisitWindows(windows, c);
  auto cdrom = io(kCdromSection);
  VisitCdrom(cdrom, c);
  auto dos = io(kDosSection);
  VisitDos(dos, c);
}

template <class Io, class D>
void VisitDrive(Io& io, D& d) {
  io.Driver("driver", d.driver);
  io.Number("scsi_id", d.scsi_id, 7);
  io.Number("host_adapter", d.host_adapter, 255);
  io.Text("model", d.model);
  io.Check([&] {
    return d.model.empty() || d.model.size() > 13 ? "expected 1 to 13 characters, found \"" + d.model + "\""
                                                  : std::string();
  });
  io.Text("revision", d.revision);
  io.Check([&] {
    return d.revision.size() > 5 ? "expected at most 5 characters, found \"" + d.revision + "\"" : std::string();
  });
  io.Number("cache_kb", d.cache_kb, 65535);
  io.Flag("host_adapter_suits_acceleration", d.host_adapter_suits_acceleration);
  io.Text("image", d.image);
  io.Check([&] {
    return ImageIdStaysInside(d.image)
               ? std::string()
               : "an image named relative to the machine folder must lie inside it, found \"" + d.image + "\"";
  });
}

}  // namespace

Config ParseConfig(const IniDocument& ini, const std::filesystem::path& file) {
  values::Reader r(ini, "the configuration \"" + file.string() + "\"");
  Config c;
  std::vector<std::function<void()>> late;
  VisitFixedSections([&](const char* section) { return LoadIo(r, section, &late); }, c);
  for (const std::function<void()>& check : late) check();

  for (const std::string& section : ini.Sections()) {
    std::optional<char> letter = DriveLetterOf(section);
    if (!letter) {
      if (hostfiles::ascii::EqualNoCase(std::string_view(section).substr(0, 5), "drive")) {
        r.Fail(section, "(section)", "a drive section is named [drive X] with one drive letter X");
      }
      continue;
    }
    if (*letter < 'D')
      r.Fail(section, "(section)", "CD-ROM drives take the letters D to Z (A to C are the PC's own disks)");
    if (c.FindDrive(*letter)) r.Fail(section, "(section)", std::string("drive ") + *letter + ": is described twice");
    DriveConfig d;
    d.letter = *letter;
    LoadIo io(r, section);
    VisitDrive(io, d);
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
  VisitFixedSections([&](const char* section) { return StoreIo(ini, section); }, c);
  bool first = true;
  for (const DriveConfig& d : c.drives) {
    ini.AddComment("");
    if (first) {
      ini.AddComment("CD-ROM drives: the driver that serves each (maker or foreign), what the drive is,");
      ini.AddComment("and the disc image in it (relative to this folder; empty for no disc).");
      first = false;
    }
    StoreIo io(ini, DriveSection(d.letter));
    VisitDrive(io, d);
  }
  return ini;
}

void StoreConfigField(const Config& config, const void* field, IniDocument& ini) {
  bool found = false;
  VisitFixedSections([&](const char* section) { return StoreIo(ini, section, field, &found); }, config);
  for (const DriveConfig& d : config.drives) {
    StoreIo io(ini, DriveSection(d.letter), field, &found);
    VisitDrive(io, d);
  }
  if (!found) throw std::logic_error("machine.ini keeps no such field of the configuration");
}

void SetConfigText(IniDocument& ini, ConfigField field, const std::string& value) {
  const Config config;
  bool found = false;
  VisitFixedSections([&](const char* section) { return StoreIo(ini, section, field(config), &found, &value); }, config);
  if (!found) throw std::logic_error("machine.ini keeps no such field of the configuration");
}

}  // namespace machine
