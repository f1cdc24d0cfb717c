// The DOS file system: drive letters, a current directory per drive, 8.3 names looked up
// case-insensitively on the drives' backends, find-first, file handles and write faults.
//
// Errors for names DOS refuses (a refused character, a wildcard where a file is meant, a second
// dot, an empty name): path not found in a directory part of the path; in the last part, file not
// found for calls that look an entry up (open, delete, attributes, rename source, find-first) and
// path not found for calls that make one (create, make directory, rename target). Names longer than
// 8.3 are cut to 8.3, as DOS does. A path on a drive letter that is not mapped gives path not found
// (invalid drive for the calls that take a drive number).

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "dos/control.h"
#include "dos/dos.h"
#include "dos/host_backend.h"
#include "hostfiles/ascii_case.h"
#include "names.h"

namespace dos {

uint16_t DriveBackend::ListWanted(const BackendPath& directory, const std::function<bool(const std::string&)>& wanted,
                                  std::vector<EntryInfo>& entries) {
  if (const uint16_t error = List(directory, entries); error != kErrorNone) return error;
  std::erase_if(entries, [&](const EntryInfo& entry) { return !wanted(entry.name); });
  return kErrorNone;
}

namespace {

constexpr int kDriveCount = 26;
constexpr int kDefaultDrive = 2;  // C
// The process's handle table: 0 to 4 are the standard devices, files get 5 to 19.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kHandleCount = 20;
// Longest current directory that DOS keeps ("\" and up to 63 characters).
constexpr std::size_t kMaxDirectoryLength = 64;
// Longest full name ("C:\...").
constexpr std::size_t kMaxPathLength = 127;
// The most that int 21h 36h can report: 65535 clusters of 32 KB.
constexpr int64_t kMaxReportedFree = 0x7FFF8000;

struct DriveSlot {
  std::shared_ptr<DriveBackend> backend;
  std::vector<std::string> directory;  // DOS names of the current directory, from the root
};

struct Handle {
  std::shared_ptr<DriveBackend> backend;
  std::unique_ptr<FileStream> file;
  uint8_t access = kOpenRead;
  uint32_t position = 0;
  std::string full_name;  // "C:\DIR\FILE.EXT", for the write faults
};

struct WriteFault {
  std::string full_name;  // empty: every file
  uint16_t error = kErrorWriteFault;
  uint32_t from_offset = 0;
};

struct State {
  std::recursive_mutex mutex;
  std::array<DriveSlot, kDriveCount> drives;
  int current = kDefaultDrive;
  std::array<std::unique_ptr<Handle>, kHandleCount> handles;
  std::vector<WriteFault> faults;
};

State& S() {
  static State state;
  return state;
}

std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(S().mutex); }

// A stream may hold back the last writes through its handle. Whatever looks at files by name or
// through another handle first has every handle hand them over, so it sees what was written.
void HandOverWrites(const Handle* except = nullptr) {
  for (auto& handle : S().handles) {
    if (handle && handle.get() != except) (void)handle->file->Flush();
  }
}

// The other handles open on the same file as `handle`.
template <typename Step>
void ForOtherHandlesOf(const Handle& handle, Step step) {
  for (auto& other : S().handles) {
    if (other && other.get() != &handle && other->full_name == handle.full_name) step(*other->file);
  }
}

// A handle that cuts its file or closes it may give back on the drive the room set aside past the
// file's end, also the room that other handles of the file set aside: their held-back writes go
// to the drive before, and they set room aside again for their next ones.
void RoomGivenBack(const Handle& by) {
  ForOtherHandlesOf(by, [](FileStream& file) { file.RoomMayBeGone(); });
}

// Takes the lock and hands over held-back writes.
std::unique_lock<std::recursive_mutex> LockSettled() {
  auto lock = Lock();
  HandOverWrites();
  return lock;
}

// ---------------------------------------------------------------------------------------------
// Paths

// What the last part of a path has to be.
enum class Last {
  kName,       // a file or directory name
  kPattern,    // a name that may hold wildcards
  kDirectory,  // the whole path names a directory (a trailing "\", "." or ".." is fine)
};

struct DosPath {
  int drive = 0;
  std::vector<std::string> directories;  // DOS names from the root
  std::string fcb;                       // 11-character form of the last part; empty for kDirectory

