// DOS memory services, the XMS driver, the loader and the saved session.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "dos/loader.h"
#include "dos/services.h"
#include "realmode/clock.h"
#include "realmode/pc.h"
#include "test_support/assertions.h"

namespace dos {
namespace {

using realmode::Regs;

// Fixture for every test below: each test starts from a freshly reset PC and DOS state, and
// teardown resets DOS again so nothing a test installed or left running reaches the next one.
class DosServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    dos::ResetServices();
  }
  void TearDown() override { dos::ResetServices(); }

  dos::DosServices& dos() { return dos::Services(); }

  // Raises interrupt 21h with only AX, BX, DX and ES loaded and every other register zero, then
  // returns the registers as the handler left them, so callers read carry, AX or BX from the
  // result. Functions that take DS, such as 25h, build their own Regs instead.
  static Regs Int21(uint16_t ax, uint16_t bx = 0, uint16_t es = 0, uint16_t dx = 0) {
    Regs r{};
    r.eax = ax;
    r.ebx = bx;
    r.edx = dx;
    r.es = es;
    realmode::ThePc().Interrupt(0x21, r);
    return r;
  }
  // Same as Int21 for interrupt 2Fh, with only AX loaded.
  static Regs Int2F(uint16_t ax) {
    Regs r{};
    r.eax = ax;
    realmode::ThePc().Interrupt(0x2F, r);
    return r;
  }
  // Snapshot of the arena's block chain in chain order, taken fresh on each call.
  std::vector<dos::MemoryBlock> Blocks() { return dos().arena().Blocks().value(); }
  // Copies the chain into a function-static vector so the returned pointer outlives the call; the
  // next BlockAt call overwrites it. Returns nullptr when no block starts at the segment, and
  // callers dereference the result directly.
  const dos::MemoryBlock* BlockAt(uint16_t segment) {
    static std::vector<dos::MemoryBlock> blocks;
    blocks = Blocks();
    for (const auto& b : blocks)
      if (b.segment() == segment) return &b;
    return nullptr;
  }
};

// The first field of MemoryBlock is the MCB segment and the block starts one paragraph later:
// 0x1001 + 0x8FFE = 0x9FFF, the link block; 0xA000 + 0x1FFF = 0xBFFF, the upper MCB; and the upper
// block holds 0x2000 paragraphs from 0xC000. With no upper memory, the single 'Z' block ends at
// 0x1001 + 0x8FFF = 0xA000.
TEST_F(DosServicesTest, FreshArenaHasOneFreeBlockInEachRegionAndTheLinkBlock) {
  dos().Install({});
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], (dos::MemoryBlock{0x1000, 'M', 0, 0x9FFF - 0x1000 - 1, ""}));
  EXPECT_EQ(blocks[1], (dos::MemoryBlock{0x9FFF, 'Z', dos::kOwnerSystem, 0x1FFF, "SC"}));
  EXPECT_EQ(blocks[2], (dos::MemoryBlock{0xBFFF, 'Z', 0, 0x2000, ""}));

  dos::DosConfig no_upper;
  no_upper.upper_memory_kb = 0;
  dos().Install(no_upper);
  blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (dos::MemoryBlock{0x1000, 'Z', 0, 0x8FFF, ""}));
}

