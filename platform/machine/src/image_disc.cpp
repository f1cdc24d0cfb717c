#include "machine/image_disc.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "files.h"
#include "iso_files.h"
#include "machine/error.h"

namespace machine {

namespace fs = std::filesystem;
using cdrom::kCookedSectorSize;
using cdrom::kRawSectorSize;
using detail::IsoEntry;
using detail::IsoSource;

namespace {

// libcdio reports through a process-wide log handler that prints to the terminal by default.
// Ours prints nothing: it collects the warnings and errors of the image being opened on this
// thread, to be turned into our own message.
thread_local std::vector<std::string>* log_sink = nullptr;

void QuietLog(cdio_log_level_t level, const char message[]) {
  if (log_sink && level >= CDIO_LOG_WARN) log_sink->push_back(message);
}

class LibraryLog {
 public:
  LibraryLog() {
    static std::once_flag installed;
    std::call_once(installed, [] { cdio_log_set_handler(QuietLog); });
    previous_ = log_sink;
    log_sink = &messages_;
  }
  ~LibraryLog() { log_sink = previous_; }
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  bool empty() const { return messages_.empty(); }
  // " (libcdio: first message; second message)" or nothing.
  std::string Detail() const {
    if (messages_.empty()) return {};
    std::string s = " (libcdio: ";
    for (std::size_t i = 0; i < messages_.size(); ++i) s += (i ? "; " : "") + messages_[i];
    return s + ")";
  }

 private:
  std::vector<std::string> messages_;
  std::vector<std::string>* previous_ = nullptr;
};

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

[[noreturn]] void Fail(const fs::path& path, const std::string& what) {
  throw MachineError("the disc image " + Quote(path) + " " + what);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10 % 10) << 4) | (v % 10)); }

// ---- ISO 9660 images ----

using IsoHandle = std::shared_ptr<iso9660_t>;

class IsoDisc final : public cdrom::Disc {
 public:
  IsoDisc(IsoHandle handle, uint32_t sectors) : handle_(std::move(handle)), sectors_(sectors) {}

  uint8_t LowestTrack() const override { return 1; }
  uint8_t HighestTrack() const override { return 1; }
  std::optional<cdrom::Track> FindTrack(uint8_t number) const override {
    if (number != 1) return std::nullopt;
    return Track();
  }
  std::vector<cdrom::Track> Tracks() const override { return {Track()}; }
  uint32_t LeadOut() const override { return sectors_; }

  bool ReadCooked(uint32_t sector, std::span<uint8_t, kCookedSectorSize> out) const override {
    if (sector >= sectors_) return false;
    return iso9660_iso_seek_read(handle_.get(), out.data(), sector, 1) == static_cast<long>(kCookedSectorSize);
  }
  bool ReadRaw(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) const override {
    std::array<uint8_t, kCookedSectorSize> data{};
    if (!ReadCooked(sector, data)) return false;
    MakeRawDataSector(sector, data, out);
    return true;
  }

 private:
  static cdrom::Track Track() { return cdrom::Track{1, 0, cdrom::kControlData}; }
  IsoHandle handle_;
  uint32_t sectors_;
};

// Whether a directory's extent, as its record gives it, fits on the disc: the library reads a
// directory whole into memory, so a record that claims gigabytes would make it allocate them.
// The parents of `path` were checked when they were listed, before any path below them was known.
bool DirectoryFits(iso9660_stat_t* stat, uint64_t disc_bytes) {
  if (!stat) return false;
  bool fits = stat->size <= disc_bytes;
  iso9660_stat_free(stat);
  return fits;
}

