// ASPI access against the ASPI manager of the simulated PC: opening (the manager's device, the
// thunk, the three blocks), the request block of READ CD-DA byte for byte, results, a manager
// that never finishes, and a capture read through the adapter from a CUE/BIN disc image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "aspi.h"
#include "capture_engine.h"
#include "cdrom/aspi.h"
#include "common/models.h"
#include "dos/control.h"
#include "dos/devices.h"
#include "machine/image_disc.h"
#include "realmode/pc.h"
#include "test_support/assertions.h"
#include "test_support/temp_folder.h"
#include "win/dosmem_control.h"
#include "win/user_control.h"

namespace vandcap {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTarget = 3;
constexpr uint8_t kAdapter = 1;

class AspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    win::control::ResetDosMemory();
    dos::ResetDevices();
    dos::Devices().Install();
    ResetAspiGlobals();  // the program ends: its blocks, entry point and thunk go with it
    cdrom::DriveState d;
    d.letter = 'D';
    d.scsi_id = kTarget;
    d.host_adapter = kAdapter;
    d.disc = cdrom::MakeAudioDisc(3, 100);
    sys.AddDrive(d);
    aspi.Install();
    AspiTarget = kTarget;
    AspiHostAdapter = kAdapter;
  }
  void TearDown() override {
    aspi.Uninstall();
    dos::ResetDevices();
    ResetAspiGlobals();  // the program ends: its blocks, entry point and thunk go with it
    win::control::ResetDosMemory();
  }

  static Bytes Audio(uint32_t first, uint32_t count) {
    Bytes bytes(count * cdrom::kRawSectorSize);
    for (uint32_t s = 0; s < count; ++s) {
      cdrom::GenerateAudioSector(first + s, std::span<uint8_t, cdrom::kRawSectorSize>(
                                                bytes.data() + s * cdrom::kRawSectorSize, cdrom::kRawSectorSize));
    }
    return bytes;
  }
  static Bytes AudioBlockBytes(uint32_t count) {
    return Bytes(AudioBlock.protected_pointer, AudioBlock.protected_pointer + count * cdrom::kRawSectorSize);
  }

  cdrom::CdromSystem sys;
  cdrom::AspiManager aspi{sys};
};

TEST_F(AspiTest, OpenReadsTheEntryPointOnceAndBuildsTheThunk) {
  ASSERT_TRUE(AspiOpen());
  const realmode::FarAddress entry = aspi.entry();
  EXPECT_EQ(AspiEntry, entry.ToDword());
  const Bytes thunk(ThunkBlock.protected_pointer, ThunkBlock.protected_pointer + 11);
  EXPECT_EQ(thunk, (Bytes{0x06, 0x50, 0x9A, static_cast<uint8_t>(entry.offset), static_cast<uint8_t>(entry.offset >> 8),
                          static_cast<uint8_t>(entry.segment), static_cast<uint8_t>(entry.segment >> 8), 0x83, 0xC4,
                          0x04, 0xCB}));
  EXPECT_EQ(dos::Devices().log, (std::vector<uint16_t>{0x3D00, 0x4402, 0x3E00}));
  EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 0);
  EXPECT_EQ(win::control::AllocatedBlockCount(), 3);
  // The name went to DOS from the request block, zero-terminated.
  EXPECT_EQ(uint16_t{realmode::ThePc().dpmi_log.front().received.ds}, SrbBlock.segment());
  EXPECT_EQ(std::memcmp(SrbBlock.protected_pointer + 4, "MGR$", 4), 0);

  // Open already: no second look at the device, no more memory.
  const int allocations = win::control::GlobalDosAllocCalls();
  EXPECT_TRUE(AspiOpen());
  EXPECT_EQ(dos::Devices().log.size(), 3u);
  EXPECT_EQ(win::control::GlobalDosAllocCalls(), allocations);
}