TEST_F(DosServicesTest, AllocateFreeResizeAndFailures) {
  dos().Install({});
  dos().current_psp = 0x0123;
  // The first fit takes the low free block: MCB at 0x1000, block at 0x1001, owned by current_psp.
  // The next MCB falls at 0x1101, so the second block starts at 0x1102.
  Regs a = Int21(0x4800, 0x100);
  ASSERT_FALSE(realmode::Carry(a));
  EXPECT_EQ(realmode::Ax(a), 0x1001);
  EXPECT_EQ(BlockAt(0x1001)->owner, 0x0123);
  Regs b = Int21(0x4800, 0x10);
  EXPECT_EQ(realmode::Ax(b), 0x1102);

  // Too much: carry, AX=8, BX = largest free block in low memory.
  Regs big = Int21(0x4800, 0x9000);
  EXPECT_TRUE(realmode::Carry(big));
  EXPECT_HEX_EQ(realmode::Ax(big), dos::kErrorNotEnoughMemory);
  // The second block ends at 0x1102 + 0x10 = 0x1112, where the free MCB sits, so the free block
  // runs from 0x1113 up to the link MCB at 0x9FFF.
  EXPECT_EQ(realmode::Bx(big), 0x9FFF - 0x1112 - 1);

  // Shrinking frees the rest; freeing merges neighbours; a bad segment is refused.
  EXPECT_FALSE(realmode::Carry(Int21(0x4A00, 0x20, 0x1001)));
  // Shrinking to 0x20 puts a new MCB at 0x1021, and the released 0xDF paragraphs form a free block
  // at 0x1022.
  EXPECT_EQ(BlockAt(0x1001)->size, 0x20);
  EXPECT_EQ(BlockAt(0x1022)->owner, 0);
  // Growing is bounded by the block at 0x1102: 0x20 + 1 MCB + 0xDF gives the 0x100 reported in BX.
  Regs grow = Int21(0x4A00, 0x200, 0x1001);
  EXPECT_TRUE(realmode::Carry(grow));
  EXPECT_EQ(realmode::Bx(grow), 0x100);
  EXPECT_FALSE(realmode::Carry(Int21(0x4A00, 0x100, 0x1001)));
  EXPECT_FALSE(realmode::Carry(Int21(0x4900, 0, 0x1001)));
  EXPECT_FALSE(realmode::Carry(Int21(0x4900, 0, 0x1102)));
  // With both blocks freed, the pieces merge back into the single low free block, so the chain
  // again holds three blocks.
  EXPECT_EQ(Blocks().size(), 3u);
  // 0x2000 lies inside the free block, not at a block start, so it is refused.
  Regs bad = Int21(0x4900, 0, 0x2000);
  EXPECT_TRUE(realmode::Carry(bad));
  EXPECT_HEX_EQ(realmode::Ax(bad), dos::kErrorInvalidBlock);
}

TEST_F(DosServicesTest, UpperMemoryNeedsTheLinkAndTheStrategy) {
  dos().Install({});
  // Function 5802h reports the upper-memory link; AL is 0 after Install.
  EXPECT_EQ(realmode::Al(Int21(0x5802)), 0);
  // Upper only while unlinked: nothing to be had.
  Int21(0x5801, dos::kUpperOnly | dos::kFitBest);
  // The upper-only strategy fails while unlinked even though the upper region has free paragraphs.
  EXPECT_TRUE(realmode::Carry(Int21(0x4800, 0x200)));
  EXPECT_FALSE(realmode::Carry(Int21(0x5803, 1)));
  EXPECT_EQ(realmode::Al(Int21(0x5802)), 1);
  Regs r = Int21(0x4800, 0x200);
  ASSERT_FALSE(realmode::Carry(r));
  // 0xC000 is the first paragraph of the upper free block, just past its MCB at 0xBFFF.
  EXPECT_EQ(realmode::Ax(r), 0xC000);
  EXPECT_EQ(realmode::Ax(Int21(0x5800)), dos::kUpperOnly | dos::kFitBest);
  Int21(0x5803, 0);
  // Unlinking marks the link block as the chain's end again.
  EXPECT_EQ(Blocks()[1].type, 'Z');

  dos::DosConfig no_upper;
  no_upper.upper_memory_kb = 0;
  dos().Install(no_upper);
  Regs refused = Int21(0x5803, 1);
  EXPECT_TRUE(realmode::Carry(refused));
  // Without an upper region, turning the link on is refused.
  EXPECT_HEX_EQ(realmode::Ax(refused), dos::kErrorInvalidFunction);
}

