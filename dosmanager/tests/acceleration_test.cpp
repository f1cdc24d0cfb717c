// Starting and stopping acceleration: where the buffer goes, who owns it, what stays.
#include <array>
#include <cstring>

#include "fixture.h"

namespace vandrel {
namespace {

using namespace testing;

constexpr char kStartedHigh[] = "Acceleration has been started in high memory.";
constexpr char kStartedLow[] = "Acceleration has been started in low memory.";
constexpr char kInitError[] = "Error initializing CD-ROM acceleration.";

// Helpers that read the DOS memory arena as it stands after a run.
class AccelerationTest : public VandrelTest {
 protected:
  // With no upper memory the upper-memory link call fails, so every start has to put its buffer in
  // low memory.
  static dos::DosConfig NoUpperMemory() {
    dos::DosConfig config;
    config.upper_memory_kb = 0;
    return config;
  }
  std::vector<dos::MemoryBlock> OwnedBy(uint16_t owner) {
    std::vector<dos::MemoryBlock> owned;
    for (const auto& b : Blocks())
      if (b.owner == owner) owned.push_back(b);
    return owned;
  }
  std::optional<dos::MemoryBlock> BlockAt(uint16_t segment) {
    for (const auto& b : Blocks())
      if (b.segment() == segment) return b;
    return std::nullopt;
  }
  // Name field at offset 8 of the arena header, which lies one paragraph below the block's
  // segment.
  static realmode::FarAddress McbName(uint16_t segment) { return {8, static_cast<uint16_t>(segment - 1)}; }
  // Blocks held by some program: neither free nor DOS's own.
  std::vector<dos::MemoryBlock> Used() {
    std::vector<dos::MemoryBlock> used;
    for (const auto& b : Blocks())
      if (b.owner != dos::kOwnerFree && b.owner != dos::kOwnerSystem) used.push_back(b);
    return used;
  }
};

TEST_F(AccelerationTest, StartWithUpperMemoryGivesTheDriverANamedUpperBlockAndEnds) {
  Machine("M");
  RunOutcome run = RunVandrel("");
  EXPECT_EQ(run.lines, With(Header(), {kStartedHigh}));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_FALSE(run.result.resident);

  auto used = Used();
  ASSERT_EQ(used.size(), 1u);
  EXPECT_TRUE(used[0].upper());
  // 512 paragraphs are 8 KB, the 0x2000 bytes of buffer_size sent in the start request.
  EXPECT_EQ(used[0].size, 512);
  EXPECT_EQ(used[0].name.substr(0, 4), "VAND");
  // The block is not the ended program's, so it outlives the run without the run staying resident.
  EXPECT_NE(used[0].owner, run.result.psp);

  const auto& maker = cd->maker_driver();
  EXPECT_TRUE(maker.acceleration_active);
  EXPECT_EQ(maker.accel_buffer_segment, used[0].segment());
  EXPECT_EQ(dos().xms().handles().size(), 1u);
  EXPECT_EQ(maker.xms_handle, dos().xms().handles().begin()->first);
  EXPECT_EQ(maker.xms_entry, dos().xms_entry().ToDword());
  // Whatever the run linked for its upper allocation is unlinked again before it ends.
  EXPECT_FALSE(dos().arena().linked());
}

TEST_F(AccelerationTest, StartRequestCarriesTheFixedSizes) {
  Machine("M", NoUpperMemory());
  RunOutcome run = RunVandrel(" /A");
  auto starts = Vendor(cdrom::kVendorStartAcceleration);
  ASSERT_EQ(starts.size(), 1u);
  cdrom::AccelStartBlock block{};
  ASSERT_EQ(starts[0].block.size(), sizeof(block));
  std::memcpy(&block, starts[0].block.data(), sizeof(block));
  // With no upper memory the buffer is the program's own memory, beginning at its PSP.
  EXPECT_EQ(block.buffer_segment, run.result.psp);
  EXPECT_EQ(block.buffer_size, 0x2000);
  EXPECT_EQ(block.xms_kb, 0x40);
  EXPECT_EQ(block.zero, 0);
  EXPECT_EQ(starts[0].byte_count(), 15);
}

TEST_F(AccelerationTest, StartWithoutUpperMemoryStaysResidentWithoutItsEnvironment) {
  Machine("M", NoUpperMemory());
  RunOutcome run = RunVandrel("");
  EXPECT_EQ(run.lines, With(Header(), {kStartedLow}));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.resident);
  auto owned = OwnedBy(run.result.psp);
  // A single owned block: the environment block was released before the program went resident.
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0].segment(), run.result.psp);
  EXPECT_EQ(owned[0].size, 512);
  EXPECT_EQ(cd->maker_driver().accel_buffer_segment, run.result.psp);
  // No interrupt vector points into the resident block.
  realmode::Memory& memory = realmode::ThePc().memory();
  // Each of the 256 vectors is a 4-byte far pointer at v*4; its linear target must fall outside
  // the 512 resident paragraphs starting at the PSP.
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t target = realmode::FarAddress::FromDword(memory.Dword(v * 4)).Linear();
    EXPECT_FALSE(target >= uint32_t{run.result.psp} * 16 && target < (uint32_t{run.result.psp} + 512) * 16) << v;
  }
}