  std::string Name() const { return names::Display(fcb); }
  std::string DirectoryText() const {  // "\DIR\SUB" ("\" for the root)
    std::string text;
    for (const std::string& d : directories) text += "\\" + d;
    return text.empty() ? "\\" : text;
  }
  std::string Full() const {
    std::string text = std::string(1, static_cast<char>('A' + drive)) + ":" + DirectoryText();
    if (!fcb.empty()) text += (directories.empty() ? "" : "\\") + Name();
    return text;
  }
};

int DriveOfLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// Resolves a path textually against the drive's current directory. `bad_name` is the error for a
// refused last part.
uint16_t ParsePath(std::string_view text, Last last, uint16_t bad_name, DosPath& out) {
  out = DosPath{};
  out.drive = S().current;
  if (text.size() >= 2 && text[1] == ':') {
    out.drive = DriveOfLetter(text[0]);
    if (out.drive < 0) return kErrorPathNotFound;
    text.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  const bool absolute = !text.empty() && (text[0] == '\\' || text[0] == '/');
  if (absolute) text.remove_prefix(1);
  while (true) {
    const std::size_t slash = text.find_first_of("\\/");
    parts.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (!absolute) out.directories = S().drives[out.drive].directory;

  std::string_view final_part;
  if (last != Last::kDirectory) {
    final_part = parts.back();
    parts.pop_back();
  } else if (parts.size() > 1 && parts.back().empty()) {
    parts.pop_back();  // "DIR\" names DIR
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!out.directories.empty()) out.directories.pop_back();  // ".." at the root stays there
      continue;
    }
    if (part.empty() && i == 0 && parts.size() == 1 && last == Last::kDirectory) continue;  // "X:" or "\"
    const auto fcb = names::ParseComponent(part, false);
    if (!fcb) return kErrorPathNotFound;
    out.directories.push_back(names::Display(*fcb));
  }
  if (last != Last::kDirectory) {
    const auto fcb = names::ParseComponent(final_part, last == Last::kPattern);
    if (!fcb) return bad_name;
    out.fcb = *fcb;
  }
  if (out.Full().size() > kMaxPathLength) return kErrorPathNotFound;
  return kErrorNone;
}

// An entry of a directory as DOS sees it.
struct Visible {
  std::string fcb;
  EntryInfo info;  // info.name is the backend's exact name
};

// The entries of a directory that DOS can see, in name order. Two host names that differ only in
// case show as one entry: the one written in upper case, else the first in host order. With
// `only`, just the entry of that name in FCB form (a lookup): the others are not read.
uint16_t VisibleEntries(DriveBackend& backend, const BackendPath& directory, std::vector<Visible>& out,
                        std::optional<std::string_view> only = std::nullopt) {
  out.clear();
  std::vector<EntryInfo> entries;
  auto fcb_of = [](const std::string& host_name) -> std::optional<std::string> {
    const auto name = names::VisibleName(host_name);
    if (!name) return std::nullopt;
    return names::ParseComponent(*name, false);
  };
  const uint16_t error = only ? backend.ListWanted(
                                    directory, [&](const std::string& name) { return fcb_of(name) == *only; }, entries)
                              : backend.List(directory, entries);
  if (error != kErrorNone) return error;
  for (EntryInfo& entry : entries) {
    std::optional<std::string> fcb = fcb_of(entry.name);
    if (!fcb) continue;
    out.push_back(Visible{std::move(*fcb), std::move(entry)});
  }
  std::sort(out.begin(), out.end(), [](const Visible& a, const Visible& b) {
    const bool a_exact = names::Display(a.fcb) == a.info.name;
    const bool b_exact = names::Display(b.fcb) == b.info.name;
    return std::tie(a.fcb, b_exact, a.info.name) < std::tie(b.fcb, a_exact, b.info.name);
  });
  out.erase(std::unique(out.begin(), out.end(), [](const Visible& a, const Visible& b) { return a.fcb == b.fcb; }),
            out.end());
  return kErrorNone;
}

std::optional<Visible> FindEntry(DriveBackend& backend, const BackendPath& directory, std::string_view fcb) {
  std::vector<Visible> entries;
  if (VisibleEntries(backend, directory, entries, fcb) != kErrorNone) return std::nullopt;
  for (Visible& entry : entries) {
    if (entry.fcb == fcb) return std::move(entry);
  }
  return std::nullopt;
}

// A path located on its drive: the backend, the directory's backend path and, when the last part
// exists, its entry.
struct Located {
  DosPath path;
  std::shared_ptr<DriveBackend> backend;
  BackendPath directory;
  std::optional<Visible> entry;