TEST_F(DosServicesTest, ProbesAnswerAsConfigured) {
  dos::DosConfig config;
  dos().Install(config);
  // The default config answers function 30h with major 6 in AL and minor 22 in AH.
  Regs v = Int21(0x3000);
  EXPECT_EQ(realmode::Al(v), 6);
  EXPECT_EQ(realmode::Ah(v), 22);
  // Function 2B01h with these fixed CX and DX values is the DESQview probe; AL stays 0xFF unless
  // config.desqview is set, and then it is 0.
  Regs dv{};
  dv.eax = 0x2B01;
  dv.ecx = 0x4445;
  dv.edx = 0x5351;
  realmode::ThePc().Interrupt(0x21, dv);
  EXPECT_EQ(realmode::Al(dv), 0xFF);
  // Function 1680h on interrupt 2Fh answers AL=80h by default and AL=0 once under_windows is set.
  EXPECT_EQ(realmode::Al(Int2F(0x1680)), 0x80);

  config.under_windows = true;
  config.desqview = true;
  config.version_major = 20;
  dos().Install(config);
  EXPECT_EQ(realmode::Al(Int2F(0x1680)), 0x00);
  EXPECT_EQ(realmode::Al(Int21(0x3000)), 20);
  dv.eax = 0x2B01;
  realmode::ThePc().Interrupt(0x21, dv);
  EXPECT_EQ(realmode::Al(dv), 0x00);

  // Vectors.
  Regs set{};
  // Function 25h sets vector 23h from DS:DX, and function 35h reads it back in ES:BX.
  set.eax = 0x2523;
  set.ds = 0x1234;
  set.edx = 0x5678;
  realmode::ThePc().Interrupt(0x21, set);
  Regs get = Int21(0x3523);
  EXPECT_EQ(get.es, 0x1234);
  EXPECT_EQ(realmode::Bx(get), 0x5678);
}

TEST_F(DosServicesTest, XmsAllocatesWithinItsTotalAndFreesByHandle) {
  dos::DosConfig config;
  config.xms_kb = 100;
  dos().Install(config);
  // Function 4300h answers AL=80h while the XMS driver is installed.
  EXPECT_EQ(realmode::Al(Int2F(0x4300)), 0x80);
  // Function 4310h returns the driver entry point in ES:BX.
  Regs entry = Int2F(0x4310);
  // Each call far-calls the entry with a stack at 2000:0100 to hold the return address. AX is 1 on
  // success and 0 on failure, with the error code in BL.
  auto call = [&](uint16_t ax, uint16_t dx) {
    Regs r{};
    r.eax = ax;
    r.edx = dx;
    r.cs = entry.es;
    r.ip = realmode::Bx(entry);
    r.ss = 0x2000;
    r.sp = 0x100;
    EXPECT_TRUE(realmode::ThePc().CallFar(r));
    return r;
  };
  Regs first = call(0x0900, 64);
  EXPECT_EQ(realmode::Ax(first), 1);
  // 64 KB plus another 64 KB exceeds the 100 KB total, so the second request fails.
  Regs second = call(0x0900, 64);
  EXPECT_EQ(realmode::Ax(second), 0);
  EXPECT_EQ(realmode::Bl(second), dos::kXmsAllAllocated);
  EXPECT_EQ(realmode::Ax(call(0x0A00, realmode::Dx(first))), 1);
  // A handle can be freed only once; after the free, 64 KB fits again.
  EXPECT_EQ(realmode::Ax(call(0x0A00, realmode::Dx(first))), 0);
  EXPECT_EQ(realmode::Ax(call(0x0900, 64)), 1);

  // The entry stays where it is whatever else the PC places, and goes with the driver.
  realmode::ThePc().AddFarEntry([](Regs&) {});
  dos().Install(config);
  EXPECT_EQ(realmode::Bx(Int2F(0x4310)), realmode::Bx(entry));
  EXPECT_EQ(Int2F(0x4310).es, entry.es);
  config.xms = false;
  dos().Install(config);
  EXPECT_EQ(realmode::Al(Int2F(0x4300)), 0x00);
  Regs old{};
  old.cs = entry.es;
  old.ip = realmode::Bx(entry);
  old.ss = 0x2000;
  old.sp = 0x100;
  // With xms off, the old entry address no longer answers a far call.
  EXPECT_FALSE(realmode::ThePc().CallFar(old));
}