TEST_F(AccelerationTest, FailedStartsPrintTheirLinesAndKeepWhatTheTableSays) {
  struct {
    const char* name;
    bool xms;
    uint32_t xms_kb;
    bool driver_refuses;
    std::vector<std::string> expected;
    std::size_t xms_blocks_left;
  } const cases[] = {
      {"no XMS driver", false, 0, false, {"XMS manager required for acceleration.", kInitError}, 0},
      {"too little XMS", true, 63, false, {"64k of free XMS is required for acceleration.", kInitError}, 0},
      // The XMS block that the driver did not take goes back to the XMS driver.
      {"driver does not start", true, 15360, true, {kInitError}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    dos::DosConfig config;
    config.xms = c.xms;
    config.xms_kb = c.xms_kb;
    Machine("M", config);
    if (c.driver_refuses) {
      cdrom::Fault fault;
      fault.command = cdrom::kCommandIoctlOutput;
      fault.control_code = cdrom::kIoctlVendor;
      fault.sub_function = cdrom::kVendorStartAcceleration;
      cd->SetFault(fault);
    }
    RunOutcome run = RunVandrel(" /A");
    EXPECT_EQ(run.lines, With(Header(), c.expected));
    EXPECT_FALSE(run.result.resident);
    // The start request is sent only once the XMS checks pass, so only the refusing case logs one.
    EXPECT_EQ(Vendor(cdrom::kVendorStartAcceleration).size(), c.driver_refuses ? 1u : 0u);
    EXPECT_EQ(dos().xms().handles().size(), c.xms_blocks_left);
    // The upper block taken for the start went with the program.
    EXPECT_TRUE(Used().empty());
    EXPECT_FALSE(dos().arena().linked());
  }
}

// A refused first start gives its upper block back at once, so that the second start of the
// same command line finds it again and nothing stays with a program that has ended.
TEST_F(AccelerationTest, ARefusedStartGivesItsUpperBlockBackForTheNextStart) {
  dos::DosConfig config;
  config.upper_memory_kb = 12;  // room for one buffer
  Machine("M", config);
  // The forced refusal hits the first start only, as the expected lines show, so the second /A
  // must reuse the upper block the first gave back.
  cd->SetFault(VendorFault(cdrom::kVendorStartAcceleration, cdrom::FaultKind::kError, {}, 1));
  RunOutcome run = RunVandrel(" /A /A");
  EXPECT_EQ(run.lines, With(Header(), {kInitError, kStartedHigh}));
  EXPECT_FALSE(run.result.resident);
  auto used = Used();
  ASSERT_EQ(used.size(), 1u);
  EXPECT_TRUE(used[0].upper());
  EXPECT_EQ(used[0].segment(), cd->maker_driver().accel_buffer_segment);
  // Nothing stays owned by the ended program.
  EXPECT_TRUE(OwnedBy(run.result.psp).empty());
}

// The XMS block handed to the driver is 64 KB, no more and no less.
TEST_F(AccelerationTest, TheDriverGetsAnXmsBlockOfSixtyFourKilobytes) {
  Machine("M");
  uint32_t free_before = 0;
  // Read inside a DOS session before VANDREL runs, to measure what the start takes.
  RunWith([&](vandrel::DosManager&) { free_before = dos().xms().free_kb(); });
  RunVandrel("");
  ASSERT_EQ(dos().xms().handles().size(), 1u);
  // The handle map's value is the block size in KB.
  EXPECT_EQ(dos().xms().handles().begin()->second, 64);
  EXPECT_EQ(dos().xms().free_kb(), free_before - 64);
}

TEST_F(AccelerationTest, SecondStartWhileActiveChangesNothing) {
  Machine("M");
  RunVandrel("");
  auto before = Blocks();
  cd->ClearLog();
  RunOutcome again = RunVandrel(" /A");
  EXPECT_EQ(again.lines, With(Header(), {"Acceleration is already active."}));
  // The arena is unchanged: no block taken and none freed.
  EXPECT_EQ(Blocks(), before);
  EXPECT_EQ(dos().xms().handles().size(), 1u);
  EXPECT_TRUE(Vendor(cdrom::kVendorStartAcceleration).empty());
}

TEST_F(AccelerationTest, StopTakesTheBufferBackAndTheStoppingRunFreesIt) {
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper memory" : "low memory");
    StartNextCase();
    Machine("M", upper ? dos::DosConfig{} : NoUpperMemory());
    RunOutcome start = RunVandrel("");
    ASSERT_EQ(start.lines.back(), upper ? kStartedHigh : kStartedLow);
    uint16_t buffer = cd->maker_driver().accel_buffer_segment;

    uint16_t stopping_psp = 0;
    std::optional<dos::MemoryBlock> held;
    RunOutcome stop;
    {
      std::ostringstream out;
      std::array<uint8_t, 8> name_before{};
      // Saves the buffer header's 8-byte name so the check inside the run can show that only its
      // first five bytes change.
      std::memcpy(name_before.data(), realmode::ThePc().memory().Pointer(McbName(buffer), 8), 8);
      stop.result = dos::RunProgram(vandrel::VandrelImage(), " /D", out, [&](dos::Program& p) {
        stopping_psp = p.psp();
        vandrel::DosManager(p).Main();
        // Until it ends, the stopping run owns the block, named "VAND" and a zero byte; the
        // other three bytes of the name stay as they were.
        held = BlockAt(buffer);
        std::array<uint8_t, 8> expected = name_before;
        std::memcpy(expected.data(), "VAND", 5);
        EXPECT_EQ(0, std::memcmp(realmode::ThePc().memory().Pointer(McbName(buffer), 8), expected.data(), 8));
      });
      stop.lines = SplitLines(out.str());
    }
    EXPECT_EQ(stop.lines, With(Header(), {"Acceleration has been disabled."}));
    EXPECT_FALSE(cd->maker_driver().acceleration_active);
    EXPECT_TRUE(dos().xms().handles().empty());
    EXPECT_TRUE(Used().empty());
    EXPECT_NE(stopping_psp, buffer);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->owner, stopping_psp);
    ASSERT_EQ(Vendor(cdrom::kVendorStopAcceleration).size(), 1u);
    EXPECT_EQ(Vendor(cdrom::kVendorStopAcceleration)[0].byte_count(), 14);
    auto blocks = Blocks();
    // The freed buffer may have merged with free neighbours, so the search looks for the block
    // whose range covers the buffer's segment, not one starting at it.
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [&](const auto& b) { return b.mcb < buffer && buffer <= b.mcb + b.size; });
    ASSERT_NE(it, blocks.end());
    EXPECT_EQ(it->owner, dos::kOwnerFree);
  }
}

