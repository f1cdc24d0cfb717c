// A PC with the CD-ROM extensions installed and helpers that build requests in conventional
// memory the way the programs do.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace cdrom::testing {

using realmode::FarAddress;
using realmode::Regs;

// Fixed areas in segment 0: the 32-byte request header, the control block 100h bytes above it
// (Ioctl clears 256 bytes there), and the read buffer at 3000h.
inline constexpr FarAddress kHeaderAt{0, 0x2000};
inline constexpr FarAddress kBlockAt{0, 0x2100};
inline constexpr FarAddress kBufferAt{0, 0x3000};

class CdromTest : public ::testing::Test {
 protected:
  // Every test starts on a freshly reset PC with the test clock.
  void SetUp() override {
    realmode::ResetPc();
    realmode::UseTestClock(1000);
  }
  // Uninstalling here keeps the extensions of one test from staying hooked into the next.
  void TearDown() override { sys.UninstallExtensions(); }

  realmode::Memory& memory() { return realmode::ThePc().memory(); }

  // The usual machine: the maker's drive D with an audio disc, the maker's drive E with a data
  // disc, and a drive F of the foreign driver without a disc.
  void StandardMachine() {
    sys.InstallExtensions();
    cdrom::DriveState d;
    d.letter = 'D';
    d.disc = cdrom::MakeAudioDisc(12);
    sys.AddDrive(d);
    cdrom::DriveState e;
    e.letter = 'E';
    e.scsi_id = 4;
    e.disc = cdrom::MakeDataDisc("VOLUME_ONE");
    sys.AddDrive(e);
    cdrom::DriveState f;
    f.letter = 'F';
    f.driver = cdrom::DriverKind::kForeign;
    sys.AddDrive(f);
  }

  // Only AX, BX, CX and ES are set; the returned registers are what the int 2Fh handler left.
  Regs Multiplex(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t es = 0) {
    Regs r{};
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.es = es;
    realmode::ThePc().Interrupt(0x2F, r);
    return r;
  }

  // Sends the header bytes (the rest of 32 bytes cleared) through AX=1510h; returns the status.
  uint16_t Send(char letter, const std::vector<uint8_t>& header) {
    std::span<uint8_t> h = memory().Span(kHeaderAt, 32);
    std::fill(h.begin(), h.end(), uint8_t{0});
    std::copy(header.begin(), header.end(), h.begin());
    Multiplex(0x1510, kHeaderAt.offset, static_cast<uint16_t>(letter - 'A'), kHeaderAt.segment);
    return Status();
  }
  // The status word sits at bytes 3 and 4 of the header the driver filled in.
  uint16_t Status() { return memory().Word(kHeaderAt.Linear() + 3); }

  // A 25-byte IOCTL header: length at 0, command at 2, the control block's offset and segment
  // little-endian at 14 to 17, the byte count at 18 and 19; kBlockAt's offset 2100h gives 00h, 21h
  // at 14 and 15.
  static std::vector<uint8_t> IoctlHeader(uint8_t command, uint16_t byte_count) {
    std::vector<uint8_t> h(25, 0);
    h[0] = 25;
    h[2] = command;
    h[14] = static_cast<uint8_t>(kBlockAt.offset);
    h[15] = static_cast<uint8_t>(kBlockAt.offset >> 8);
    h[16] = static_cast<uint8_t>(kBlockAt.segment);
    h[17] = static_cast<uint8_t>(kBlockAt.segment >> 8);
    h[18] = static_cast<uint8_t>(byte_count);
    h[19] = static_cast<uint8_t>(byte_count >> 8);
    return h;
  }