TEST_F(DosServicesTest, ListOfListsNamesTheFirstMemoryControlBlock) {
  dos().Install({});
  // Function 52h returns the list of lists in ES:BX, and the word just below it, at BX-2, holds
  // the segment of the first MCB.
  Regs r = Int21(0x5200);
  uint16_t first =
      realmode::ThePc().memory().Word(realmode::FarAddress{static_cast<uint16_t>(realmode::Bx(r) - 2), r.es}.Linear());
  EXPECT_EQ(first, Blocks().front().mcb);
}

TEST_F(DosServicesTest, AProgramThatCrashesEndsWithItsReportAndItsMemoryFreed) {
  dos().Install({});
  std::ostringstream out;
  auto before = Blocks();
  // The program allocates a block and then far-calls 0000:0000, since CS and IP are zero.
  // RunProgram reports the crash, and the WriteLine after the call never runs.
  dos::ProgramResult result = dos::RunProgram(dos::ProgramImage{}, "", out, [&](dos::Program& p) {
    EXPECT_FALSE(realmode::Carry(Int21(0x4800, 0x10)));
    Regs r{};
    r.ss = p.StackPointer().segment;
    r.sp = p.StackPointer().offset;
    realmode::ThePc().FarCall(r);  // 0000:0000
    p.WriteLine("after the crash");
  });
  EXPECT_TRUE(result.loaded);
  EXPECT_NE(result.crash.find("far call to 0000:0000"), std::string::npos) << result.crash;
  EXPECT_EQ(out.str(), "");
  // Every block, the one the program allocated included, is freed, and current_psp returns to the
  // system owner.
  EXPECT_EQ(Blocks(), before);
  EXPECT_EQ(dos().current_psp, dos::kOwnerSystem);
}