class IsoFileSource final : public IsoSource {
 public:
  IsoFileSource(IsoHandle handle, uint32_t sectors) : handle_(std::move(handle)), sectors_(sectors) {}
  std::optional<std::vector<IsoEntry>> ReadDirectory(const std::string& path) override {
    if (!DirectoryFits(iso9660_ifs_stat(handle_.get(), path.c_str()), uint64_t{sectors_} * kCookedSectorSize)) {
      return std::nullopt;
    }
    return detail::TakeListing(iso9660_ifs_readdir(handle_.get(), path.c_str()));
  }
  bool ReadBlocks(uint32_t lsn, uint32_t count, uint8_t* out) override {
    return iso9660_iso_seek_read(handle_.get(), out, lsn, count) == static_cast<long>(count * kCookedSectorSize);
  }

 private:
  IsoHandle handle_;
  uint32_t sectors_;
};

DiscImage OpenIso(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) Fail(path, "cannot be read: " + ec.message());
  if (size < 17 * kCookedSectorSize)
    Fail(path, "is too short to be an ISO 9660 image (" + std::to_string(size) + " bytes)");
  if (size % kCookedSectorSize != 0) Fail(path, "is truncated: its size is no whole number of 2048-byte sectors");
  auto sectors = static_cast<uint32_t>(size / kCookedSectorSize);

  LibraryLog log;
  iso9660_t* iso = iso9660_open_ext(path.c_str(), ISO_EXTENSION_NONE);
  if (!iso) Fail(path, "is not an ISO 9660 image: sector 16 holds no primary volume descriptor" + log.Detail());
  IsoHandle handle(iso, iso9660_close);
  iso9660_pvd_t pvd;
  if (!iso9660_ifs_read_pvd(iso, &pvd)) Fail(path, "is not an ISO 9660 image" + log.Detail());
  auto declared = static_cast<uint32_t>(iso9660_get_pvd_space_size(&pvd));
  if (declared > sectors) {
    Fail(path, "is truncated: it holds " + std::to_string(sectors) + " of the " + std::to_string(declared) +
                   " sectors that its volume descriptor declares");
  }
  DiscImage image;
  image.disc = std::make_shared<IsoDisc>(handle, sectors);
  std::optional<std::string> label = VolumeIdentifier(*image.disc);
  if (label && label->size() > 11) label->resize(11);
  image.files = detail::MakeIsoBackend(std::make_shared<IsoFileSource>(handle, sectors), label);
  return image;
}

// ---- CUE sheets with one BIN file ----

using CdioHandle = std::shared_ptr<CdIo_t>;

class CueDisc final : public cdrom::Disc {
 public:
  // mode2: by track number, whether the track's sectors are mode 2 (user data from byte 24).
  // bin_fd: the BIN opened for reading when its sectors lie at 2352 bytes each from its start
  // (the disc holds them in order, from sector 0, nothing left out), else -1; the disc owns it.
  CueDisc(CdioHandle handle, std::vector<cdrom::Track> tracks, std::vector<bool> mode2, uint32_t lead_out, int bin_fd)
      : handle_(std::move(handle)),
        tracks_(std::move(tracks)),
        mode2_(std::move(mode2)),
        lead_out_(lead_out),
        bin_fd_(bin_fd) {}
  ~CueDisc() override {
    if (bin_fd_ >= 0) ::close(bin_fd_);
  }
  CueDisc(const CueDisc&) = delete;
  CueDisc& operator=(const CueDisc&) = delete;

  uint8_t LowestTrack() const override { return tracks_.front().number; }
  uint8_t HighestTrack() const override { return tracks_.back().number; }
  std::optional<cdrom::Track> FindTrack(uint8_t number) const override {
    for (const cdrom::Track& t : tracks_) {
      if (t.number == number) return t;
    }
    return std::nullopt;
  }
  std::vector<cdrom::Track> Tracks() const override { return tracks_; }
  uint32_t LeadOut() const override { return lead_out_; }

