// Character devices through int 21h open, IOCTL read and close, beside files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dos/control.h"
#include "dos/devices.h"
#include "dos/services.h"
#include "realmode/pc.h"
#include "test_support/assertions.h"
#include "test_support/temp_folder.h"

namespace dos {
namespace {

using realmode::FarAddress;
using realmode::Regs;

// Open writes the zero-terminated name here, and function 3Dh reads it through DS:DX.
constexpr FarAddress kNameAt{0, 0x2000};
constexpr FarAddress kDataAt{0x10, 0x2000};

class DevicesTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh PC, an empty device table and no mapped drives, and only then
  // installs the devices.
  void SetUp() override {
    realmode::ResetPc();
    dos::ResetDevices();
    dos::control::Reset();
    dos::Devices().Install();
  }
  // Clears devices and drive mappings so that no later test sees this one's.
  void TearDown() override {
    dos::ResetDevices();
    dos::control::Reset();
  }

  // Raises int 21h and returns the registers as the handler left them, so the carry flag and AX
  // give the result or the error code.
  static Regs Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    Regs r{};
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.ds = kNameAt.segment;
    r.edx = ax == 0x4402 ? kDataAt.offset : kNameAt.offset;
    realmode::ThePc().Interrupt(0x21, r);
    return r;
  }
  // Copies the name with its terminating zero, then calls function 3Dh with AL 0, opening for
  // reading.
  static Regs Open(const std::string& name) {
    auto span = realmode::ThePc().memory().Span(kNameAt, name.size() + 1);
    std::memcpy(span.data(), name.c_str(), name.size() + 1);
    return Call(0x3D00);
  }
  static uint16_t Ax(const Regs& r) { return realmode::Ax(r); }

  // The device's control read copies at most 4 bytes of a fixed entry and sets count to the number
  // copied. Read little-endian, the four bytes form the dword 0xF0001234. The returned id is what
  // RemoveDevice takes.
  int AddEntryDevice() {
    return dos::Devices().AddDevice({"SCSIMGR$", [](std::span<uint8_t> out, uint16_t& count) {
                                       const uint8_t entry[4] = {0x34, 0x12, 0x00, 0xF0};
                                       count = static_cast<uint16_t>(std::min<std::size_t>(out.size(), 4));
                                       std::memcpy(out.data(), entry, count);
                                       return dos::kErrorNone;
                                     }});
  }
};

TEST_F(DevicesTest, DeviceOpensUnderItsNameAnywhereAndGivesControlData) {
  AddEntryDevice();
  // Case, a drive, a directory and an extension all still reach the device.
  for (const char* name : {"SCSIMGR$", "scsimgr$", "C:\\DEV\\SCSIMGR$.SYS"}) {
    SCOPED_TRACE(name);
    Regs open = Open(name);
    ASSERT_FALSE(realmode::Carry(open));
    uint16_t handle = Ax(open);
    EXPECT_GE(handle, dos::kFirstDeviceHandle);
    EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 1);

    // Function 4402h with CX 4 asks for 4 bytes of control data, and AX returns the count read.
    Regs read = Call(0x4402, handle, 4);
    ASSERT_FALSE(realmode::Carry(read));
    EXPECT_EQ(Ax(read), 4);
    EXPECT_EQ(realmode::ThePc().memory().Dword(kDataAt.Linear()), 0xF0001234u);

    EXPECT_FALSE(realmode::Carry(Call(0x3E00, handle)));
    EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 0);
    // Closing the same handle a second time fails, because the first close freed it.
    Regs again = Call(0x3E00, handle);
    EXPECT_TRUE(realmode::Carry(again));
    EXPECT_HEX_EQ(Ax(again), dos::kErrorInvalidHandle);
  }
}

TEST_F(DevicesTest, NamesThatAreNoDeviceAreFiles) {
  // Without the device (a manager that is not loaded) the name is looked for as a file.
  Regs missing = Open("SCSIMGR$");
  // No drive C: is mapped yet, so the lookup fails on the path.
  EXPECT_TRUE(realmode::Carry(missing));
  EXPECT_HEX_EQ(Ax(missing), dos::kErrorPathNotFound);  // no drive C: mapped

  test_support::TempFolder folder{"devices"};
  std::ofstream(folder / "NOTES.TXT") << "x";
  dos::control::MapDrive('C', folder.path());
  Regs file = Open("C:\\NOTES.TXT");
  ASSERT_FALSE(realmode::Carry(file));
  // File handles stay below the device range.
  EXPECT_LT(Ax(file), dos::kFirstDeviceHandle);
  Regs ioctl = Call(0x4402, Ax(file), 4);  // a file takes no control data
  EXPECT_TRUE(realmode::Carry(ioctl));
  EXPECT_HEX_EQ(Ax(ioctl), dos::kErrorInvalidFunction);
  EXPECT_FALSE(realmode::Carry(Call(0x3E00, Ax(file))));
  EXPECT_EQ(dos::control::OpenHandleCount(), 0);
  Regs closed = Call(0x4402, Ax(file), 4);
  EXPECT_HEX_EQ(Ax(closed), dos::kErrorInvalidHandle);
  // Runs while the temporary folder still exists, since the folder is destroyed only at the end of
  // the test.
  dos::control::Reset();
}

TEST_F(DevicesTest, RemovedDeviceAndUnterminatedNameFail) {
  int id = AddEntryDevice();
  uint16_t handle = Ax(Open("SCSIMGR$"));
  // Removing the device invalidates the handle that is still open on it.
  dos::Devices().RemoveDevice(id);
  Regs read = Call(0x4402, handle, 4);
  EXPECT_TRUE(realmode::Carry(read));
  EXPECT_HEX_EQ(Ax(read), dos::kErrorInvalidHandle);

  // 128 bytes of 'A' with no terminating zero.
  auto span = realmode::ThePc().memory().Span(kNameAt, 128);
  std::fill(span.begin(), span.end(), uint8_t{'A'});
  Regs open = Call(0x3D00);
  EXPECT_TRUE(realmode::Carry(open));
  EXPECT_HEX_EQ(Ax(open), dos::kErrorPathNotFound);
}

}  // namespace
}  // namespace dos