  // An IOCTL request with the control block `block` (the byte count is its size); the block
  // area is filled with `fill` first, so that bytes the driver leaves alone can be told.
  uint16_t Ioctl(char letter, uint8_t command, std::vector<uint8_t> block, uint8_t fill = 0) {
    // The whole 256-byte area gets `fill` before the block is copied over its start.
    std::span<uint8_t> b = memory().Span(kBlockAt, 256);
    std::fill(b.begin(), b.end(), fill);
    std::copy(block.begin(), block.end(), b.begin());
    return Send(letter, IoctlHeader(command, static_cast<uint16_t>(block.size())));
  }
  uint16_t Input(char letter, std::vector<uint8_t> block) { return Ioctl(letter, cdrom::kCommandIoctlInput, block); }
  uint16_t Output(char letter, std::vector<uint8_t> block) { return Ioctl(letter, cdrom::kCommandIoctlOutput, block); }
  // A vendor output block of `size` bytes: 4 at byte 0, the sub-function at byte 1, `data` from
  // byte 2, so `data` must fit in size minus 2 bytes.
  uint16_t Vendor(char letter, uint8_t sub, uint8_t size, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> block(size, 0);
    block[0] = 4;
    block[1] = sub;
    std::copy(data.begin(), data.end(), block.begin() + 2);
    return Output(letter, block);
  }

  std::vector<uint8_t> Block(std::size_t n) {
    std::span<uint8_t> b = memory().Span(kBlockAt, n);
    return {b.begin(), b.end()};
  }
  uint8_t BlockByte(std::size_t i) { return memory().Byte(kBlockAt.Linear() + static_cast<uint32_t>(i)); }
  uint16_t BlockWord(std::size_t i) { return memory().Word(kBlockAt.Linear() + static_cast<uint32_t>(i)); }
  uint32_t BlockDword(std::size_t i) { return memory().Dword(kBlockAt.Linear() + static_cast<uint32_t>(i)); }
  // Raw bytes from offset i of the control block, zeros included; nothing stops at a terminator.
  std::string BlockText(std::size_t i, std::size_t n) {
    std::span<uint8_t> b = memory().Span(kBlockAt.Linear() + static_cast<uint32_t>(i), n);
    return {b.begin(), b.end()};
  }

  // Little-endian: 12345678h gives 78h, 56h, 34h, 12h.
  static std::vector<uint8_t> Dword(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }

  // A 27-byte read-long header: addressing mode at 13, the buffer address as ToDword gives it at
  // 14, the sector count at 18, the start at 20, the read mode at 24.
  uint16_t ReadLong(char letter, uint32_t start, uint16_t count, uint8_t read_mode = cdrom::kReadCooked,
                    uint8_t addressing = cdrom::kAddressHsg) {
    std::vector<uint8_t> h(27, 0);
    h[0] = 27;
    h[2] = cdrom::kCommandReadLong;
    h[13] = addressing;
    std::vector<uint8_t> at = Dword(kBufferAt.ToDword());
    std::copy(at.begin(), at.end(), h.begin() + 14);
    h[18] = static_cast<uint8_t>(count);
    h[19] = static_cast<uint8_t>(count >> 8);
    std::vector<uint8_t> s = Dword(start);
    std::copy(s.begin(), s.end(), h.begin() + 20);
    h[24] = read_mode;
    return Send(letter, h);
  }

  // A 22-byte play header: addressing mode at 13, start at 14, count at 18, both as little-endian
  // dwords.
  uint16_t Play(char letter, uint32_t start, uint32_t count, uint8_t mode = cdrom::kAddressHsg) {
    std::vector<uint8_t> h(22, 0);
    h[0] = 22;
    h[2] = cdrom::kCommandPlayAudio;
    h[13] = mode;
    std::vector<uint8_t> s = Dword(start);
    std::copy(s.begin(), s.end(), h.begin() + 14);
    std::vector<uint8_t> c = Dword(count);
    std::copy(c.begin(), c.end(), h.begin() + 18);
    return Send(letter, h);
  }

  // Only length, unit and command are given; Send clears the remaining bytes of the 32.
  uint16_t Stop(char letter) { return Send(letter, {13, 0, cdrom::kCommandStopAudio}); }

  cdrom::CdromSystem sys;
};

}  // namespace cdrom::testing