  BackendPath EntryPath() const {
    BackendPath p = directory;
    p.push_back(entry->info.name);
    return p;
  }
  BackendPath NewEntryPath() const {
    BackendPath p = directory;
    p.push_back(path.Name());
    return p;
  }
  bool IsDirectory() const { return entry && (entry->info.attributes & kAttrDirectory) != 0; }
};

uint16_t LocateDirectories(DriveBackend& backend, const std::vector<std::string>& directories, BackendPath& out) {
  out.clear();
  for (const std::string& name : directories) {
    const auto entry = FindEntry(backend, out, *names::ParseComponent(name, false));
    if (!entry || (entry->info.attributes & kAttrDirectory) == 0) return kErrorPathNotFound;
    out.push_back(entry->info.name);
  }
  return kErrorNone;
}

uint16_t Locate(std::string_view text, Last last, uint16_t bad_name, Located& out) {
  if (const uint16_t error = ParsePath(text, last, bad_name, out.path); error != kErrorNone) return error;
  out.backend = S().drives[out.path.drive].backend;
  if (!out.backend) return kErrorPathNotFound;
  if (const uint16_t error = LocateDirectories(*out.backend, out.path.directories, out.directory);
      error != kErrorNone) {
    return error;
  }
  if (!out.path.fcb.empty() && !names::HasWildcards(out.path.fcb)) {
    out.entry = FindEntry(*out.backend, out.directory, out.path.fcb);
  }
  return kErrorNone;
}

// Looks up an existing file (not a directory).
uint16_t LocateFile(std::string_view text, Located& out) {
  if (const uint16_t error = Locate(text, Last::kName, kErrorFileNotFound, out); error != kErrorNone) return error;
  if (!out.entry) return kErrorFileNotFound;
  if (out.IsDirectory()) return kErrorAccessDenied;
  return kErrorNone;
}

// Whether a path's last part names one of DOS's devices.
bool IsDevicePath(std::string_view text) {
  DosPath path;
  return ParsePath(text, Last::kName, kErrorFileNotFound, path) == kErrorNone && names::IsDeviceName(path.fcb);
}

// Checks that a file may be made or replaced at a located path.
uint16_t CheckWritableTarget(const Located& at) {
  if (at.backend->ReadOnly()) return kErrorAccessDenied;
  if (at.entry && (at.entry->info.attributes & (kAttrDirectory | kAttrReadOnly)) != 0) return kErrorAccessDenied;
  return kErrorNone;
}

// ---------------------------------------------------------------------------------------------
// Handles and faults

const WriteFault* FaultFor(const std::string& full_name) {
  for (const WriteFault& fault : S().faults) {
    if (fault.full_name.empty() || fault.full_name == full_name) return &fault;
  }
  return nullptr;
}

Handle* HandleOf(uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
  return S().handles[handle].get();
}

uint16_t FreeHandle(uint16_t& handle) {
  for (uint16_t h = kFirstFileHandle; h < kHandleCount; ++h) {
    if (!S().handles[h]) {
      handle = h;
      return kErrorNone;
    }
  }
  return kErrorTooManyOpenFiles;
}

// A handle on one of DOS's own character devices. NUL and CON take every byte written and give
// none to read (what reaches the screen is not kept); the ports and the clock have nothing
// attached here, so a write to them fails as DOS's critical error answered with Fail.
class DeviceStream : public FileStream {
 public:
  explicit DeviceStream(bool takes_writes) : takes_writes_(takes_writes) {}
  uint16_t Read(uint64_t, std::span<uint8_t>, uint32_t& count) override {
    count = 0;
    return kErrorNone;
  }
  uint16_t Write(uint64_t, std::span<const uint8_t> data, uint32_t& count) override {
    count = takes_writes_ ? static_cast<uint32_t>(data.size()) : 0;
    return takes_writes_ ? kErrorNone : kErrorWriteFault;
  }
  uint16_t Resize(uint64_t) override { return kErrorNone; }
  uint64_t Size() override { return 0; }