TEST_F(AccelerationTest, StopWhileNotActiveSendsOnlyTheStatusRequest) {
  Machine("M");
  RunOutcome run = RunVandrel(" /D");
  EXPECT_EQ(run.lines, With(Header(), {"Acceleration is not loaded."}));
  EXPECT_TRUE(Vendor(cdrom::kVendorStopAcceleration).empty());
  // Not even the XMS checks run when the status shows no acceleration.
  EXPECT_TRUE(dos().xms_log.empty());
}

TEST_F(AccelerationTest, StatusByteTwoReadsAsNotActive) {
  Machine("M");
  cdrom::Fault fault;
  fault.command = cdrom::kCommandIoctlOutput;
  fault.control_code = cdrom::kIoctlVendor;
  fault.sub_function = cdrom::kVendorGetDriverStatus;
  fault.kind = cdrom::FaultKind::kReply;
  // A forced status reply that the program reads as neither accelerating nor monaural, so /D finds
  // nothing to stop.
  fault.reply = {4, 0, 1, 2};
  cd->SetFault(fault);
  EXPECT_EQ(RunVandrel(" /S /D").lines,
            With(Header(), {"Driver acceleration is disabled.", "Monaural audio enhancement disabled.",
                            "Acceleration is not loaded."}));
}

TEST_F(AccelerationTest, UpperMemoryLinkIsLeftUnlinkedWhateverItWas) {
  Machine("M");
  // Linked beforehand, to show the run leaves the link off regardless of its earlier state.
  dos().arena().SetLinked(true);
  RunVandrel("");
  EXPECT_FALSE(dos().arena().linked());
  // The strategy is put back as well.
  EXPECT_EQ(dos().strategy, dos::kFitFirst);
}