  bool ReadCooked(uint32_t sector, std::span<uint8_t, kCookedSectorSize> out) const override {
    std::optional<cdrom::Track> track = cdrom::TrackAt(*this, sector);
    if (!track || !track->is_data()) return false;
    driver_return_code_t rc = mode2_[track->number] ? cdio_read_mode2_sector(handle_.get(), out.data(), sector, false)
                                                    : cdio_read_mode1_sector(handle_.get(), out.data(), sector, false);
    return rc == DRIVER_OP_SUCCESS;
  }
  bool ReadRaw(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) const override {
    // The BIN holds every sector whole (2352 bytes), audio and data alike.
    if (!InTrack(sector)) return false;
    std::lock_guard lock(ahead_mutex_);
    if (sector < ahead_first_ || sector - ahead_first_ >= ahead_count_) {
      if (!ReadAhead(sector)) return cdio_read_audio_sectors(handle_.get(), out.data(), sector, 1) == DRIVER_OP_SUCCESS;
    }
    std::memcpy(out.data(), ahead_.data() + std::size_t{sector - ahead_first_} * kRawSectorSize, kRawSectorSize);
    return true;
  }
  bool ReadRawRun(uint32_t first, std::span<uint8_t> out) const override {
    const std::size_t count = out.size() / kRawSectorSize;
    if (bin_fd_ < 0 || count == 0 || !InTrack(first) || count > lead_out_ - first) {
      return cdrom::Disc::ReadRawRun(first, out);
    }
    const std::size_t bytes = count * kRawSectorSize;
    return ::pread(bin_fd_, out.data(), bytes, static_cast<off_t>(first) * static_cast<off_t>(kRawSectorSize)) ==
           static_cast<ssize_t>(bytes);
  }

 private:
  // Sectors read one at a time come in runs (a player): the sectors from the one asked for on are
  // read in one go, up to the lead-out (the BIN's end), instead of one seek and read each.
  static constexpr uint32_t kReadAhead = 64;
  // Whether a track holds the sector; asked for every sector read, so without copying the list.
  bool InTrack(uint32_t sector) const {
    return sector < lead_out_ &&
           std::any_of(tracks_.begin(), tracks_.end(), [sector](const cdrom::Track& t) { return t.start <= sector; });
  }
  bool ReadAhead(uint32_t sector) const {
    ahead_count_ = 0;
    if (sector >= lead_out_) return false;
    const uint32_t count = std::min(kReadAhead, lead_out_ - sector);
    ahead_.resize(std::size_t{kReadAhead} * kRawSectorSize);
    if (bin_fd_ >= 0) {
      // Straight from the BIN: one read, without libcdio's buffered stream reading a buffer's
      // worth again after every seek.
      const std::size_t bytes = std::size_t{count} * kRawSectorSize;
      if (::pread(bin_fd_, ahead_.data(), bytes, static_cast<off_t>(sector) * static_cast<off_t>(kRawSectorSize)) !=
          static_cast<ssize_t>(bytes)) {
        return false;
      }
    } else if (cdio_read_audio_sectors(handle_.get(), ahead_.data(), sector, count) != DRIVER_OP_SUCCESS) {
      return false;
    }
    ahead_first_ = sector;
    ahead_count_ = count;
    return true;
  }

  CdioHandle handle_;
  std::vector<cdrom::Track> tracks_;
  std::vector<bool> mode2_;
  uint32_t lead_out_;
  int bin_fd_;
  mutable std::mutex ahead_mutex_;
  mutable std::vector<uint8_t> ahead_;
  mutable uint32_t ahead_first_ = 0;
  mutable uint32_t ahead_count_ = 0;
};

class CueFileSource final : public IsoSource {
 public:
  CueFileSource(CdioHandle handle, std::shared_ptr<const cdrom::Disc> disc)
      : handle_(std::move(handle)), disc_(std::move(disc)) {}
  std::optional<std::vector<IsoEntry>> ReadDirectory(const std::string& path) override {
    if (!DirectoryFits(iso9660_fs_stat(handle_.get(), path.c_str()), uint64_t{disc_->LeadOut()} * kCookedSectorSize)) {
      return std::nullopt;
    }
    return detail::TakeListing(iso9660_fs_readdir(handle_.get(), path.c_str()));
  }
  bool ReadBlocks(uint32_t lsn, uint32_t count, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i) {
      std::span<uint8_t, kCookedSectorSize> block(out + std::size_t{i} * kCookedSectorSize, kCookedSectorSize);
      if (!disc_->ReadCooked(lsn + i, block)) return false;
    }
    return true;
  }

 private:
  CdioHandle handle_;
  std::shared_ptr<const cdrom::Disc> disc_;
};

