// A CD-ROM drive's files as DOS sees them through the CD-ROM extensions: read only, every entry
// marked read-only, no free space, the volume identifier as the label.
#include <cdio/iso9660.h>

#include <algorithm>
#include <map>

#include "dos/dos.h"
#include "iso_files.h"

namespace machine::detail {

namespace {

constexpr uint32_t kBlock = ISO_BLOCKSIZE;
constexpr uint16_t kErrorReadFault = 30;  // DOS: read fault

// The name DOS sees: without the ";1" version and without the "." of a name that has no extension.
std::string DosName(std::string name) {
  // Only the last ";" cuts, so "AUTORUN.INF;1" becomes "AUTORUN.INF" and "README.;1" becomes
  // "README". A name left empty is skipped by Directory.
  std::size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos) name.erase(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

struct Entry {
  IsoEntry iso;
  std::string dos_name;
};

class IsoFile final : public dos::FileStream {
 public:
  IsoFile(std::shared_ptr<IsoSource> source, uint32_t lsn, uint32_t size)
      : source_(std::move(source)), lsn_(lsn), size_(size) {}

  // Reads whole blocks that cover the wanted bytes, then copies just those bytes. For example, at
  // offset 3000 with a 2000-byte buffer in a 10000-byte file, n = 2000, blocks 1 and 2 are read
  // from lsn_ + 1, and copying starts 952 bytes into them. A read at or past the end gives count 0
  // and no error.
  uint16_t Read(uint64_t offset, std::span<uint8_t> buffer, uint32_t& count) override {
    count = 0;
    if (offset >= size_ || buffer.empty()) return dos::kErrorNone;
    auto n = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size_ - offset));
    auto first = static_cast<uint32_t>(offset / kBlock);
    auto last = static_cast<uint32_t>((offset + n - 1) / kBlock);
    std::vector<uint8_t> blocks(std::size_t{last - first + 1} * kBlock);
    if (!source_->ReadBlocks(lsn_ + first, last - first + 1, blocks.data())) return kErrorReadFault;
    std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - uint64_t{first} * kBlock), n, buffer.begin());
    count = n;
    return dos::kErrorNone;
  }
  uint16_t Write(uint64_t, std::span<const uint8_t>, uint32_t& count) override {
    count = 0;
    return dos::kErrorAccessDenied;
  }
  uint16_t Resize(uint64_t) override { return dos::kErrorAccessDenied; }
  uint64_t Size() override { return size_; }

 private:
  std::shared_ptr<IsoSource> source_;
  uint32_t lsn_;
  uint32_t size_;
};

class IsoBackend final : public dos::DriveBackend {
 public:
  IsoBackend(std::shared_ptr<IsoSource> source, std::optional<std::string> label)
      : source_(std::move(source)), label_(std::move(label)) {}

  uint16_t List(const dos::BackendPath& directory, std::vector<dos::EntryInfo>& entries) override {
    const std::vector<Entry>* listing = Directory(directory);
    if (!listing) return dos::kErrorPathNotFound;
    entries.clear();
    for (const Entry& e : *listing) entries.push_back(Info(e));
    return dos::kErrorNone;
  }

  uint16_t Stat(const dos::BackendPath& path, dos::EntryInfo& info) override {
    if (path.empty()) {
      // The empty path is the root, which no listing holds, so it is described here.
      info = dos::EntryInfo{"", dos::kAttrDirectory | dos::kAttrReadOnly, 0, 0, 0};
      return dos::kErrorNone;
    }
    uint16_t error = dos::kErrorNone;
    const Entry* e = Find(path, error);
    if (!e) return error;
    info = Info(*e);
    return dos::kErrorNone;
  }

  uint16_t Open(const dos::BackendPath& path, bool writable, std::unique_ptr<dos::FileStream>& file) override {
    uint16_t error = dos::kErrorNone;
    const Entry* e = path.empty() ? nullptr : Find(path, error);
    // The root and directories are refused before writable is looked at. A missing entry gives
    // Find's error: path not found or file not found.
    if (path.empty() || (e && e->iso.directory)) return dos::kErrorAccessDenied;
    if (!e) return error;
    if (writable) return dos::kErrorAccessDenied;
    file = std::make_unique<IsoFile>(source_, e->iso.lsn, e->iso.size);
    return dos::kErrorNone;
  }

