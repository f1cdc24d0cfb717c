// Texts of the CD-ROM records for logs and test messages.
#include <cstdio>
#include <ostream>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/disc.h"

namespace cdrom {

namespace {

// Masking to the low 8 bits keeps the text at two hex digits plus "h", so it always fits the
// 8-byte buffer; for example 0x1A3 prints as "A3h".
std::string HexByte(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", v & 0xFF);
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Msf t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.minute, t.second, t.frame);
  return os << text;
}

std::ostream& operator<<(std::ostream& os, ChannelControl c) {
  // The brace conversion to unsigned makes both fields print as numbers even when their types are
  // character-sized.
  return os << "input " << unsigned{c.input} << " at " << unsigned{c.volume};
}

std::ostream& operator<<(std::ostream& os, PlayMode mode) {
  switch (mode) {
    case PlayMode::kStopped: return os << "stopped";
    case PlayMode::kPlaying: return os << "playing";
    case PlayMode::kPaused: return os << "paused";
  }
  // A value outside the three named modes falls out of the switch and prints as its number.
  return os << "play mode " << static_cast<unsigned>(mode);
}

std::ostream& operator<<(std::ostream& os, const PlayState& play) {
  os << play.mode;
  // Only the sign of scan matters here, and zero adds no text.
  if (play.scan != 0) os << (play.scan > 0 ? " (scan forward)" : " (scan backward)");
  return os << " " << play.start << " to " << play.end << ", at " << play.anchor_sector << " since " << play.anchor_ms
            << " ms";
}

// The name is built in up to three levels: the command's rule name, then the control code's name
// for commands that have IOCTL rules, then the vendor sub-function for vendor IOCTL output; an
// unknown value at any level prints as hex.
std::string RequestRecord::name() const {
  const RequestRule* rule = FindRule(kCommandRules, command());
  if (rule == nullptr) return "command " + HexByte(command());
  std::string text = rule->name;
  std::span<const RequestRule> codes = IoctlRules(command());
  if (codes.empty()) return text;
  std::optional<uint8_t> code = control_code();
  if (!code) return text + " without a control block";
  const RequestRule* code_rule = FindRule(codes, *code);
  if (code_rule == nullptr) return text + " code " + HexByte(*code);
  text = text + " " + code_rule->name;
  // A sub-function is looked up only for IOCTL output with the vendor code, and only when the
  // request carries one.
  if (command() == kCommandIoctlOutput && *code == kIoctlVendor && sub_function()) {
    const VendorRule* vendor = FindVendorRule(*sub_function());
    text += vendor ? std::string(" ") + vendor->name : " sub-function " + HexByte(*sub_function());
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, const RequestRecord& r) {
  // The drive index becomes its letter, so 3 prints "D:".
  os << static_cast<char>('A' + r.drive) << ": " << r.name();
  // dword reads four little-endian bytes of the header at an offset and gives 0 when the header is
  // too short; bytes CA 08 00 00 give 2250.
  auto dword = [&r](std::size_t at) -> uint32_t {
    if (r.header.size() < at + 4) return 0;
    // The top byte is widened before the shift by 24 so the result is built as unsigned.
    return r.header[at] | r.header[at + 1] << 8 | r.header[at + 2] << 16 | uint32_t{r.header[at + 3]} << 24;
  };
  if (r.command() == kCommandPlayAudio) {
    os << " from " << dword(offsetof(PlayAudioRequest, start_sector)) << " for "
       << dword(offsetof(PlayAudioRequest, sector_count));
  } else if (r.command() == kCommandReadLong) {
    os << " from " << dword(offsetof(ReadLongRequest, start_sector)) << ", "
       << (r.header.size() > 19 ? r.header[18] | r.header[19] << 8 : 0) << " sectors";
  }
  // A request that never reached a driver has no status to show.
  if (!r.reached_driver) return os << ", no CD-ROM drive";
  char status[8];
  std::snprintf(status, sizeof status, "%04Xh", r.status_after);
  return os << ", status " << status;
}

}  // namespace cdrom