// A far call pushes its return address onto the caller's stack: a stack outside the program's
// own memory (DOS's memory at 0000:0000, a block the program freed, another program's block)
// crashes the program before anything is written there.
TEST_F(DosServicesTest, AFarCallWithAStackOutsideTheProgramsMemoryCrashes) {
  // clang-format off
  struct {
    const char* name;
    std::function<realmode::FarAddress(dos::Program&)> stack;
    bool crashes;
  } const cases[] = {
      {"the program's own stack", [](dos::Program& p) { return p.StackPointer(); }, false},
      {"SS:SP 0000:0000", [](dos::Program&) { return realmode::FarAddress{0, 0}; }, true},
      {"a block it freed",
       [](dos::Program&) {
         // The block is allocated and freed right away, so the stack points into memory the
         // program no longer owns.
         uint16_t block = realmode::Ax(Int21(0x4800, 0x10));
         Int21(0x4900, 0, block);
         return realmode::FarAddress{0x100, block};
       },
       true},
      {"a block it allocated",
       [](dos::Program&) { return realmode::FarAddress{0x100, realmode::Ax(Int21(0x4800, 0x10))}; },
       false},
      {"the first bytes of its own block", [](dos::Program& p) { return realmode::FarAddress{2, p.psp()}; }, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts on a fresh PC and fresh DOS state, so blocks from an earlier case cannot
    // change where this case's program lands.
    realmode::ResetPc();
    dos::ResetServices();
    dos().Install({});
    // Copies the first 0x10000 bytes so a crashing case can show that the far call wrote nothing
    // there.
    std::vector<uint8_t> system_area(realmode::ThePc().memory().All().begin(),
                                     realmode::ThePc().memory().All().begin() + 0x10000);
    std::ostringstream out;
    dos::ProgramResult result = dos::RunProgram(dos::ProgramImage{}, "", out, [&](dos::Program& p) {
      Regs r{};
      const realmode::FarAddress stack = c.stack(p);
      r.ss = stack.segment;
      r.sp = stack.offset;
      // The target is always the XMS entry point, so only the stack decides whether the call
      // crashes.
      r.cs = realmode::kXmsEntryPoint.segment;
      r.ip = realmode::kXmsEntryPoint.offset;
      realmode::ThePc().FarCall(r);
      p.WriteLine("returned");
    });
    EXPECT_EQ(out.str(), c.crashes ? "" : "returned\n");
    EXPECT_EQ(result.crash.find("outside the program's memory") != std::string::npos, c.crashes) << result.crash;
    if (c.crashes) {
      EXPECT_TRUE(std::equal(system_area.begin(), system_area.end(), realmode::ThePc().memory().All().begin()));
    }
  }
}

// Interrupts go through the vector table: pointed at a far entry, the entry runs; a vector that
// a program pointed into its own memory and left behind when it ended crashes the next program
// that raises it. Not so the terminate, Ctrl-C and critical-error vectors (22h to 24h): DOS
// keeps them in the program's PSP at its start and puts them back at its end, even after a crash.
TEST_F(DosServicesTest, InterruptsAreDispatchedThroughTheVectorTable) {
  dos().Install({});
  std::ostringstream out;
  auto set_vector = [](uint8_t vector, realmode::FarAddress to) {
    Regs r{};
    r.eax = 0x2500u | vector;
    r.ds = to.segment;
    r.edx = to.offset;
    realmode::ThePc().Interrupt(0x21, r);
  };
  int entered = 0;
  // AddFarEntry returns the address of a callable entry; this one counts its calls.
  const realmode::FarAddress entry = realmode::ThePc().AddFarEntry([&](Regs&) { ++entered; });
  auto raise = dos::RunProgram(dos::ProgramImage{}, "", out, [&](dos::Program&) {
    set_vector(0x23, entry);
    Regs r{};
    realmode::ThePc().Interrupt(0x23, r);
  });
  EXPECT_EQ(raise.crash, "");
  EXPECT_EQ(entered, 1);

  struct {
    uint8_t vector;
    bool program_crashes;
    bool next_crashes;
  } const cases[] = {{0x1C, false, true}, {0x23, false, false}, {0x24, false, false}, {0x23, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.vector} << (c.program_crashes ? " crashed" : ""));
    auto leaves = dos::RunProgram(dos::ProgramImage{}, "", out, [&](dos::Program& p) {
      // Points the vector into the program's own memory, 0x200 bytes into its PSP segment.
      set_vector(c.vector, realmode::FarAddress{0x0200, p.psp()});
      if (c.program_crashes) {
        Regs r{};
        r.cs = p.psp();
        r.ip = 0x0200;
        const realmode::FarAddress stack = p.StackPointer();
        r.ss = stack.segment;
        r.sp = stack.offset;
        // A far call into the program's own memory at PSP:0200 makes this program crash.
        realmode::ThePc().FarCall(r);
      }
    });
    EXPECT_EQ(!leaves.crash.empty(), c.program_crashes) << leaves.crash;
    auto next = dos::RunProgram(dos::ProgramImage{}, "", out, [&](dos::Program& p) {
      Regs r{};
      realmode::ThePc().Interrupt(c.vector, r);
      p.WriteLine("returned");
    });
    // Both runs get the same PSP, so the stale 1Ch vector points at paragraphs the next program
    // owns, and raising it still crashes.
    EXPECT_EQ(leaves.psp, next.psp);
    EXPECT_EQ(next.crash.find("through its vector") != std::string::npos, c.next_crashes) << next.crash;
    EXPECT_EQ(out.str(), c.next_crashes ? "" : "returned\n");
    out.str("");
    // Restores the vector to its stub, four bytes per vector past kVectorStubs. For 1Ch the offset
    // is the stub offset plus 0x70, so the next case starts from DOS's own vectors.
    set_vector(c.vector, realmode::FarAddress{static_cast<uint16_t>(realmode::kVectorStubs.offset + 4 * c.vector),
                                              realmode::kVectorStubs.segment});
  }
  // DOS's own services still answer through their vectors.
  EXPECT_EQ(realmode::Bx(Int21(0x6200)), dos::kOwnerSystem);
}

