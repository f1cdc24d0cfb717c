#include "state.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "machine/config.h"
#include "machine/error.h"
#include "realmode/clock.h"
#include "values.h"

namespace machine::detail {

namespace {

constexpr char kStateSection[] = "machine state";
constexpr char kMaker[] = "maker driver";
constexpr char kForeign[] = "foreign driver";
constexpr int kFormat = 1;

const char* ModeName(cdrom::PlayMode mode) {
  switch (mode) {
    case cdrom::PlayMode::kPlaying: return "playing";
    case cdrom::PlayMode::kPaused: return "paused";
    default: return "stopped";
  }
}

std::string ChannelsText(const cdrom::ChannelSettings& channels) {
  std::string s;
  for (const cdrom::ChannelControl& c : channels) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c.input) + ":" + std::to_string(c.volume);
  }
  return s;
}

std::optional<cdrom::ChannelSettings> ParseChannels(const std::string& text) {
  cdrom::ChannelSettings channels{};
  std::size_t pos = 0;
  for (cdrom::ChannelControl& c : channels) {
    unsigned input = 0;
    unsigned volume = 0;
    int used = 0;
    if (std::sscanf(text.c_str() + pos, " %u:%u%n", &input, &volume, &used) != 2 || input > 255 || volume > 255) {
      return std::nullopt;
    }
    c = cdrom::ChannelControl{static_cast<uint8_t>(input), static_cast<uint8_t>(volume)};
    pos += static_cast<std::size_t>(used);
  }
  if (text.find_first_not_of(' ', pos) != std::string::npos) return std::nullopt;
  return channels;
}

void StoreDriver(const cdrom::DriverState& d, const std::string& s, IniDocument& ini) {
  ini.Set(s, "loaded", values::Flag(d.loaded));
  ini.Set(s, "version", d.version);
}

void LoadDriver(const values::Reader& r, const std::string& s, cdrom::DriverState& d) {
  d.loaded = r.Flag(s, "loaded", d.loaded);
  d.version = r.Text(s, "version").value_or(d.version);
}

// The process's offset from the steady clock to the wall clock, taken once so that an anchor
// stored and read again in the same process comes back unchanged.
int64_t WallOffset() {
  if (realmode::UsingTestClock()) return 0;
  static const int64_t offset = [] {
    using namespace std::chrono;
    int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return wall - realmode::NowMilliseconds();
  }();
  return offset;
}

}  // namespace

int64_t ToEpochMilliseconds(int64_t now_ms) { return now_ms + WallOffset(); }
int64_t FromEpochMilliseconds(int64_t epoch_ms) { return epoch_ms - WallOffset(); }

void StoreHardwareState(const cdrom::HardwareState& state, IniDocument& ini) {
  ini.Set(kStateSection, "format", std::to_string(kFormat));

  const cdrom::MakerDriverState& m = state.maker;
  StoreDriver(m, kMaker, ini);
  ini.Set(kMaker, "acceleration_active", values::Flag(m.acceleration_active));
  ini.Set(kMaker, "accel_buffer_segment", values::Hex(m.accel_buffer_segment, 4));
  ini.Set(kMaker, "accel_buffer_size", values::Hex(m.accel_buffer_size, 4));
  ini.Set(kMaker, "xms_entry", values::Hex(m.xms_entry, 8));
  ini.Set(kMaker, "xms_handle", values::Hex(m.xms_handle, 4));
  ini.Set(kMaker, "xms_kb", std::to_string(m.xms_kb));
  ini.Set(kMaker, "monaural", values::Flag(m.monaural));
  ini.Set(kMaker, "data_sectors_read", std::to_string(m.data_sectors_read));
  ini.Set(kMaker, "audio_sectors_read", std::to_string(m.audio_sectors_read));
  StoreDriver(state.foreign, kForeign, ini);

  for (const cdrom::DriveState& d : state.drives) {
    std::string s = DriveSection(d.letter);
    ini.Set(s, "disc", d.disc_id);
    ini.Set(s, "door_open", values::Flag(d.door_open));
    ini.Set(s, "door_locked", values::Flag(d.door_locked));
    ini.Set(s, "speed_code", values::Hex(d.speed_code, 2));
    ini.Set(s, "spindown_code", values::Hex(d.spindown_code, 2));
    ini.Set(s, "channels", ChannelsText(d.channels));
    ini.Set(s, "disc_state", std::to_string(d.disc_state));
    ini.Set(s, "media_change_pending", values::Flag(d.media_change_pending));
    ini.Set(s, "play_mode", ModeName(d.play.mode));
    ini.Set(s, "play_scan", std::to_string(d.play.scan));
    ini.Set(s, "play_start", std::to_string(d.play.start));
    ini.Set(s, "play_end", std::to_string(d.play.end));
    ini.Set(s, "play_anchor_sector", std::to_string(d.play.anchor_sector));
    ini.Set(s, "play_anchor_epoch_ms", std::to_string(ToEpochMilliseconds(d.play.anchor_ms)));
    ini.Set(s, "spinup_ms", std::to_string(d.spinup_ms));
    ini.Set(s, "spun_up_at_epoch_ms", std::to_string(ToEpochMilliseconds(d.spun_up_at_ms)));
  }
}