TEST_F(AspiTest, OpenThatFailsKeepsNothingAndTriesAgainNextTime) {
  struct Case {
    const char* what;
    std::function<void()> fault;
  };
  const std::vector<Case> cases = {
      {"no manager", [this] { aspi.Uninstall(); }},
      {"entry point not given", [this] { aspi.refuse_entry_point = true; }},
      {"DPMI host refuses", [] { realmode::ThePc().refuse_simulate_interrupt = true; }},
      {"no memory for the request block", [] { win::control::DosMemory().fail_allocation_number = 1; }},
      {"no memory for audio", [] { win::control::DosMemory().fail_allocation_number = 2; }},
      {"no memory for the thunk", [] { win::control::DosMemory().fail_allocation_number = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win::control::ResetDosMemory();
    c.fault();
    EXPECT_FALSE(AspiOpen());
    EXPECT_FALSE(SrbBlock.allocated() || AudioBlock.allocated() || ThunkBlock.allocated());
    EXPECT_EQ(win::control::AllocatedBlockCount(), 0);
    EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 0);

    win::control::ResetDosMemory();
    realmode::ThePc().refuse_simulate_interrupt = false;
    aspi.refuse_entry_point = false;
    if (!aspi.installed()) aspi.Install();
    EXPECT_TRUE(AspiOpen());
    EXPECT_EQ(AspiEntry, aspi.entry().ToDword());
    ResetAspiGlobals();  // the program ends: its blocks, entry point and thunk go with it
  }
}

TEST_F(AspiTest, ReadCddaSendsOneRequestBlockAndDeliversTheDiscsAudio) {
  ASSERT_TRUE(AspiOpen());
  AspiTarget = 0x0100 | kTarget;  // only the low bytes travel
  AspiHostAdapter = 0x0200 | kAdapter;
  struct Case {
    int32_t first;
    uint16_t count;
    Bytes length;  // data length field, little-endian
    Bytes cdb;
  };
  const std::vector<Case> cases = {
      {150, 16, {0x00, 0x93, 0x00, 0x00}, {0xD8, 0, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}},
      {1, 1, {0x30, 0x09, 0x00, 0x00}, {0xD8, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    aspi.ClearLog();
    realmode::ThePc().dpmi_log.clear();
    std::memset(SrbBlock.protected_pointer, 0xA5, kSrbBlockBytes);  // what a program left there
    ASSERT_EQ(AspiReadCdda(c.first, c.count), kAspiReadOk);
    ASSERT_EQ(aspi.log().size(), 1u);

    Bytes expected(108, 0);
    expected[0x00] = 2;
    expected[0x02] = kAdapter;
    expected[0x08] = kTarget;
    std::copy(c.length.begin(), c.length.end(), expected.begin() + 0x0A);
    expected[0x0E] = 32;
    expected[0x11] = static_cast<uint8_t>(AudioBlock.segment());
    expected[0x12] = static_cast<uint8_t>(AudioBlock.segment() >> 8);
    expected[0x17] = 12;
    std::copy(c.cdb.begin(), c.cdb.end(), expected.begin() + 0x40);
    EXPECT_EQ(aspi.log()[0].srb, expected);
    EXPECT_EQ(aspi.log()[0].srb_address, (realmode::FarAddress{0, SrbBlock.segment()}));
    EXPECT_EQ(AudioBlockBytes(c.count), Audio(static_cast<uint32_t>(c.first), c.count));

    // The call went to the thunk through DPMI 0301h, with the host's stack.
    ASSERT_EQ(realmode::ThePc().dpmi_log.size(), 1u);
    const auto& call = realmode::ThePc().dpmi_log[0];
    EXPECT_EQ(call.ax, 0x0301);
    EXPECT_EQ(call.bl, 0);
    EXPECT_EQ(call.cx, 0);
    EXPECT_EQ(uint16_t{call.received.cs}, ThunkBlock.segment());
    EXPECT_EQ(uint16_t{call.received.ip}, 0);
    EXPECT_EQ(uint16_t{call.received.es}, SrbBlock.segment());
    EXPECT_EQ(uint32_t{call.received.eax}, 0u);
    EXPECT_EQ(uint16_t{call.received.ss}, 0);
    EXPECT_EQ(uint16_t{call.received.sp}, 0);
  }
}

TEST_F(AspiTest, ResultsOfReadsThatDoNotSucceed) {
  ASSERT_TRUE(AspiOpen());
  using cdrom::AspiFault;
  using cdrom::AspiFaultKind;
  struct Case {
    const char* what;
    std::function<void()> fault;
    uint16_t result;
  };
  const std::vector<Case> cases = {
      {"illegal request BFh", [this] { aspi.SetFault({.sense_key = 5, .sense_code = 0xBF}); }, kAspiReadIllegal},
      {"illegal request, other code", [this] { aspi.SetFault({.sense_key = 5, .sense_code = 0x21}); }, kAspiReadFailed},
      {"BFh under another key", [this] { aspi.SetFault({.sense_key = 3, .sense_code = 0xBF}); }, kAspiReadFailed},
      {"sense key with more bits", [this] { aspi.SetFault({.sense_key = 0x25, .sense_code = 0xBF}); }, kAspiReadFailed},
      {"no disc", [this] { sys.RemoveDisc('D'); }, kAspiReadFailed},
      {"disc lost", [this] { aspi.SetFault({.kind = AspiFaultKind::kLoseDisc}); }, kAspiReadFailed},
      {"another target", [] { AspiTarget = 5; }, kAspiReadFailed},
      {"another host adapter", [] { AspiHostAdapter = 0; }, kAspiReadFailed},
      {"manager stays busy", [this] { aspi.SetFault({.kind = AspiFaultKind::kPending}); }, kAspiReadFailed},
      {"far call refused", [] { realmode::ThePc().refuse_call_far = true; }, kAspiReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    EXPECT_EQ(AspiReadCdda(10, 16), c.result);
    aspi.ClearFaults();
    realmode::ThePc().refuse_call_far = false;
    AspiTarget = kTarget;
    AspiHostAdapter = kAdapter;
    if (sys.drive('D').disc == nullptr) sys.InsertDisc('D', cdrom::MakeAudioDisc(3, 100));
    EXPECT_EQ(AspiReadCdda(10, 16), kAspiReadOk);  // the next read is served again
  }
  // Counts the manager is never asked for.
  const size_t sent = aspi.log().size();
  EXPECT_EQ(AspiReadCdda(10, 0), kAspiReadFailed);
  EXPECT_EQ(AspiReadCdda(10, 17), kAspiReadFailed);
  EXPECT_EQ(aspi.log().size(), sent);
}

TEST_F(AspiTest, ReadBeforeOpenSendsNothing) {
  EXPECT_EQ(AspiReadCdda(10, 1), kAspiReadFailed);
  EXPECT_TRUE(aspi.log().empty());
}

// ---- A capture through the adapter, from a CUE/BIN image ---------------------------------------

class AspiCaptureTest : public AspiTest {
 protected:
  void SetUp() override {
    AspiTest::SetUp();
    fs::create_directories(root_ / "c");
    // Two audio tracks of 200 and 100 sectors; every sample distinct.
    bin_ = Audio(0, 300);
    std::ofstream(root_ / "disc.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bin_.data()), static_cast<std::streamsize>(bin_.size()));
    std::ofstream(root_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n"
                                         "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                         "  TRACK 02 AUDIO\n    INDEX 01 00:02:50\n";
    sys.InsertDisc('D', machine::OpenDiscImage(root_ / "disc.cue").disc, "disc.cue");
    dos::control::Reset();
    dos::control::MapDrive('C', root_ / "c");
    win::control::ResetUser();
    common::ResetModelGlobals();
    ResetCaptureEngineGlobals();
    ResetWaveGlobals();
  }
  void TearDown() override {
    dos::control::Reset();
    win::control::ResetUser();
    AspiTest::TearDown();
  }
  Bytes WaveData() const {
    std::ifstream in(root_ / "c" / "TRACK.WAV", std::ios::binary);
    Bytes file(std::istreambuf_iterator<char>(in), {});
    EXPECT_GE(file.size(), 44u);
    uint32_t data_length = 0;
    std::memcpy(&data_length, file.data() + 40, 4);
    EXPECT_EQ(data_length, file.size() - 44);
    return Bytes(file.begin() + 44, file.end());
  }

  test_support::TempFolder root_{"vandcap-aspi"};
  Bytes bin_;
};

TEST_F(AspiCaptureTest, CaptureReadsTheTrackThroughAspiIntoAWaveFile) {
  ASSERT_TRUE(AspiOpen());
  AspiAudioSource source;
  const CaptureRequest request{.file_name = "C:\\TRACK.WAV", .first_sector = 0, .last_sector = 59};

  CaptureTrack(request, source);
  EXPECT_EQ(WaveData(), Bytes(bin_.begin(), bin_.begin() + 60 * 2352));
  EXPECT_EQ(aspi.log().size(), 4u);  // 16 + 16 + 16 + 12

  // The drive refuses the second chunk and re-reads it from six sectors back, 9 frames late:
  // the re-read is placed after the first chunk and the capture goes on from its last frame.
  aspi.ClearLog();
  aspi.SetFault({.count = 16, .skip = 1, .times = 1});
  aspi.SetFault({.kind = cdrom::AspiFaultKind::kShift, .shift_frames = 9, .first_sector = 10, .times = 1});
  EXPECT_EQ(CaptureTrack(request, source).end, CaptureEnd::kComplete);
  EXPECT_EQ(WaveData(), Bytes(bin_.begin(), bin_.begin() + 60 * 2352));
  ASSERT_GE(aspi.log().size(), 3u);
  EXPECT_HEX_EQ(aspi.log()[1].status_after, cdrom::kAspiStatusError);
  EXPECT_EQ(aspi.log()[2].srb[0x45], 10);  // the back-up: six sectors before the refused chunk

  // The disc leaves in the middle: the file keeps what was read, with a header that fits it.
  aspi.ClearFaults();
  aspi.SetFault({.kind = cdrom::AspiFaultKind::kLoseDisc, .skip = 2, .times = 1});
  EXPECT_EQ(CaptureTrack(request, source).end, CaptureEnd::kNoDisc);
  EXPECT_EQ(WaveData(), Bytes(bin_.begin(), bin_.begin() + 32 * 2352));

  // A manager that never finishes the third read ends the capture the same way.
  sys.InsertDisc('D', machine::OpenDiscImage(root_ / "disc.cue").disc, "disc.cue");
  aspi.ClearFaults();
  aspi.SetFault({.kind = cdrom::AspiFaultKind::kPending, .skip = 2, .times = 1});
  EXPECT_EQ(CaptureTrack(request, source).end, CaptureEnd::kNoAnswer);
  EXPECT_EQ(WaveData(), Bytes(bin_.begin(), bin_.begin() + 32 * 2352));
}

}  // namespace
}  // namespace vandcap