 private:
  bool takes_writes_;
};

// Opens a handle on the device that a located path names; never a file of the drive.
uint16_t OpenDevice(uint16_t slot, const Located& at, uint8_t access, uint16_t& handle) {
  const std::string name = names::Display(at.path.fcb.substr(0, 8) + "   ");
  auto entry = std::make_unique<Handle>();
  entry->backend = at.backend;
  entry->file = std::make_unique<DeviceStream>(name == "NUL" || name == "CON");
  entry->access = access;
  entry->full_name = name;
  S().handles[slot] = std::move(entry);
  handle = slot;
  return kErrorNone;
}

// Whether a handle holds the file open.
bool IsOpen(const Located& at) {
  const std::string full_name = at.path.Full();
  return std::ranges::any_of(S().handles, [&](const auto& h) { return h && h->full_name == full_name; });
}

uint16_t Install(uint16_t slot, const Located& at, uint8_t access, std::unique_ptr<FileStream> file) {
  auto entry = std::make_unique<Handle>();
  entry->backend = at.backend;
  entry->file = std::move(file);
  entry->access = access;
  entry->full_name = at.path.Full();
  S().handles[slot] = std::move(entry);
  return slot;
}

// Writes through a stream at an offset, obeying the write faults: a write that reaches the
// fault's offset writes nothing and fails.
uint16_t WriteChecked(FileStream& file, const std::string& full_name, uint32_t offset, std::span<const uint8_t> data,
                      uint32_t& count) {
  count = 0;
  if (uint64_t{offset} + data.size() > UINT32_MAX) return kErrorAccessDenied;
  if (const WriteFault* fault = FaultFor(full_name); fault && offset + data.size() > fault->from_offset) {
    if (fault->error != kErrorNone) return fault->error;
    // A full disk: what fits lands, and the count tells how much.
    return offset < fault->from_offset ? file.Write(offset, data.first(fault->from_offset - offset), count)
                                       : kErrorNone;
  }
  return file.Write(offset, data, count);
}

// ---------------------------------------------------------------------------------------------
// Find-first

struct Search {
  std::vector<SearchRecord> results;
  std::size_t next = 0;
};

void Fill(SearchRecord& record, const Search& search) {
  const SearchRecord& found = search.results[search.next - 1];
  record.attribute = found.attribute;
  record.time = found.time;
  record.date = found.date;
  record.size = found.size;
  record.name = found.name;
}

SearchRecord RecordOf(const EntryInfo& info, std::string name) {
  SearchRecord r;
  r.attribute = info.attributes;
  r.time = info.time;
  r.date = info.date;
  r.size = info.size;
  r.name = std::move(name);
  return r;
}

// The label as find-first gives it: its 11 characters in the form of a file name.
std::optional<std::string> LabelForm(const std::optional<std::string>& label) {
  if (!label || label->empty()) return std::nullopt;
  std::string fcb = hostfiles::ascii::ToUpper(label->substr(0, 11));
  fcb.resize(11, ' ');
  return fcb;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Find-first

uint16_t FindFirst(std::string_view pattern, uint8_t attributes, SearchRecord& record) {
  auto lock = LockSettled();
  FindClose(record);
  Located at;
  if (const uint16_t error = Locate(pattern, Last::kPattern, kErrorFileNotFound, at); error != kErrorNone) return error;
  auto search = std::make_shared<Search>();
  const bool root = at.path.directories.empty();
  if ((attributes & kAttrVolumeLabel) != 0 && root) {
    if (const auto label = LabelForm(at.backend->VolumeLabel()); label && names::Matches(at.path.fcb, *label)) {
      EntryInfo info;
      info.attributes = kAttrVolumeLabel;
      search->results.push_back(RecordOf(info, names::Display(*label)));
    }
  }
  if (attributes != kAttrVolumeLabel) {
    if (!root && (attributes & kAttrDirectory) != 0) {
      for (const bool dot_dot : {false, true}) {
        if (!names::Matches(at.path.fcb, names::DotForm(dot_dot))) continue;
        EntryInfo info;
        BackendPath of = at.directory;
        if (dot_dot) of.pop_back();
        if (at.backend->Stat(of, info) != kErrorNone) info = EntryInfo{};
        info.attributes = kAttrDirectory;
        info.size = 0;
        search->results.push_back(RecordOf(info, dot_dot ? ".." : "."));
      }
    }
    std::vector<Visible> entries;
    if (const uint16_t error = VisibleEntries(*at.backend, at.directory, entries); error != kErrorNone) return error;
    const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
    for (const Visible& entry : entries) {
      if (!names::Matches(at.path.fcb, entry.fcb)) continue;
      if ((entry.info.attributes & special & ~attributes) != 0) continue;
      search->results.push_back(RecordOf(entry.info, names::Display(entry.fcb)));
    }
  }
  if (search->results.empty()) return kErrorNoMoreFiles;
  search->next = 1;
  Fill(record, *search);
  record.state = search;
  return kErrorNone;
}

uint16_t FindNext(SearchRecord& record) {
  auto lock = Lock();
  auto search = std::static_pointer_cast<Search>(record.state);
  if (!search || search->next >= search->results.size()) return kErrorNoMoreFiles;
  ++search->next;
  Fill(record, *search);
  return kErrorNone;
}

void FindClose(SearchRecord& record) { record.state.reset(); }

// -----------------------------------------------------------------------------------------------
// Entries

uint16_t DeleteFile(std::string_view path) {
  auto lock = LockSettled();
  Located at;
  if (IsDevicePath(path)) return kErrorAccessDenied;
  if (const uint16_t error = LocateFile(path, at); error != kErrorNone) return error;
  if (const uint16_t error = CheckWritableTarget(at); error != kErrorNone) return error;
  if (IsOpen(at)) return kErrorSharingViolation;
  return at.backend->Delete(at.EntryPath());
}

uint16_t RenameFile(std::string_view from, std::string_view to) {
  auto lock = LockSettled();
  if (IsDevicePath(from) || IsDevicePath(to)) return kErrorAccessDenied;
  Located source;
  if (const uint16_t error = Locate(from, Last::kName, kErrorFileNotFound, source); error != kErrorNone) return error;
  if (!source.entry) return kErrorFileNotFound;
  if (IsOpen(source)) return kErrorSharingViolation;
  DosPath target_path;
  if (const uint16_t error = ParsePath(to, Last::kName, kErrorPathNotFound, target_path); error != kErrorNone) {
    return error;
  }
  if (target_path.drive != source.path.drive) return kErrorNotSameDevice;
  Located target;
  if (const uint16_t error = Locate(to, Last::kName, kErrorPathNotFound, target); error != kErrorNone) return error;
  if (target.entry || source.backend->ReadOnly()) return kErrorAccessDenied;
  // DOS renames a directory in its place but does not move it elsewhere.
  if (source.IsDirectory() && target.directory != source.directory) return kErrorAccessDenied;
  return source.backend->Rename(source.EntryPath(), target.NewEntryPath());
}

uint16_t GetFileAttributes(std::string_view path, uint8_t& attributes) {
  auto lock = LockSettled();
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorFileNotFound, at); error != kErrorNone) return error;
  if (!at.entry) return kErrorFileNotFound;
  attributes = at.entry->info.attributes;
  return kErrorNone;
}