// A disc whose sheet adds PREGAPs: the BIN's sectors with, before each such track's INDEX 01,
// the sectors of digital silence that a burner writes there and the BIN does not hold. Every
// address from a gap on lies that many sectors later than in the BIN.
class GappedDisc final : public cdrom::Disc {
 public:
  // gaps: by track number, the PREGAP sectors before it.
  GappedDisc(std::shared_ptr<const cdrom::Disc> bin, const std::map<int, uint32_t>& gaps) : bin_(std::move(bin)) {
    uint32_t added = 0;
    for (const cdrom::Track& t : bin_->Tracks()) {
      const auto gap = gaps.find(t.number);
      const uint32_t sectors = gap == gaps.end() ? 0 : gap->second;
      added += sectors;
      tracks_.push_back(Placed{t.start + added, sectors, added});
    }
    lead_out_ = bin_->LeadOut() + added;
  }

  uint8_t LowestTrack() const override { return bin_->LowestTrack(); }
  uint8_t HighestTrack() const override { return bin_->HighestTrack(); }
  std::optional<cdrom::Track> FindTrack(uint8_t number) const override {
    for (const cdrom::Track& t : Tracks()) {
      if (t.number == number) return t;
    }
    return std::nullopt;
  }
  std::vector<cdrom::Track> Tracks() const override {
    std::vector<cdrom::Track> tracks = bin_->Tracks();
    for (std::size_t k = 0; k < tracks.size() && k < tracks_.size(); ++k) tracks[k].start = tracks_[k].start;
    return tracks;
  }
  uint32_t LeadOut() const override { return lead_out_; }

  bool ReadCooked(uint32_t sector, std::span<uint8_t, kCookedSectorSize> out) const override {
    const std::optional<uint32_t> bin = BinSector(sector);
    return bin && bin_->ReadCooked(*bin, out);
  }
  bool ReadRaw(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) const override {
    if (sector >= lead_out_) return false;
    const std::optional<uint32_t> bin = BinSector(sector);
    if (!bin) {
      std::fill(out.begin(), out.end(), uint8_t{0});
      return true;
    }
    return bin_->ReadRaw(*bin, out);
  }
  bool ReadRawRun(uint32_t first, std::span<uint8_t> out) const override {
    // Runs of sectors outside the gaps are read at once: such a run lies together in the BIN.
    const std::size_t count = out.size() / kRawSectorSize;
    std::size_t done = 0;
    while (done < count) {
      const auto sector = static_cast<uint32_t>(first + done);
      if (sector >= lead_out_) return false;
      const std::optional<uint32_t> bin = BinSector(sector);
      std::size_t run = 1;
      while (done + run < count && sector + run < lead_out_) {
        const std::optional<uint32_t> next = BinSector(static_cast<uint32_t>(sector + run));
        if (next.has_value() != bin.has_value()) break;
        ++run;
      }
      const std::span<uint8_t> part = out.subspan(done * kRawSectorSize, run * kRawSectorSize);
      if (!bin) {
        std::fill(part.begin(), part.end(), uint8_t{0});
      } else if (!bin_->ReadRawRun(*bin, part)) {
        return false;
      }
      done += run;
    }
    return true;
  }

 private:
  struct Placed {
    uint32_t start;  // on the disc
    uint32_t gap;    // sectors of silence before it
    uint32_t added;  // sectors of silence up to it, its own included
  };
  // The BIN sector that a disc sector holds; nullopt for a sector of a gap.
  std::optional<uint32_t> BinSector(uint32_t sector) const {
    for (auto t = tracks_.rbegin(); t != tracks_.rend(); ++t) {
      if (sector >= t->start) return sector - t->added;
      if (sector >= t->start - t->gap) return std::nullopt;
    }
    return sector;
  }

