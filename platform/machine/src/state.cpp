/*
 * Converts the CD-ROM hardware state to and from INI sections: one section for the machine's
 * format, one each for the maker and foreign drivers, and one per drive. Each record's keys are
 * named once in visitor templates, which run either with StoreIo, which writes values or only
 * compares them, or with LoadIo, which reads them through a values::Reader. Times taken from
 * realmode::NowMilliseconds() pass through a process-wide offset to epoch milliseconds on the way
 * out and back. Loading needs the state section with the exact format number before any driver or
 * drive is read.
 */
#include "state.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>

#include "fault_kinds.h"
#include "machine/config.h"
#include "machine/error.h"
#include "realmode/clock.h"
#include "values.h"

namespace machine::detail {

namespace {

constexpr char kStateSection[] = "machine state";
constexpr char kMaker[] = "maker driver";
constexpr char kForeign[] = "foreign driver";
// The only format LoadHardwareState accepts; it is stored under "format" in the state section.
constexpr int kFormat = 1;

struct PlayModeName {
  cdrom::PlayMode mode;
  const char* name;
};
// Serves both directions: StoreIo maps a mode to its name and LoadIo maps a name back, so a name
// not listed here fails the load.
constexpr PlayModeName kPlayModeNames[] = {{cdrom::PlayMode::kStopped, "stopped"},
                                           {cdrom::PlayMode::kPlaying, "playing"},
                                           {cdrom::PlayMode::kPaused, "paused"}};

// Pairs are separated by one blank, each written as input:volume in decimal; for example, input 1
// at volume 200 gives "1:200".
std::string ChannelsText(const cdrom::OutputChannels& channels) {
  std::string s;
  for (const cdrom::ChannelControl& c : channels) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c.input) + ":" + std::to_string(c.volume);
  }
  return s;
}

// Needs one pair per channel, in order: %n counts the characters each pair used so the next scan
// starts after it, and a missing pair, a value above 255 or anything but blanks left over gives no
// result.
std::optional<cdrom::OutputChannels> ParseChannels(const std::string& text) {
  cdrom::OutputChannels channels{};
  std::size_t pos = 0;
  for (cdrom::ChannelControl& c : channels) {
    unsigned input = 0;
    unsigned volume = 0;
    int used = 0;
    // The leading blank in the format skips any whitespace before a pair, so more than one blank
    // may stand between pairs.
    if (std::sscanf(text.c_str() + pos, " %u:%u%n", &input, &volume, &used) != 2 || input > 255 || volume > 255) {
      return std::nullopt;
    }
    c = cdrom::ChannelControl{static_cast<uint8_t>(input), static_cast<uint8_t>(volume)};
    pos += static_cast<std::size_t>(used);
  }
  if (text.find_first_not_of(' ', pos) != std::string::npos) return std::nullopt;
  return channels;
}

// The process's offset from the steady clock to the wall clock, taken once so that an anchor
// stored and read again in the same process comes back unchanged.
int64_t WallOffset() {
  // Under the test clock the offset is zero, so a stored anchor equals the in-process time.
  if (realmode::UsingTestClock()) return 0;
  static const int64_t offset = [] {
    using namespace std::chrono;
    int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return wall - realmode::NowMilliseconds();
  }();
  return offset;
}

// Writes the fields of one section; or, given `differs`, only looks whether writing them would
// change the document. Each method has a twin in LoadIo that reads the same key back, so the
// visitors below name every key once for both directions.
class StoreIo {
 public:
  // Writing form: out_ points at the document, so Put sets each key.
  StoreIo(IniDocument& ini, std::string section) : ini_(ini), out_(&ini), section_(std::move(section)) {}
  // Comparing form: out_ stays null and Put only raises *differs.
  StoreIo(const IniDocument& ini, std::string section, bool* differs)
      : ini_(ini), section_(std::move(section)), differs_(differs) {}

  void Flag(const char* key, bool v) { Put(key, values::Flag(v)); }
  void Text(const char* key, const std::string& v) { Put(key, v); }
  template <class T>
  void Number(const char* key, T v) {
    Put(key, std::to_string(v));
  }
  template <class T>
  void Hex(const char* key, T v) {
    // Zero-padded to two digits per byte of the type; for example, a 16-bit value gets four
    // digits.
    Put(key, values::Hex(v, static_cast<int>(sizeof(T) * 2)));
  }
  template <class T>
  void Signed(const char* key, T v, int64_t /*min*/, int64_t /*max*/) {
    Put(key, std::to_string(v));
  }
  template <class T>
  void OptionalNumber(const char* key, const std::optional<T>& v) {
    Put(key, v ? std::to_string(*v) : "");
  }
  void Channels(const char* key, const cdrom::OutputChannels& v) { Put(key, ChannelsText(v)); }
  void Mode(const char* key, cdrom::PlayMode v) {
    const char* name = kPlayModeNames[0].name;  // an unknown mode is stored as stopped
    for (const PlayModeName& m : kPlayModeNames) {
      if (m.mode == v) name = m.name;
    }
    Put(key, name);
  }
  // A realmode::NowMilliseconds() time, stored as wall-clock milliseconds since the epoch.
  void Moment(const char* key, int64_t v) { Put(key, std::to_string(ToEpochMilliseconds(v))); }