uint16_t SetFileAttributes(std::string_view path, uint8_t attributes) {
  auto lock = LockSettled();
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorFileNotFound, at); error != kErrorNone) return error;
  if (!at.entry) return kErrorFileNotFound;
  const uint8_t refused = at.IsDirectory() ? kAttrVolumeLabel : (kAttrVolumeLabel | kAttrDirectory);
  if ((attributes & refused) != 0 || at.backend->ReadOnly()) return kErrorAccessDenied;
  return at.backend->SetAttributes(at.EntryPath(), attributes & static_cast<uint8_t>(~kAttrDirectory));
}

uint16_t MakeDirectory(std::string_view path) {
  auto lock = Lock();
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorPathNotFound, at); error != kErrorNone) return error;
  if (at.entry || at.backend->ReadOnly()) return kErrorAccessDenied;
  return at.backend->MakeDirectory(at.NewEntryPath());
}

uint16_t RemoveDirectory(std::string_view path) {
  auto lock = LockSettled();
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorPathNotFound, at); error != kErrorNone) return error;
  if (!at.IsDirectory()) return kErrorPathNotFound;
  std::vector<std::string> removed = at.path.directories;
  removed.push_back(at.path.Name());
  const std::vector<std::string>& current = S().drives[at.path.drive].directory;
  if (current.size() >= removed.size() && std::equal(removed.begin(), removed.end(), current.begin())) {
    return kErrorCurrentDirectory;
  }
  std::vector<Visible> inside;
  if (at.backend->ReadOnly() || VisibleEntries(*at.backend, at.EntryPath(), inside) != kErrorNone || !inside.empty()) {
    return kErrorAccessDenied;
  }
  return at.backend->RemoveDirectory(at.EntryPath());
}