  std::shared_ptr<const cdrom::Disc> bin_;
  std::vector<Placed> tracks_;
  uint32_t lead_out_ = 0;
};

// The PREGAP of each track of a sheet, in sectors, by track number (only those that have one).
std::map<int, uint32_t> Pregaps(const std::string& text) {
  std::map<int, uint32_t> gaps;
  std::istringstream lines(text);
  std::string line;
  int track = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    keyword = Lower(keyword);
    if (keyword == "track" && !(words >> track)) track = 0;
    unsigned minutes = 0, seconds = 0, frames = 0;
    char colon1 = 0, colon2 = 0;
    if (keyword == "pregap" && track > 0 && words >> minutes >> colon1 >> seconds >> colon2 >> frames &&
        colon1 == ':' && colon2 == ':' && minutes < 100 && seconds < 60 && frames < 75) {
      const uint32_t sectors = (minutes * 60 + seconds) * 75 + frames;
      if (sectors > 0) gaps[track] = sectors;
    }
  }
  return gaps;
}

// The BIN file a FILE line names: a file in the sheet's own folder, found in any case when no
// file has the name exactly (sheets written on DOS and Windows often differ in case from the
// files); empty when there is none. A name with a directory part is refused by the caller.
fs::path FindBin(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path exact = folder / name;
  if (fs::exists(exact, ec)) return exact;
  fs::path found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (Lower(entry.path().filename().string()) != Lower(name)) continue;
    if (!found.empty()) return {};  // two files differ only in case: neither is meant more than the other
    found = entry.path();
  }
  return found;
}

// What the CUE sheet says, checked before libcdio reads it (libcdio says little when a sheet
// differs from what it reads). Returns the BIN file that its one FILE line names.
fs::path CheckCueSheet(const fs::path& path, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::vector<std::string> files;
  int file_line = 0;
  int tracks = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    keyword = Lower(keyword);
    if (keyword == "file") {
      std::string rest;
      std::getline(words, rest);
      std::size_t open = rest.find('"');
      std::size_t close = open == std::string::npos ? open : rest.find('"', open + 1);
      std::string name;
      std::string type;
      if (open != std::string::npos && close != std::string::npos) {
        name = rest.substr(open + 1, close - open - 1);
        std::istringstream(rest.substr(close + 1)) >> type;
      } else {
        std::istringstream(rest) >> name >> type;
      }
      if (name.empty()) Fail(path, "cannot be used: line " + std::to_string(number) + ": FILE names no file");
      if (Lower(type) != "binary") {
        Fail(path, "cannot be used: line " + std::to_string(number) + ": FILE \"" + name + "\" is of type " +
                       (type.empty() ? "(none)" : type) + "; only BINARY files are read");
      }
      files.push_back(name);
      file_line = number;
    } else if (keyword == "track") {
      std::string track_number;
      std::string mode;
      words >> track_number >> mode;
      if (files.empty()) {
        Fail(path, "cannot be used: line " + std::to_string(number) + ": track " + track_number +
                       " comes before the FILE line; a sheet's tracks follow the FILE line of their BIN");
      }
      std::string m = Lower(mode);
      if (m != "audio" && m != "mode1/2352" && m != "mode2/2352") {
        Fail(path, "cannot be used: line " + std::to_string(number) + ": track " + track_number + " is " +
                       (mode.empty() ? "(no mode)" : mode) + "; only AUDIO, MODE1/2352 and MODE2/2352 tracks are read");
      }
      ++tracks;
    }
  }
  if (files.empty() || tracks == 0) Fail(path, "is not a CUE sheet: it has no FILE line and TRACK lines");
  if (files.size() > 1)
    Fail(path,
         "cannot be used: it names " + std::to_string(files.size()) + " files; only one BIN file per sheet is read");
  const std::string& name = files.front();
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    Fail(path, "cannot be used: line " + std::to_string(file_line) + ": FILE \"" + name +
                   "\" does not lie in the sheet's folder; the BIN must lie beside the sheet, named without a folder");
  }
  fs::path bin = FindBin(path.parent_path(), name);
  std::error_code ec;
  if (bin.empty() || !fs::is_regular_file(bin, ec)) {
    Fail(path, "cannot be used: its BIN file " + Quote(path.parent_path() / name) + " is missing");
  }
  uintmax_t size = fs::file_size(bin, ec);
  if (ec || size == 0 || size % kRawSectorSize != 0) {
    Fail(path, "is truncated: its BIN file " + Quote(bin) + " holds " + std::to_string(size) +
                   " bytes, no whole number of 2352-byte sectors");
  }
  return bin;
}

