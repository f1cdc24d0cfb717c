// DOS's interrupt 21h and 2Fh services, and saving the session.
#include <algorithm>
#include <cstring>
#include <optional>

#include "dos/loader.h"
#include "dos/services.h"
#include "realmode/bounded_log.h"

namespace dos {

namespace {

using namespace realmode;

constexpr uint16_t kPspParentOffset = 0x16;
constexpr uint16_t kDesqViewCx = 0x4445;  // "DE"
constexpr uint16_t kDesqViewDx = 0x5351;  // "SQ"
constexpr uint16_t kDesqViewVersion = 0x0200;

void Fail(Regs& r, uint16_t error) {
  SetAx(r, error);
  SetCarry(r, true);
}

void Succeed(Regs& r) { SetCarry(r, false); }

}  // namespace

// Uninstall runs first so a repeated install never stacks a second pair of hooks. Format then
// fills the arena ranges with the power-on pattern, which wipes anything left from an earlier
// install. The allocation strategy, current PSP and both logs also start over.
void DosServices::Install(const DosConfig& config) {
  Uninstall();
  config_ = config;
  Pc& pc = ThePc();
  arena_.emplace(pc.memory(), config_);
  arena_->Format();
  xms_.emplace(config_.xms_kb);
  current_psp = kOwnerSystem;
  strategy = kFitFirst;
  int21_log.clear();
  xms_log.clear();
  // A program's far calls need a stack inside a block that it owns.
  pc.program_owns = [this](uint32_t linear, uint32_t bytes) {
    if (current_psp == kOwnerSystem) return true;
    std::optional<std::vector<MemoryBlock>> blocks = arena_->Blocks();
    if (!blocks) return false;
    return std::ranges::any_of(*blocks, [&](const MemoryBlock& b) {
      const uint32_t from = uint32_t{b.segment()} << 4;
      return b.owner == current_psp && linear >= from && linear + bytes <= from + (uint32_t{b.size} << 4);
    });
  };
  // Each handler returns true when it answered the call, and false to leave the call unanswered
  // here.
  hook21_ = pc.HookInterrupt(0x21, [this](Regs& r) { return Int21(r); });
  hook2f_ = pc.HookInterrupt(0x2F, [this](Regs& r) { return Int2F(r); });
  // The XMS driver's entry has its own fixed address: a driver that was handed it in one run
  // calls it in a later one.
  xms_entry_ = FarAddress{};
  // When XMS is off, xms_entry_ stays the zero address, and Uninstall reads that as nothing to
  // remove.
  if (config_.xms) {
    xms_entry_ = kXmsEntryPoint;
    pc.PlaceFarEntry(xms_entry_, [this](Regs& r) { XmsCall(r); });
  }
  // DOS's list of lists (int 21h AH=52h): the word in front of it is the first MCB's segment.
  if (list_of_lists_pc_ != pc.serial()) {
    list_of_lists_ = FarAddress{2, pc.ReserveSystemMemory(16)};
    list_of_lists_pc_ = pc.serial();
  }
  // This word is rewritten on every install because arena_start comes from the config, which can
  // differ between installs.
  pc.memory().SetWord(list_of_lists_.Linear() - 2, config_.arena_start);
}

// Each piece is undone only when its handle is set, and the handles are then zeroed, so a second
// call does nothing. The arena, XMS state and logs are kept, unlike in Reset.
void DosServices::Uninstall() {
  ThePc().program_owns = nullptr;
  if (xms_entry_ != FarAddress{}) ThePc().RemoveFarEntry(xms_entry_);
  xms_entry_ = FarAddress{};
  if (hook21_ != 0) ThePc().UnhookInterrupt(hook21_);
  if (hook2f_ != 0) ThePc().UnhookInterrupt(hook2f_);
  hook21_ = 0;
  hook2f_ = 0;
}

void DosServices::Reset() {
  Uninstall();
  arena_.reset();
  xms_.reset();
  config_ = DosConfig{};
  xms_entry_ = FarAddress{};
  current_psp = kOwnerSystem;
  strategy = kFitFirst;
  int21_log.clear();
  xms_log.clear();
}

// Ends the current program by throwing ProgramEnded, which RunProgram catches, so this never
// returns. With keep_paragraphs (function 31h), only the PSP block is shrunk, to at least 6
// paragraphs, and the program's other blocks stay allocated. Without it, every block owned by the
// PSP is freed. The saved vectors go back first, and the parent PSP word then becomes current.
void DosServices::Terminate(uint8_t code, std::optional<uint16_t> keep_paragraphs) {
  uint16_t psp = current_psp;
  if (psp != kOwnerSystem) RestoreSavedVectors(psp);
  if (keep_paragraphs) {
    uint16_t largest = 0;
    arena_->Resize(psp, std::max<uint16_t>(*keep_paragraphs, 6), largest);
  } else {
    arena_->FreeOwnedBy(psp);
  }
  current_psp = ThePc().memory().Word((uint32_t{psp} << 4) + kPspParentOffset);
  throw ProgramEnded{code, keep_paragraphs.has_value()};
}

// AX of every call is logged before dispatching on AH. Any function not listed returns false.
bool DosServices::Int21(Regs& r) {
  Memory& memory = ThePc().memory();
  realmode::AppendToLog(int21_log, Ax(r));
  uint16_t largest = 0;
  uint16_t segment = 0;
  switch (Ah(r)) {
    case 0x25:  // set interrupt vector from DS:DX
      // The vector table starts at linear 0 with 4 bytes per vector: the offset word, then the
      // segment word. For example, AL=21h writes at 84h and 86h.
      memory.SetWord(uint32_t{Al(r)} * 4, Dx(r));
      memory.SetWord(uint32_t{Al(r)} * 4 + 2, r.ds);
      return true;
    case 0x35:  // get interrupt vector into ES:BX
      SetBx(r, memory.Word(uint32_t{Al(r)} * 4));
      r.es = memory.Word(uint32_t{Al(r)} * 4 + 2);
      return true;
    case 0x2B:  // set date; the DesqView probe passes a year no date has
      if (Al(r) == 0x01 && config_.desqview && Cx(r) == kDesqViewCx && Dx(r) == kDesqViewDx) {
        SetAl(r, 0x00);
        SetBx(r, kDesqViewVersion);
      } else {
        // Any year outside 1980 to 2099 is refused with AL=FFh. A valid year is accepted, but no
        // date is stored.
        SetAl(r, (Cx(r) >= 1980 && Cx(r) <= 2099) ? 0x00 : 0xFF);
      }
      return true;
    case 0x30:
      // AL gets the major version and AH the minor; BX and CX are zeroed.
      SetAl(r, config_.version_major);
      SetAh(r, config_.version_minor);
      SetBx(r, 0);
      SetCx(r, 0);
      return true;
    // Keeps DX paragraphs resident. Terminate throws, so the return is never reached.
    case 0x31: Terminate(Al(r), Dx(r)); return true;
    case 0x48:
      // When it fails, BX gets the largest free block the strategy could have used, so the caller
      // can retry with that size.
      if (uint16_t e = arena_->Allocate(Bx(r), strategy, current_psp, segment, largest); e != 0) {
        Fail(r, e);
        SetBx(r, largest);
      } else {
        SetAx(r, segment);
        Succeed(r);
      }
      return true;
    case 0x49:
      // ES is the data segment, the value that function 48h returned in AX.
      if (uint16_t e = arena_->Free(r.es); e != 0) {
        Fail(r, e);
      } else {
        Succeed(r);
      }
      return true;
    case 0x4A:
      // Grows or shrinks the block at ES to BX paragraphs. When it fails, BX holds the most it
      // could reach.
      if (uint16_t e = arena_->Resize(r.es, Bx(r), largest); e != 0) {
        Fail(r, e);
        SetBx(r, largest);
      } else {
        Succeed(r);
      }
      return true;
    case 0x4C: Terminate(Al(r), std::nullopt); return true;
    case 0x58:
      switch (Al(r)) {
        case 0x00:
          SetAx(r, strategy);
          Succeed(r);
          return true;
        case 0x01:
          // The value is stored unchecked. Allocate reads its low nibble as the fit and its upper
          // bits as the upper-memory choice.
          strategy = Bx(r);
          Succeed(r);
          return true;
        case 0x02:
          SetAl(r, arena_->linked() ? 1 : 0);
          Succeed(r);
          return true;
        case 0x03:
          // Only 0 (unlink) or 1 (link) is accepted, and only when upper memory exists.
          if (!arena_->has_upper() || Bx(r) > 1) {
            Fail(r, kErrorInvalidFunction);
          } else {
            arena_->SetLinked(Bx(r) == 1);
            Succeed(r);
          }
          return true;
        default: Fail(r, kErrorInvalidFunction); return true;
      }
    case 0x52:  // list of lists into ES:BX
      r.es = list_of_lists_.segment;
      SetBx(r, list_of_lists_.offset);
      return true;
    // While no program runs, this is kOwnerSystem.
    case 0x62: SetBx(r, current_psp); return true;
    default: return false;
  }
}

// Each function is answered only when the config enables its feature; otherwise the multiplex call
// returns false.
bool DosServices::Int2F(Regs& r) {
  switch (Ax(r)) {
    case 0x1680:  // release time slice: only a multitasking host answers
      if (!config_.under_windows) return false;
      SetAl(r, 0x00);
      return true;
    case 0x4300:
      if (!config_.xms) return false;
      SetAl(r, 0x80);
      return true;
    case 0x4310:
      if (!config_.xms) return false;
      // Returns the far entry that Install placed; it is the zero address when XMS is off.
      r.es = xms_entry_.segment;
      SetBx(r, xms_entry_.offset);
      return true;
    default: return false;
  }
}

// The saved session: a tag, the arena's layout (to refuse a session of another layout), the
// strategy and current PSP, the arena's memory, and the XMS blocks. Little-endian.
namespace {

// Every saved session starts with this tag, and CheckedLoadSession refuses data that does not.
constexpr std::string_view kSessionTag = "DOS-SESSION-1";

// Appends the low `bytes` bytes of v, least significant first. For example, 1234h with 2 bytes
// appends 34h then 12h.
void PutWord(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads consume from the front. Once a read runs past the end, ok stays false and every later read
// yields 0 or an empty view. So a parser can read everything and then check ok once.
struct Reader {
  std::string_view in;
  bool ok = true;
  uint32_t Get(int bytes) {
    if (in.size() < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{static_cast<uint8_t>(in[i])} << (8 * i);
    in.remove_prefix(bytes);
    return v;
  }
  std::string_view Take(std::size_t n) {
    if (in.size() < n) {
      ok = false;
      return {};
    }
    std::string_view v = in.substr(0, n);
    in.remove_prefix(n);
    return v;
  }
};

}  // namespace

// Returns an empty string when no arena exists. The field order must match CheckedLoadSession:
// tag, range count (1 byte), then each range's linear address and size (4 bytes each), strategy
// and PSP (2 each), XMS total (4), the raw memory of each range, the handle count (4), and then
// handle and KB pairs (2 each).
std::string DosServices::SaveSession() const {
  if (!arena_) return {};
  std::string out(kSessionTag);
  auto ranges = arena_->Ranges();
  PutWord(out, ranges.size(), 1);
  for (const auto& range : ranges) {
    PutWord(out, range.linear, 4);
    PutWord(out, range.bytes, 4);
  }
  PutWord(out, strategy, 2);
  PutWord(out, current_psp, 2);
  PutWord(out, xms_->total_kb(), 4);
  Memory& memory = ThePc().memory();
  for (const auto& range : ranges) {
    auto bytes = memory.Span(range.linear, range.bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  PutWord(out, xms_->handles().size(), 4);
  for (const auto& [handle, kb] : xms_->handles()) {
    PutWord(out, handle, 2);
    PutWord(out, kb, 2);
  }
  return out;
}

// Returns kDamaged for a missing arena, a wrong tag, short data or trailing bytes. Returns
// kOtherLayout when the ranges or the XMS total differ. Memory and state are written only after
// both checks pass.
DosServices::SessionLoad DosServices::CheckedLoadSession(std::string_view saved) {
  if (!arena_ || !saved.starts_with(kSessionTag)) return SessionLoad::kDamaged;
  // The whole session is read by its own layout first: one that does not end where its layout
  // says is damaged; a whole one of another layout (the machine's memory changed) does not fit.
  Reader in{saved.substr(kSessionTag.size())};
  // The count is a single byte. On short data Get yields 0, which gives an empty vector.
  std::vector<MemoryArena::Range> saved_ranges(in.Get(1));
  for (auto& range : saved_ranges) {
    range.linear = in.Get(4);
    range.bytes = in.Get(4);
  }
  uint16_t saved_strategy = static_cast<uint16_t>(in.Get(2));
  uint16_t saved_psp = static_cast<uint16_t>(in.Get(2));
  uint32_t saved_xms_kb = in.Get(4);
  std::vector<std::string_view> contents;
  // Views taken after the data runs short are empty; the ok check below stops them before any
  // copy.
  for (const auto& range : saved_ranges) contents.push_back(in.Take(range.bytes));
  std::map<uint16_t, uint16_t> handles;
  uint32_t count = in.Get(4);
  // The loop stops at the first failed read, so a huge count in damaged data cannot spin on. A
  // repeated handle keeps its last size.
  for (uint32_t i = 0; i < count && in.ok; ++i) {
    uint16_t handle = static_cast<uint16_t>(in.Get(2));
    handles[handle] = static_cast<uint16_t>(in.Get(2));
  }
  // Leftover bytes count as damage just like missing ones.
  if (!in.ok || !in.in.empty()) return SessionLoad::kDamaged;

  auto ranges = arena_->Ranges();
  bool fits = saved_ranges.size() == ranges.size() && saved_xms_kb == xms_->total_kb();
  for (std::size_t i = 0; fits && i < ranges.size(); ++i) {
    fits = saved_ranges[i].linear == ranges[i].linear && saved_ranges[i].bytes == ranges[i].bytes;
  }
  if (!fits) return SessionLoad::kOtherLayout;
  Memory& memory = ThePc().memory();
  // Each content view has its range's size, because the saved ranges matched the current ones
  // above.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::memcpy(memory.Span(ranges[i].linear, ranges[i].bytes).data(), contents[i].data(), ranges[i].bytes);
  }
  strategy = saved_strategy;
  current_psp = saved_psp;
  xms_->Restore(std::move(handles));
  return SessionLoad::kLoaded;
}

DosServices& Services() {
  // A function-local static gives one instance per process, built on first use.
  static DosServices services;
  return services;
}

void ResetServices() { Services().Reset(); }

}  // namespace dos
