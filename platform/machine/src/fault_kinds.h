// The kinds of fault a user can switch on for a drive's digital audio reads (cdrom::CddaFaults),
// one row each: the word that names it on the front panel and in its listings, its key in the
// state file, what it does, and the field of CddaFaults that holds it. A new kind is a field of
// CddaFaults, its behaviour in the ASPI manager, and a row here; the front panel's help, usage,
// parsing and listing and the state file follow from the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cdrom/cdrom.h"

namespace machine::detail {

// The three shapes a fault's field takes. A count or an offset of 0 and a sector of none are
// "off"; the state file keeps counts and sectors over their type's whole range and an offset
// within the kind's range.
using FaultCount = uint32_t cdrom::CddaFaults::*;
using FaultOffset = int32_t cdrom::CddaFaults::*;
using FaultSector = std::optional<uint32_t> cdrom::CddaFaults::*;

struct CddaFaultKind {
  const char* name;       // on the front panel and in its listings: "refuse-every"
  const char* state_key;  // in the state file: "cdda_refuse_every"
  const char* value;      // the value's name in the help and usage: "N"
  const char* help;       // what it does, one help line per line
  int64_t min;            // the values the front panel takes
  int64_t max;
  std::variant<FaultCount, FaultOffset, FaultSector> field;
};

// In the order the front panel lists them and the state file keeps them.
inline constexpr CddaFaultKind kCddaFaultKinds[] = {
    {"refuse-every", "cdda_refuse_every", "N",
     "every Nth read of a full chunk (16 sectors) from drive X:,\n"
     "re-reads not counted, is refused (sense key 5, code BFh)",
     1, UINT32_MAX, &cdrom::CddaFaults::refuse_every},
    {"shift", "cdda_shift_frames", "F",
     "a re-read after a refusal lands F frames (-3527 to 3527)\n"
     "from where asked",
     -cdrom::kMaxCddaShiftFrames, cdrom::kMaxCddaShiftFrames, &cdrom::CddaFaults::shift_frames},
    {"refuse-rereads", "cdda_refuse_rereads", "K", "the first K re-reads after each refusal are refused too", 0,
     UINT32_MAX, &cdrom::CddaFaults::refuse_rereads},
    {"error-at", "cdda_error_at", "LBA", "a read that includes sector LBA fails (not a refusal)", 0, UINT32_MAX,
     &cdrom::CddaFaults::error_at},
    {"lose-disc-at", "cdda_lose_disc_at", "LBA", "the disc is gone from the read that includes sector LBA on", 0,
     UINT32_MAX, &cdrom::CddaFaults::lose_disc_at},
};

inline const CddaFaultKind* FindCddaFaultKind(std::string_view name) {
  for (const CddaFaultKind& kind : kCddaFaultKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

// The kind's value in `faults`; nullopt while it is off.
inline std::optional<int64_t> CddaFaultValue(const cdrom::CddaFaults& faults, const CddaFaultKind& kind) {
  return std::visit(
      [&faults](auto field) -> std::optional<int64_t> {
        if constexpr (std::is_same_v<decltype(field), FaultSector>) {
          const std::optional<uint32_t>& sector = faults.*field;
          return sector ? std::optional<int64_t>(*sector) : std::nullopt;
        } else {
          const int64_t value = faults.*field;
          return value != 0 ? std::optional<int64_t>(value) : std::nullopt;
        }
      },
      kind.field);
}

// Sets the kind to `value`, which lies within the kind's range.
inline void SetCddaFault(cdrom::CddaFaults& faults, const CddaFaultKind& kind, int64_t value) {
  std::visit(
      [&faults, value](auto field) {
        if constexpr (std::is_same_v<decltype(field), FaultSector>) {
          faults.*field = static_cast<uint32_t>(value);
        } else {
          faults.*field = static_cast<std::remove_reference_t<decltype(faults.*field)>>(value);
        }
      },
      kind.field);
}

// Reads or writes the kind's key through a state file Io (Number, Signed and OptionalNumber).
template <class Io, class Faults>
void VisitCddaFault(Io& io, const CddaFaultKind& kind, Faults& faults) {
  std::visit(
      [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), FaultCount>) {
          io.Number(kind.state_key, faults.*field);
        } else if constexpr (std::is_same_v<decltype(field), FaultOffset>) {
          io.Signed(kind.state_key, faults.*field, kind.min, kind.max);
        } else {
          io.OptionalNumber(kind.state_key, faults.*field);
        }
      },
      kind.field);
}

}  // namespace machine::detail