  uint16_t Create(const dos::BackendPath&, std::unique_ptr<dos::FileStream>&) override {
    return dos::kErrorAccessDenied;
  }
  uint16_t Delete(const dos::BackendPath&) override { return dos::kErrorAccessDenied; }
  uint16_t Rename(const dos::BackendPath&, const dos::BackendPath&) override { return dos::kErrorAccessDenied; }
  uint16_t MakeDirectory(const dos::BackendPath&) override { return dos::kErrorAccessDenied; }
  uint16_t RemoveDirectory(const dos::BackendPath&) override { return dos::kErrorAccessDenied; }
  uint16_t SetAttributes(const dos::BackendPath&, uint8_t) override { return dos::kErrorAccessDenied; }
  int64_t FreeBytes() override { return 0; }
  bool ReadOnly() const override { return true; }
  std::optional<std::string> VolumeLabel() const override { return label_; }

 private:
  // Each entry is read-only, and directories show size 0.
  static dos::EntryInfo Info(const Entry& e) {
    dos::EntryInfo info;
    info.name = e.dos_name;
    info.attributes = static_cast<uint8_t>(dos::kAttrReadOnly | (e.iso.directory ? dos::kAttrDirectory : 0));
    info.size = e.iso.directory ? 0 : e.iso.size;
    dos::PackDosDateTime(e.iso.when, info.time, info.date);
    return info;
  }

  // The listing of a directory given by DOS names, read once and kept (a disc never changes).
  const std::vector<Entry>* Directory(const dos::BackendPath& path) {
    // The cache key joins the DOS names as "/A/B", and the root's key is empty.
    std::string key;
    for (const std::string& part : path) key += "/" + part;
    auto cached = directories_.find(key);
    if (cached != directories_.end()) return &cached->second;

    std::string iso_path = "/";
    if (!path.empty()) {
      uint16_t error = dos::kErrorNone;
      // Find reads the parent's listing first, which records this directory's libiso9660 path in
      // iso_paths_, so at() below finds it.
      const Entry* e = Find(path, error);
      if (!e || !e->iso.directory) return nullptr;
      iso_path = iso_paths_.at(key);
    }
    std::optional<std::vector<IsoEntry>> listing = source_->ReadDirectory(iso_path);
    // A failed read is not cached, so it is tried again on the next call.
    if (!listing) return nullptr;
    std::vector<Entry> entries;
    for (IsoEntry& iso : *listing) {
      std::string dos_name = DosName(iso.name);
      if (dos_name.empty()) continue;
      // The libiso9660 path keeps the name as read, version and all, while the key uses the DOS
      // name.
      if (iso.directory) iso_paths_[key + "/" + dos_name] = (iso_path == "/" ? "" : iso_path) + "/" + iso.name;
      entries.push_back(Entry{std::move(iso), std::move(dos_name)});
    }
    // A stored listing is never changed, and std::map does not move its elements, so pointers
    // handed out here and by Find stay valid for the backend's life.
    return &directories_.emplace(key, std::move(entries)).first->second;
  }

  const Entry* Find(const dos::BackendPath& path, uint16_t& error) {
    // The path must not be empty; Stat, Open and Directory check that before they call. Names
    // match with ==, exactly as DosName made them.
    dos::BackendPath parent(path.begin(), path.end() - 1);
    const std::vector<Entry>* listing = Directory(parent);
    if (!listing) {
      error = dos::kErrorPathNotFound;
      return nullptr;
    }
    for (const Entry& e : *listing) {
      if (e.dos_name == path.back()) return &e;
    }
    error = dos::kErrorFileNotFound;
    return nullptr;
  }

  std::shared_ptr<IsoSource> source_;
  std::optional<std::string> label_;
  std::map<std::string, std::vector<Entry>> directories_;  // by "/NAME/NAME" of DOS names
  std::map<std::string, std::string> iso_paths_;           // DOS path of a directory -> libiso9660 path
};

}  // namespace

std::optional<std::vector<IsoEntry>> TakeListing(void* cdio_list) {
  auto* list = static_cast<CdioList_t*>(cdio_list);
  if (!list) return std::nullopt;
  std::vector<IsoEntry> entries;
  for (CdioListNode_t* node = _cdio_list_begin(list); node; node = _cdio_list_node_next(node)) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    std::string name = stat->filename;
    if (name == "." || name == "..") continue;
    // Copied because timegm takes a non-const pointer and may normalize the fields. The time is
    // read as UTC.
    std::tm tm = stat->tm;
    entries.push_back(IsoEntry{name, stat->type == iso9660_stat_s::_STAT_DIR, static_cast<uint32_t>(stat->lsn),
                               stat->size, timegm(&tm)});
  }
  // The list is freed only when one was given; a null list returns before this.
  iso9660_filelist_free(list);
  return entries;
}

std::shared_ptr<dos::DriveBackend> MakeIsoBackend(std::shared_ptr<IsoSource> source,
                                                  std::optional<std::string> volume_label) {
  return std::make_shared<IsoBackend>(std::move(source), std::move(volume_label));
}

}  // namespace machine::detail