// libcdio reads the BIN beside the sheet with the sheet's name, in the case of the sheet's
// extension (x.cue: x.bin, X.CUE: X.BIN), whatever the FILE line says. A sheet whose BIN has
// another name is handed to it from a private folder of the process: a copy of the sheet and a
// link to the BIN under the names libcdio takes. The folder goes with the handle.
CdIo_t* OpenCueWithBin(const fs::path& path, const std::string& text, const fs::path& bin, fs::path& private_folder) {
  fs::path expected = path;
  std::string extension = path.extension().string();
  expected.replace_extension(extension.size() > 1 && std::isupper(static_cast<unsigned char>(extension[1])) ? ".BIN"
                                                                                                            : ".bin");
  if (bin.lexically_normal() == expected.lexically_normal()) return cdio_open_cue(path.c_str());

  std::string pattern = (fs::temp_directory_path() / "vandrel-cue-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail(path, "cannot be opened: no private folder for its BIN link");
  private_folder = pattern;
  std::error_code ec;
  fs::create_symlink(fs::absolute(bin), private_folder / "disc.bin", ec);
  if (ec || !files::WriteNewFile(private_folder / "disc.cue", text)) {
    fs::remove_all(private_folder, ec);
    Fail(path, "cannot be opened: its BIN cannot be linked in " + Quote(private_folder));
  }
  return cdio_open_cue((private_folder / "disc.cue").c_str());
}

uint8_t ControlByte(CdIo_t* cdio, track_t t) {
  uint8_t control = cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO ? cdrom::kControlAudio : cdrom::kControlData;
  if (cdio_get_track_channels(cdio, t) == 4) control |= 0x80;
  if (cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE) control |= 0x20;
  if (cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE) control |= 0x10;
  return control;
}

DiscImage OpenCue(const fs::path& path) {
  std::string error;
  std::optional<std::string> text = files::ReadFile(path, &error);
  if (!text) Fail(path, "cannot be read: " + error);
  const fs::path bin = CheckCueSheet(path, *text);

  LibraryLog log;
  fs::path private_folder;
  CdIo_t* cdio = OpenCueWithBin(path, *text, bin, private_folder);
  auto release = [private_folder](CdIo_t* handle) {
    if (handle) cdio_destroy(handle);
    std::error_code ignored;
    if (!private_folder.empty()) fs::remove_all(private_folder, ignored);
  };
  if (!cdio) {
    release(nullptr);
    Fail(path, "is not a CUE sheet that can be read" + log.Detail());
  }
  CdioHandle handle(cdio, release);

  track_t first = cdio_get_first_track_num(cdio);
  track_t count = cdio_get_num_tracks(cdio);
  lsn_t lead_out = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 || lead_out == CDIO_INVALID_LSN) {
    Fail(path, "describes no tracks" + log.Detail());
  }
  std::vector<cdrom::Track> tracks;
  std::vector<bool> mode2(256, false);
  for (track_t t = first; t < first + count; ++t) {
    lsn_t start = cdio_get_track_lsn(cdio, t);
    if (start == CDIO_INVALID_LSN || start < 0 || start >= lead_out ||
        (!tracks.empty() && uint32_t(start) <= tracks.back().start)) {
      Fail(path, "cannot be used: track " + std::to_string(t) + " starts at sector " + std::to_string(start) +
                     ", outside the BIN file's " + std::to_string(lead_out) +
                     " sectors: the BIN is truncated or the sheet is wrong");
    }
    tracks.push_back(cdrom::Track{static_cast<uint8_t>(t), static_cast<uint32_t>(start), ControlByte(cdio, t)});
    track_format_t format = cdio_get_track_format(cdio, t);
    mode2[t] = format == TRACK_FORMAT_XA || format == TRACK_FORMAT_CDI;
  }
  if (!log.empty()) Fail(path, "cannot be read whole" + log.Detail());
  // Without gaps that the sheet adds (PREGAP, POSTGAP), sector n of the disc is the BIN's n-th
  // 2352 bytes, which it then reads by itself.
  int bin_fd = -1;
  const std::string sheet = Lower(*text);
  std::error_code ec;
  if (sheet.find("pregap") == std::string::npos && sheet.find("postgap") == std::string::npos &&
      fs::file_size(bin, ec) == uintmax_t{static_cast<uint32_t>(lead_out)} * kRawSectorSize) {
    bin_fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  }
  DiscImage image;
  image.disc =
      std::make_shared<CueDisc>(handle, std::move(tracks), std::move(mode2), static_cast<uint32_t>(lead_out), bin_fd);
  std::optional<std::string> label = VolumeIdentifier(*image.disc);
  if (label && image.disc->Tracks().front().is_data()) {
    if (label->size() > 11) label->resize(11);
    image.files = detail::MakeIsoBackend(std::make_shared<CueFileSource>(handle, image.disc), label);
  }
  // The data track's files keep the BIN's own addresses, which its file system was made with.
  if (const std::map<int, uint32_t> gaps = Pregaps(*text); !gaps.empty()) {
    image.disc = std::make_shared<GappedDisc>(image.disc, gaps);
  }
  return image;
}