void LoadHardwareState(const IniDocument& ini, const std::filesystem::path& file, cdrom::HardwareState& state) {
  values::Reader r(ini, "the state file \"" + file.string() + "\" is damaged");
  if (!ini.HasSection(kStateSection)) r.Fail(kStateSection, "(section)", "the section is missing");
  uint64_t format = r.Number(kStateSection, "format", 0, 1000000);
  if (format != kFormat) {
    r.Fail(kStateSection, "format", "this machine layer reads format " + std::to_string(kFormat) + ", found " + std::to_string(format));
  }

  cdrom::MakerDriverState& m = state.maker;
  LoadDriver(r, kMaker, m);
  m.acceleration_active = r.Flag(kMaker, "acceleration_active", m.acceleration_active);
  m.accel_buffer_segment = static_cast<uint16_t>(r.Number(kMaker, "accel_buffer_segment", m.accel_buffer_segment, 0xFFFF));
  m.accel_buffer_size = static_cast<uint16_t>(r.Number(kMaker, "accel_buffer_size", m.accel_buffer_size, 0xFFFF));
  m.xms_entry = static_cast<uint32_t>(r.Number(kMaker, "xms_entry", m.xms_entry, 0xFFFFFFFF));
  m.xms_handle = static_cast<uint16_t>(r.Number(kMaker, "xms_handle", m.xms_handle, 0xFFFF));
  m.xms_kb = static_cast<uint16_t>(r.Number(kMaker, "xms_kb", m.xms_kb, 0xFFFF));
  m.monaural = r.Flag(kMaker, "monaural", m.monaural);
  m.data_sectors_read = static_cast<uint32_t>(r.Number(kMaker, "data_sectors_read", m.data_sectors_read, 0xFFFFFFFF));
  m.audio_sectors_read = static_cast<uint32_t>(r.Number(kMaker, "audio_sectors_read", m.audio_sectors_read, 0xFFFFFFFF));
  LoadDriver(r, kForeign, state.foreign);

  for (cdrom::DriveState& d : state.drives) {
    std::string s = DriveSection(d.letter);
    if (!ini.HasSection(s)) continue;
    d.disc_id = r.Text(s, "disc").value_or(d.disc_id);
    d.door_open = r.Flag(s, "door_open", d.door_open);
    d.door_locked = r.Flag(s, "door_locked", d.door_locked);
    d.speed_code = static_cast<uint8_t>(r.Number(s, "speed_code", d.speed_code, 0xFF));
    d.spindown_code = static_cast<uint8_t>(r.Number(s, "spindown_code", d.spindown_code, 0xFF));
    if (std::optional<std::string> text = r.Text(s, "channels")) {
      std::optional<cdrom::ChannelSettings> channels = ParseChannels(*text);
      if (!channels) r.Fail(s, "channels", "expected four input:volume pairs, found \"" + *text + "\"");
      d.channels = *channels;
    }
    d.disc_state = static_cast<uint8_t>(r.Number(s, "disc_state", d.disc_state, 0xFF));
    d.media_change_pending = r.Flag(s, "media_change_pending", d.media_change_pending);
    if (std::optional<std::string> mode = r.Text(s, "play_mode")) {
      if (*mode == "playing") {
        d.play.mode = cdrom::PlayMode::kPlaying;
      } else if (*mode == "paused") {
        d.play.mode = cdrom::PlayMode::kPaused;
      } else if (*mode == "stopped") {
        d.play.mode = cdrom::PlayMode::kStopped;
      } else {
        r.Fail(s, "play_mode", "expected playing, paused or stopped, found \"" + *mode + "\"");
      }
    }
    int64_t scan = r.Signed(s, "play_scan", d.play.scan);
    if (scan < -1 || scan > 1) r.Fail(s, "play_scan", "expected -1, 0 or 1");
    d.play.scan = static_cast<int8_t>(scan);
    d.play.start = static_cast<uint32_t>(r.Number(s, "play_start", d.play.start, 0xFFFFFFFF));
    d.play.end = static_cast<uint32_t>(r.Number(s, "play_end", d.play.end, 0xFFFFFFFF));
    d.play.anchor_sector = static_cast<uint32_t>(r.Number(s, "play_anchor_sector", d.play.anchor_sector, 0xFFFFFFFF));
    d.play.anchor_ms = FromEpochMilliseconds(r.Signed(s, "play_anchor_epoch_ms", ToEpochMilliseconds(d.play.anchor_ms)));
    d.spinup_ms = static_cast<uint32_t>(r.Number(s, "spinup_ms", d.spinup_ms, 0xFFFFFFFF));
    d.spun_up_at_ms = FromEpochMilliseconds(r.Signed(s, "spun_up_at_epoch_ms", ToEpochMilliseconds(d.spun_up_at_ms)));
  }
}

}  // namespace machine::detail