TEST_F(DosServicesTest, LoaderPlacesPspEnvironmentAndTailAndFreesOnExit) {
  dos().Install({});
  std::ostringstream out;
  dos::ProgramImage image;
  image.name = "TESTPROG";
  uint16_t seen_psp = 0;
  std::string tail;
  // The tail is passed as given, leading space included.
  dos::ProgramResult result = dos::RunProgram(image, " /A E:", out, [&](dos::Program& p) {
    seen_psp = p.psp();
    tail = p.CommandTail();
    realmode::Memory& m = realmode::ThePc().memory();
    // The PSP holds the environment segment at kPspEnvironment, and that block is owned by the
    // program.
    uint16_t env = m.Word((uint32_t{p.psp()} << 4) + dos::kPspEnvironment);
    EXPECT_EQ(BlockAt(env)->owner, p.psp());
    EXPECT_EQ(BlockAt(p.psp())->owner, p.psp());
    EXPECT_EQ(BlockAt(p.psp())->name, "TESTPROG");
    EXPECT_EQ(BlockAt(p.psp())->size, image.paragraphs());
    EXPECT_EQ(realmode::Bx(Int21(0x6200)), p.psp());
    // A block the program allocates goes with it too.
    EXPECT_FALSE(realmode::Carry(Int21(0x4800, 0x10)));
    {
      // PushLocal hands out 25 bytes inside the PSP segment, backed by emulated memory, for the
      // duration of the inner scope.
      auto local = p.PushLocal(25);
      EXPECT_EQ(local.address().segment, p.psp());
      EXPECT_TRUE(m.Contains(local.bytes().data()));
    }
    p.WriteLine("hello");
    // Function 4Ch with AL=3 ends the program with exit code 3 and must not return to the
    // callback.
    Int21(0x4C03);
    ADD_FAILURE() << "terminate returned";
  });
  EXPECT_TRUE(result.loaded);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.resident);
  EXPECT_EQ(seen_psp, result.psp);
  EXPECT_EQ(tail, " /A E:");
  EXPECT_EQ(out.str(), "hello\n");
  // After the exit the arena is back to its three fresh blocks.
  EXPECT_EQ(Blocks().size(), 3u);
  EXPECT_EQ(dos().current_psp, dos::kOwnerSystem);
}

TEST_F(DosServicesTest, StayResidentKeepsTheParagraphsUntilALaterRunFreesThem) {
  dos().Install({});
  std::ostringstream out;
  dos::ProgramImage image;
  // Function 31h with DX=200h keeps 0x200 paragraphs of the PSP block and leaves the environment
  // owned by the program.
  auto first = dos::RunProgram(image, "", out, [&](dos::Program&) { Int21(0x3100, 0, 0, 0x200); });
  ASSERT_TRUE(first.resident);
  EXPECT_EQ(BlockAt(first.psp)->size, 0x200);
  EXPECT_EQ(BlockAt(first.psp)->owner, first.psp);
  EXPECT_EQ(BlockAt(first.environment)->owner, first.psp);

  // The session survives a save and a load into a fresh PC.
  std::string saved = dos().SaveSession();
  realmode::ResetPc();
  dos::ResetServices();
  dos().Install({});
  // The saved session restores the resident block into the freshly reset PC.
  ASSERT_TRUE(dos().LoadSession(saved));
  EXPECT_EQ(BlockAt(first.psp)->size, 0x200);
  EXPECT_FALSE(dos().LoadSession("garbage"));

  auto second = dos::RunProgram(image, "", out, [&](dos::Program& p) {
    // Writes the second program's PSP into the owner word of the resident block's MCB, one
    // paragraph below first.psp at byte 1. For first.psp = 0x1234 that is linear 0x12331. The
    // block is then freed along with the second program, while the environment keeps its owner.
    realmode::ThePc().memory().SetWord((uint32_t{first.psp} - 1) * 16 + 1, p.psp());
  });
  EXPECT_NE(second.psp, first.psp);
  EXPECT_EQ(BlockAt(first.psp)->owner, dos::kOwnerFree);
  EXPECT_EQ(BlockAt(first.environment)->owner, first.psp);
}