uint16_t ExpandPath(std::string_view path, std::string& full) {
  auto lock = Lock();
  DosPath parsed;
  uint16_t error = ParsePath(path, Last::kPattern, kErrorPathNotFound, parsed);
  if (error != kErrorNone) error = ParsePath(path, Last::kDirectory, kErrorPathNotFound, parsed);
  if (error != kErrorNone) return error;
  full = parsed.Full();
  return kErrorNone;
}

// -----------------------------------------------------------------------------------------------
// Drives and directories

uint8_t GetCurrentDrive() {
  auto lock = Lock();
  return static_cast<uint8_t>(S().current);
}

uint16_t SetCurrentDrive(uint8_t drive) {
  auto lock = Lock();
  if (drive >= kDriveCount || !S().drives[drive].backend) return kErrorInvalidDrive;
  S().current = drive;
  return kErrorNone;
}

uint16_t GetCurrentDirectory(uint8_t drive, std::string& path) {
  auto lock = Lock();
  const int index = drive == 0 ? S().current : drive - 1;
  if (index >= kDriveCount || !S().drives[index].backend) return kErrorInvalidDrive;
  path.clear();
  for (const std::string& name : S().drives[index].directory) path += (path.empty() ? "" : "\\") + name;
  return kErrorNone;
}

uint16_t ChangeDirectory(std::string_view path) {
  auto lock = Lock();
  Located at;
  if (const uint16_t error = Locate(path, Last::kDirectory, kErrorPathNotFound, at); error != kErrorNone) return error;
  if (at.path.DirectoryText().size() > kMaxDirectoryLength) return kErrorPathNotFound;
  S().drives[at.path.drive].directory = at.path.directories;
  return kErrorNone;
}

int64_t DiskFree(uint8_t drive) {
  auto lock = Lock();
  const int index = drive == 0 ? S().current : drive - 1;
  if (index >= kDriveCount || !S().drives[index].backend) return -1;
  return std::clamp<int64_t>(S().drives[index].backend->FreeBytes(), 0, kMaxReportedFree);
}

// -----------------------------------------------------------------------------------------------
// File handles

uint16_t CreateFile(std::string_view path, uint8_t attributes, uint16_t& handle) {
  auto lock = LockSettled();
  if ((attributes & (kAttrVolumeLabel | kAttrDirectory)) != 0) return kErrorAccessDenied;
  uint16_t slot = 0;
  if (const uint16_t error = FreeHandle(slot); error != kErrorNone) return error;
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorPathNotFound, at); error != kErrorNone) return error;
  if (names::IsDeviceName(at.path.fcb)) return OpenDevice(slot, at, kOpenReadWrite, handle);
  if (const uint16_t error = CheckWritableTarget(at); error != kErrorNone) return error;
  const BackendPath file_path = at.entry ? at.EntryPath() : at.NewEntryPath();
  std::unique_ptr<FileStream> file;
  if (const uint16_t error = at.backend->Create(file_path, file); error != kErrorNone) return error;
  // DOS marks a new or rewritten file for backup. A read-only file's handle still writes.
  if (const uint16_t error = at.backend->SetAttributes(file_path, attributes | kAttrArchive); error != kErrorNone) {
    return error;
  }
  handle = Install(slot, at, kOpenReadWrite, std::move(file));
  return kErrorNone;
}

uint16_t OpenFile(std::string_view path, uint8_t mode, uint16_t& handle) {
  auto lock = LockSettled();
  const uint8_t access = mode & 0x07;  // the sharing and inheritance bits are accepted and ignored
  if (access > kOpenReadWrite) return kErrorInvalidAccessCode;
  uint16_t slot = 0;
  if (const uint16_t error = FreeHandle(slot); error != kErrorNone) return error;
  Located at;
  if (const uint16_t error = Locate(path, Last::kName, kErrorFileNotFound, at); error != kErrorNone) return error;
  if (names::IsDeviceName(at.path.fcb)) return OpenDevice(slot, at, access, handle);
  if (const uint16_t error = LocateFile(path, at); error != kErrorNone) return error;
  if (access != kOpenRead) {
    if (const uint16_t error = CheckWritableTarget(at); error != kErrorNone) return error;
  }
  std::unique_ptr<FileStream> file;
  if (const uint16_t error = at.backend->Open(at.EntryPath(), access != kOpenRead, file); error != kErrorNone) {
    return error;
  }
  handle = Install(slot, at, access, std::move(file));
  return kErrorNone;
}