 private:
  void Put(const char* key, const std::string& value) {
    if (out_ != nullptr) {
      // In the comparing form, comparison stops at the first key whose stored value differs.
      out_->Set(section_, key, value);
    } else if (!*differs_ && ini_.Get(section_, key) != value) {
      *differs_ = true;
    }
  }

  const IniDocument& ini_;
  IniDocument* out_ = nullptr;  // null: only compared
  std::string section_;
  bool* differs_ = nullptr;
};

// Reads the fields of one section; an absent key leaves the field as it is.
class LoadIo {
 public:
  LoadIo(const values::Reader& r, std::string section) : r_(r), section_(std::move(section)) {}

  // Each read passes the field's current value as the default, which keeps it when the key is
  // absent.
  void Flag(const char* key, bool& v) { v = r_.Flag(section_, key, v); }
  void Text(const char* key, std::string& v) { v = r_.Text(section_, key).value_or(v); }
  template <class T>
  void Number(const char* key, T& v) {
    // The upper bound is the largest value the field's type holds, so the value read fits the
    // cast.
    v = static_cast<T>(r_.Number(section_, key, v, std::numeric_limits<T>::max()));
  }
  template <class T>
  void Hex(const char* key, T& v) {
    Number(key, v);
  }
  template <class T>
  void Signed(const char* key, T& v, int64_t min, int64_t max) {
    int64_t n = r_.Signed(section_, key, v);
    // A value outside min..max fails the load instead of being cut down by the cast.
    if (n < min || n > max) {
      r_.Fail(section_, key, "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    v = static_cast<T>(n);
  }
  // An empty value: none.
  template <class T>
  void OptionalNumber(const char* key, std::optional<T>& v) {
    std::optional<std::string> text = r_.Text(section_, key);
    if (!text) return;
    // StoreIo writes an empty value for a field holding no number, and reading it back resets the
    // field.
    if (text->empty()) {
      v.reset();
      return;
    }
    v = static_cast<T>(r_.Number(section_, key, 0, std::numeric_limits<T>::max()));
  }
  void Channels(const char* key, cdrom::OutputChannels& v) {
    std::optional<std::string> text = r_.Text(section_, key);
    if (!text) return;
    std::optional<cdrom::OutputChannels> channels = ParseChannels(*text);
    // A text that fails to parse is reported through Fail, naming the section and key.
    if (!channels) r_.Fail(section_, key, "expected four input:volume pairs, found \"" + *text + "\"");
    v = *channels;
  }
  void Mode(const char* key, cdrom::PlayMode& v) {
    std::optional<std::string> text = r_.Text(section_, key);
    if (!text) return;
    for (const PlayModeName& m : kPlayModeNames) {
      if (*text == m.name) {
        v = m.mode;
        return;
      }
    }
    r_.Fail(section_, key, "expected playing, paused or stopped, found \"" + *text + "\"");
  }
  void Moment(const char* key, int64_t& v) {
    // From 1970 to the end of year 9999: the play position computed from it cannot overflow.
    constexpr int64_t kLatest = 253402300799999;
    // The default is the field's current value in epoch form, so an absent key gives back the same
    // in-process time.
    int64_t n = r_.Signed(section_, key, ToEpochMilliseconds(v));
    if (n < 0 || n > kLatest) r_.Fail(section_, key, "expected a moment from 0 to " + std::to_string(kLatest) + " ms");
    v = FromEpochMilliseconds(n);
  }

 private:
  const values::Reader& r_;
  std::string section_;
};

// The fields kept in the state file, one line per key. `Record` is the state record, const
// when storing.
template <class Io, class Record>
void VisitDriver(Io& io, Record& d) {
  // Both driver sections start with these two keys; the maker driver adds its own keys after them.
  io.Flag("loaded", d.loaded);
  io.Text("version", d.version);
}

template <class Io, class Record>
void VisitMakerDriver(Io& io, Record& m) {
  VisitDriver(io, m);
  io.Flag("acceleration_active", m.acceleration_active);
  io.Hex("accel_buffer_segment", m.accel_buffer_segment);
  io.Hex("accel_buffer_size", m.accel_buffer_size);
  io.Hex("xms_entry", m.xms_entry);
  io.Hex("xms_handle", m.xms_handle);
  io.Number("xms_kb", m.xms_kb);
  io.Flag("monaural", m.monaural);
  io.Number("data_sectors_read", m.data_sectors_read);
  io.Number("audio_sectors_read", m.audio_sectors_read);
}

template <class Io, class Record>
void VisitDrive(Io& io, Record& d) {
  io.Text("disc", d.disc_id);
  io.Flag("door_open", d.door_open);
  io.Flag("door_locked", d.door_locked);
  io.Hex("speed_code", d.speed_code);
  io.Hex("spindown_code", d.spindown_code);
  io.Channels("channels", d.channels);
  io.Number("disc_state", d.disc_state);
  io.Flag("media_change_pending", d.media_change_pending);
  io.Mode("play_mode", d.play.mode);
  // Only -1, 0 or 1 is read back for the scan direction; a stored 2 fails the load.
  io.Signed("play_scan", d.play.scan, -1, 1);
  io.Number("play_start", d.play.start);
  io.Number("play_end", d.play.end);
  io.Number("play_anchor_sector", d.play.anchor_sector);
  io.Moment("play_anchor_epoch_ms", d.play.anchor_ms);
  io.Number("spinup_ms", d.spinup_ms);
  io.Moment("spun_up_at_epoch_ms", d.spun_up_at_ms);
  // Each fault kind listed in kCddaFaultKinds is visited into the same drive section.
  for (const CddaFaultKind& kind : kCddaFaultKinds) VisitCddaFault(io, kind, d.cdda_faults);
}

}  // namespace

// The offset is fixed for the process, so FromEpochMilliseconds(ToEpochMilliseconds(t)) gives t
// back exactly.
int64_t ToEpochMilliseconds(int64_t now_ms) { return now_ms + WallOffset(); }
int64_t FromEpochMilliseconds(int64_t epoch_ms) { return epoch_ms - WallOffset(); }

namespace {

// Every section of the state through `io(section)`, which gives the StoreIo for it.
template <class IoFor>
void VisitHardwareState(const cdrom::HardwareState& state, IoFor io) {
  // Only StoreIo is used here; loading walks the sections itself in LoadHardwareState.
  StoreIo machine = io(kStateSection);
  machine.Number("format", kFormat);
  StoreIo maker = io(kMaker);
  VisitMakerDriver(maker, state.maker);
  StoreIo foreign = io(kForeign);
  VisitDriver(foreign, state.foreign);
  for (const cdrom::DriveState& d : state.drives) {
    StoreIo drive = io(DriveSection(d.letter));
    VisitDrive(drive, d);
  }
}

}  // namespace

void StoreHardwareState(const cdrom::HardwareState& state, IniDocument& ini) {
  VisitHardwareState(state, [&](std::string section) { return StoreIo(ini, std::move(section)); });
}

bool StoresAs(const cdrom::HardwareState& state, const IniDocument& ini) {
  bool differs = false;
  // Each key the state writes is compared against the document; keys found only in the document do
  // not count as differences.
  VisitHardwareState(state, [&](std::string section) { return StoreIo(ini, std::move(section), &differs); });
  return !differs;
}

void LoadHardwareState(const IniDocument& ini, const std::filesystem::path& file, cdrom::HardwareState& state) {
  values::Reader r(ini, "the state file \"" + file.string() + "\" is damaged");
  // A file without the state section fails before anything is read into the state.
  if (!ini.HasSection(kStateSection)) r.Fail(kStateSection, "(section)", "the section is missing");
  // The format is read with a bound of a million and then has to equal kFormat; any other number,
  // such as 2, fails.
  uint64_t format = r.Number(kStateSection, "format", 0, 1000000);
  if (format != kFormat) {
    r.Fail(kStateSection, "format",
           "this machine layer reads format " + std::to_string(kFormat) + ", found " + std::to_string(format));
  }
  LoadIo maker(r, kMaker);
  VisitMakerDriver(maker, state.maker);
  LoadIo foreign(r, kForeign);
  VisitDriver(foreign, state.foreign);
  // Walks the drives the state already holds, so a drive section with no matching drive in the
  // state is never read.
  for (cdrom::DriveState& d : state.drives) {
    std::string s = DriveSection(d.letter);
    if (!ini.HasSection(s)) continue;
    LoadIo drive(r, s);
    VisitDrive(drive, d);
  }
}

}  // namespace machine::detail