TEST_F(AccelerationTest, ADosWhoseLinkCallFailsStartsInLowMemory) {
  Machine("M", NoUpperMemory());
  EXPECT_EQ(RunVandrel("").lines.back(), kStartedLow);
}

TEST_F(AccelerationTest, UpperMemoryWithNoBlockLargeEnoughStartsInLowMemory) {
  dos::DosConfig config;
  config.upper_memory_kb = 7;  // 448 paragraphs: no block of 512
  Machine("M", config);
  RunOutcome run = RunVandrel("");
  EXPECT_EQ(run.lines.back(), kStartedLow);
  // With no upper block big enough, the PSP becomes the buffer and the run stays resident.
  EXPECT_TRUE(run.result.resident);
  EXPECT_EQ(cd->maker_driver().accel_buffer_segment, run.result.psp);
}

TEST_F(AccelerationTest, StopAndStartInOneRunKeepsOneBufferRunAfterRun) {
  // The block that /D takes back goes back to DOS before /A starts again: with upper memory
  // for one buffer the start finds it free again, and in low memory the resident run holds
  // only its own 512 paragraphs.
  for (uint16_t upper_kb : {0, 9}) {
    SCOPED_TRACE(upper_kb);
    StartNextCase();
    dos::DosConfig config;
    config.upper_memory_kb = upper_kb;
    // 9 KB is 576 paragraphs: room for one 512-paragraph buffer but not for a second.
    Machine("M", config);
    ASSERT_EQ(RunVandrel("").lines.back(), upper_kb ? kStartedHigh : kStartedLow);
    // Five stop-and-start runs; a buffer left behind by any of them would show up as a second used
    // block.
    for (int run = 0; run < 5; ++run) {
      RunOutcome again = RunVandrel(" /D /A");
      EXPECT_EQ(again.lines,
                With(Header(), {"Acceleration has been disabled.", upper_kb ? kStartedHigh : kStartedLow}));
    }
    auto used = Used();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].size, 512);
    EXPECT_EQ(used[0].upper(), upper_kb != 0);
    EXPECT_EQ(dos().xms().handles().size(), 1u);
  }
}