uint16_t ReadFile(uint16_t handle, std::span<uint8_t> buffer, uint32_t& count) {
  auto lock = LockSettled();
  count = 0;
  Handle* h = HandleOf(handle);
  if (h == nullptr) return kErrorInvalidHandle;
  if (h->access == kOpenWrite) return kErrorAccessDenied;
  const uint16_t error = h->file->Read(h->position, buffer, count);
  h->position += count;
  return error;
}

uint16_t WriteFile(uint16_t handle, std::span<const uint8_t> data, uint32_t& count) {
  auto lock = Lock();
  count = 0;
  Handle* h = HandleOf(handle);
  if (h == nullptr) return kErrorInvalidHandle;
  if (h->access == kOpenRead) return kErrorAccessDenied;
  HandOverWrites(h);  // what other handles wrote comes first, should they write the same bytes
  if (data.empty()) {
    // DOS: a write of no bytes cuts or extends the file to the current position.
    if (const WriteFault* fault = FaultFor(h->full_name); fault && h->position > fault->from_offset) {
      return fault->error;
    }
    const uint16_t error = h->file->Resize(h->position);
    RoomGivenBack(*h);
    return error;
  }
  const uint16_t error = WriteChecked(*h->file, h->full_name, h->position, data, count);
  h->position += count;
  return error;
}

uint16_t SeekFile(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position) {
  auto lock = Lock();
  Handle* h = HandleOf(handle);
  if (h == nullptr) return kErrorInvalidHandle;
  uint32_t base = 0;
  switch (origin) {
    case kSeekSet: break;
    case kSeekCurrent: base = h->position; break;
    case kSeekEnd:
      HandOverWrites(h);  // the end is where every handle's writes have taken the file
      base = static_cast<uint32_t>(std::min<uint64_t>(h->file->Size(), UINT32_MAX));
      break;
    default: return kErrorInvalidFunction;
  }
  // DOS keeps the position as a 32-bit number: a position before the start wraps around.
  h->position = base + static_cast<uint32_t>(offset);
  position = h->position;
  return kErrorNone;
}

uint16_t CloseFile(uint16_t handle) {
  auto lock = Lock();
  Handle* h = HandleOf(handle);
  if (h == nullptr) return kErrorInvalidHandle;
  // The handle goes even when the last writes fail now; the failure is the close's answer.
  ForOtherHandlesOf(*h, [](FileStream& file) { (void)file.Flush(); });  // a failure is held for them
  const uint16_t error = h->file->Close();
  RoomGivenBack(*h);
  S().handles[handle].reset();
  return error;
}

// -----------------------------------------------------------------------------------------------
// Controls