bool HasIsoDescriptor(const fs::path& path) {
  std::error_code ec;
  if (fs::file_size(path, ec) < 17 * kCookedSectorSize || ec) return false;
  std::ifstream in(path, std::ios::binary);
  char id[6] = {};
  in.seekg(16 * kCookedSectorSize);
  in.read(id, 6);
  return in && std::memcmp(id + 1, "CD001", 5) == 0;
}

}  // namespace

DiscImage OpenDiscImage(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) Fail(path, "does not exist");
  if (!fs::is_regular_file(path, ec)) Fail(path, "is not a file");
  std::string extension = Lower(path.extension().string());
  if (extension == ".cue") return OpenCue(path);
  if (extension == ".iso" || HasIsoDescriptor(path)) return OpenIso(path);
  if (extension == ".bin") Fail(path, "is the data of a CUE/BIN image: give its CUE sheet");
  Fail(path, "is not a disc image: give an ISO 9660 image (.iso) or a CUE sheet (.cue)");
}

std::optional<std::string> VolumeIdentifier(const cdrom::Disc& disc) {
  std::array<uint8_t, kCookedSectorSize> sector{};
  if (!disc.ReadCooked(16, sector)) return std::nullopt;
  if (sector[0] != 1 || std::memcmp(&sector[1], "CD001", 5) != 0) return std::nullopt;
  std::string id(reinterpret_cast<const char*>(&sector[40]), 32);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.pop_back();
  return id;
}

void MakeRawDataSector(uint32_t sector, std::span<const uint8_t, kCookedSectorSize> data,
                       std::span<uint8_t, kRawSectorSize> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::fill(out.begin() + 1, out.begin() + 11, uint8_t{0xFF});
  cdrom::Msf at = cdrom::Msf::FromSector(sector);
  out[12] = Bcd(at.minute);
  out[13] = Bcd(at.second);
  out[14] = Bcd(at.frame);
  out[15] = 1;
  std::copy(data.begin(), data.end(), out.begin() + 16);
}

}  // namespace machine