TEST_F(DosServicesTest, LoadHighPutsThePspIntoUpperMemoryAndLeavesTheLinkAsItWas) {
  dos().Install({});
  std::ostringstream out;
  dos::ProgramImage image;
  image.load_high = true;
  auto result = dos::RunProgram(image, "", out, [](dos::Program&) {});
  // With load_high the PSP lands at or above 0xA000, and the link, off after Install, is off again
  // afterwards.
  EXPECT_GE(result.psp, 0xA000);
  EXPECT_FALSE(dos().arena().linked());
}

// The loader takes the program's blocks with the strategy and the upper-memory link that the
// programs before it left: a strategy left at "upper memory only" with the link on confines
// the next program to upper memory, and "last fit" puts it at the top of conventional memory.
TEST_F(DosServicesTest, LoaderFollowsTheAllocationStrategyAndTheUpperMemoryLink) {
  dos().Install({});
  std::ostringstream out;
  dos::ProgramImage image;
  auto first = dos::RunProgram(image, "", out, [](dos::Program&) {});
  EXPECT_LT(first.psp, 0xA000);

  Int21(0x5801, dos::kUpperOnly | dos::kFitBest);
  Int21(0x5803, 1);
  auto upper = dos::RunProgram(image, "", out, [](dos::Program&) {});
  // With upper-only and the link on, both the PSP and the environment come from the upper region
  // at 0xC000.
  EXPECT_GE(upper.psp, 0xC000);
  EXPECT_GE(upper.environment, 0xC000);

  Int21(0x5803, 0);
  Int21(0x5801, dos::kFitLast);
  auto last = dos::RunProgram(image, "", out, [](dos::Program&) {});
  // Last fit takes the top of conventional memory, and the environment lands above the PSP.
  EXPECT_GT(last.psp, 0x9000);
  EXPECT_GT(last.environment, last.psp);
}

// DOS clears no memory: a fresh arena holds the power-on pattern, and a program gets the bytes
// that the program before it left in the same place.
TEST_F(DosServicesTest, ProgramsGetMemoryAsThePreviousProgramLeftIt) {
  dos().Install({});
  std::ostringstream out;
  dos::ProgramImage image;
  realmode::Memory& m = realmode::ThePc().memory();
  // The heap starts past the PSP, code and stack of the image.
  const uint32_t heap_offset = dos::kPspBytes + image.code_bytes + image.stack_bytes;
  std::vector<uint8_t> seen;
  auto look = [&](dos::Program& p) {
    auto heap = m.Span((uint32_t{p.psp()} << 4) + heap_offset, 4);
    seen.assign(heap.begin(), heap.end());
    std::ranges::fill(heap, uint8_t{'x'});
  };
  auto first = dos::RunProgram(image, "", out, look);
  // The first run sees the power-on pattern and overwrites four bytes with 'x'. The second run
  // gets the same PSP and sees those bytes as they were left.
  EXPECT_EQ(seen, std::vector<uint8_t>(4, dos::MemoryArena::kPowerOnPattern));
  auto second = dos::RunProgram(image, "", out, look);
  ASSERT_EQ(second.psp, first.psp);
  EXPECT_EQ(seen, std::vector<uint8_t>(4, 'x'));
}

TEST_F(DosServicesTest, DelayMovesTheTestClock) {
  // The test clock starts at 500 ms, and Delay(25) advances it to 525 without waiting. Restoring
  // the real clock runs even if the expectation fails.
  realmode::UseTestClock(500);
  dos::Delay(25);
  EXPECT_EQ(realmode::NowMilliseconds(), 525);
  realmode::UseRealClock();
}

}  // namespace
}  // namespace dos