namespace control {

void Reset() {
  auto lock = Lock();
  State& s = S();
  for (DriveSlot& drive : s.drives) drive = DriveSlot{};
  for (auto& handle : s.handles) handle.reset();
  s.current = kDefaultDrive;
  s.faults.clear();
}

void MapDrive(char letter, const std::filesystem::path& host_folder, bool read_only) {
  MapDrive(letter, std::make_shared<HostFolderBackend>(host_folder, HostFolderOptions{.read_only = read_only}));
}

void MapDrive(char letter, std::shared_ptr<DriveBackend> backend) {
  auto lock = Lock();
  const int index = DriveOfLetter(letter);
  if (index < 0) return;
  S().drives[index] = DriveSlot{std::move(backend), {}};
}

void UnmapDrive(char letter) { MapDrive(letter, std::shared_ptr<DriveBackend>{}); }

std::shared_ptr<DriveBackend> Drive(char letter) {
  auto lock = Lock();
  const int index = DriveOfLetter(letter);
  return index < 0 ? nullptr : S().drives[index].backend;
}

uint16_t ReadWholeFile(std::string_view dos_path, std::string& contents) {
  auto lock = LockSettled();
  contents.clear();
  Located at;
  if (IsDevicePath(dos_path)) return kErrorAccessDenied;
  if (const uint16_t error = LocateFile(dos_path, at); error != kErrorNone) return error;
  std::unique_ptr<FileStream> file;
  if (const uint16_t error = at.backend->Open(at.EntryPath(), false, file); error != kErrorNone) return error;
  contents.resize(static_cast<std::size_t>(file->Size()));
  uint32_t count = 0;
  const uint16_t error = file->Read(0, std::span(reinterpret_cast<uint8_t*>(contents.data()), contents.size()), count);
  contents.resize(count);
  return error;
}

uint16_t ReplaceWholeFile(std::string_view dos_path, std::string_view contents) {
  auto lock = LockSettled();
  Located at;
  if (IsDevicePath(dos_path)) return kErrorAccessDenied;
  if (const uint16_t error = Locate(dos_path, Last::kName, kErrorPathNotFound, at); error != kErrorNone) return error;
  if (const uint16_t error = CheckWritableTarget(at); error != kErrorNone) return error;
  const BackendPath target = at.entry ? at.EntryPath() : at.NewEntryPath();
  // The aside file's name is no 8.3 name, so DOS never sees it, and names this process, so that
  // programs replacing the same file at once never write into each other's aside file.
  BackendPath aside = at.directory;
  aside.push_back(".~" + target.back() + "." + std::to_string(::getpid()) + ".new");
  std::unique_ptr<FileStream> file;
  if (const uint16_t error = at.backend->Create(aside, file); error != kErrorNone) return error;
  const auto data = std::span(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
  const std::string full_name = at.path.Full();
  uint16_t error = kErrorNone;
  uint32_t count = 0;
  if (const WriteFault* fault = FaultFor(full_name); fault && contents.size() > fault->from_offset) {
    // What a failing disk does: the part before the fault lands, then the write fails.
    error = WriteChecked(*file, full_name, 0, data.first(fault->from_offset), count);
    if (error == kErrorNone) error = WriteChecked(*file, full_name, count, data.subspan(count), count);
    if (error == kErrorNone) error = kErrorWriteFault;  // a full disk: the rest did not fit
  } else {
    error = WriteChecked(*file, full_name, 0, data, count);
    if (error == kErrorNone && count != data.size()) error = kErrorWriteFault;  // the disk is full
  }
  if (const uint16_t closed = file->Close(); error == kErrorNone) error = closed;
  file.reset();
  if (error == kErrorNone && at.entry) error = at.backend->SetAttributes(aside, at.entry->info.attributes);
  if (error == kErrorNone) error = at.backend->Rename(aside, target);
  if (error != kErrorNone) at.backend->Delete(aside);
  return error;
}

std::optional<std::filesystem::path> HostPath(std::string_view dos_path, uint16_t* error) {
  auto lock = LockSettled();
  Located at;
  uint16_t result = Locate(dos_path, Last::kName, kErrorFileNotFound, at);
  if (result != kErrorNone) {
    Located directory;
    if (Locate(dos_path, Last::kDirectory, kErrorPathNotFound, directory) == kErrorNone) {
      if (error != nullptr) *error = kErrorNone;
      return directory.backend->HostPath(directory.directory);
    }
  }
  std::optional<std::filesystem::path> host;
  if (result == kErrorNone) {
    host = at.backend->HostPath(at.entry ? at.EntryPath() : at.NewEntryPath());
    if (!host) result = kErrorPathNotFound;
  }
  if (error != nullptr) *error = result;
  return host;
}

void FillDisk(std::string_view dos_path, uint32_t at_offset) { FailWrites(dos_path, kErrorNone, at_offset); }

void FailWrites(std::string_view dos_path, uint16_t error, uint32_t from_offset) {
  auto lock = Lock();
  std::string full_name;
  if (!dos_path.empty()) {
    DosPath parsed;
    if (ParsePath(dos_path, Last::kName, kErrorFileNotFound, parsed) != kErrorNone) return;
    full_name = parsed.Full();
  }
  S().faults.push_back(WriteFault{std::move(full_name), error, from_offset});
}

void ClearWriteFaults() {
  auto lock = Lock();
  S().faults.clear();
}

int OpenHandleCount() {
  auto lock = Lock();
  return static_cast<int>(
      std::count_if(S().handles.begin(), S().handles.end(), [](const auto& h) { return h != nullptr; }));
}

}  // namespace control

}  // namespace dos