TEST_F(AccelerationTest, AStopReplyThatNamesNoHeldBufferWritesNothingAndCallsNothing) {
  constexpr uint32_t kXmsEntry = 0xF0000100;  // the XMS driver's entry on this PC
  // Builds a 14-byte stop reply: the two leading bytes 4 and 2, the buffer segment at offset 2,
  // the XMS entry at 6 and the handle at 10.
  auto reply = [](uint16_t segment, uint32_t entry, uint16_t handle) {
    std::vector<uint8_t> r(14, 0);
    r[0] = 4;
    r[1] = 2;
    std::memcpy(&r[2], &segment, 2);
    std::memcpy(&r[6], &entry, 4);
    std::memcpy(&r[10], &handle, 2);
    return r;
  };
  // The first five cases name a buffer segment that is not the one the start gave the driver, and
  // the last two an XMS entry other than the one in use.
  struct {
    const char* name;
    std::function<std::vector<uint8_t>(uint16_t buffer, uint16_t handle)> reply;
  } const cases[] = {
      {"video memory", [&](uint16_t, uint16_t h) { return reply(0xA000, kXmsEntry, h); }},
      {"no buffer", [&](uint16_t, uint16_t h) { return reply(0, kXmsEntry, h); }},
      {"a free block", [&](uint16_t, uint16_t h) { return reply(0x2000, kXmsEntry, h); }},
      {"inside the buffer", [&](uint16_t b, uint16_t h) { return reply(static_cast<uint16_t>(b + 1), kXmsEntry, h); }},
      {"DOS's own memory", [&](uint16_t, uint16_t h) { return reply(0x0071, kXmsEntry, h); }},
      {"entry 0000:0000", [&](uint16_t b, uint16_t h) { return reply(b, 0, h); }},
      {"entry of another service", [&](uint16_t b, uint16_t h) { return reply(b, 0xF0000110, h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    Machine("M");
    ASSERT_EQ(RunVandrel("").lines.back(), kStartedHigh);
    const uint16_t buffer = cd->maker_driver().accel_buffer_segment;
    cdrom::Fault junk;
    junk.command = cdrom::kCommandIoctlOutput;
    junk.control_code = cdrom::kIoctlVendor;
    junk.sub_function = cdrom::kVendorStopAcceleration;
    junk.kind = cdrom::FaultKind::kReply;
    junk.reply = c.reply(buffer, cd->maker_driver().xms_handle);
    cd->SetFault(junk);
    auto before = Blocks();
    // Copy of memory from the paragraph just below segment A000h up to the 1 MB mark, to prove the
    // refused stop wrote nothing there.
    std::vector<uint8_t> arena(realmode::ThePc().memory().All().begin() + 0x9FFF0,
                               realmode::ThePc().memory().All().begin() + 0x100000);
    dos().xms_log.clear();

    RunOutcome run = RunVandrel(" /D");
    EXPECT_EQ(run.lines,
              With(Header(), {"Acceleration is still active: the driver's reply to the stop was not accepted."}));
    EXPECT_EQ(run.result.crash, "");
    EXPECT_EQ(Blocks(), before);
    EXPECT_TRUE(std::equal(arena.begin(), arena.end(), realmode::ThePc().memory().All().begin() + 0x9FFF0));
    // No XMS call was made, so the 64 KB block is still held.
    EXPECT_TRUE(dos().xms_log.empty());
    EXPECT_EQ(dos().xms().handles().size(), 1u);
  }
}

// With XmsEntry zeroed, AllocateXms makes a far call to 0000:0000. The session reports that as a
// crash and ends the run, so the code after the call never runs and nothing stays allocated.
TEST_F(AccelerationTest, AnXmsCallIntoNoCodeEndsTheProgramWithTheCrashReport) {
  Machine("M");
  RunOutcome run = RunWith([](vandrel::DosManager& m) {
    m.XmsEntry = {};
    m.AllocateXms();
    ADD_FAILURE() << "the program went on after the far call";
  });
  EXPECT_NE(run.result.crash.find("far call to 0000:0000"), std::string::npos) << run.result.crash;
  EXPECT_TRUE(Used().empty());
  EXPECT_TRUE(dos().xms().handles().empty());
}

}  // namespace
}  // namespace vandrel
