// DOS's handle calls for character devices, on interrupt 21h: open (3Dh) finds a device by its
// name before it looks for a file, IOCTL read (4402h, receive control data) hands the request to
// the device's driver, close (3Eh) ends either kind of handle. Names that are no device are
// opened as files of the DOS file system (dos.h) and closed there.
//
// A device is found under its name in any directory and with any extension ("SCSIMGR$",
// "C:\DEV\scsimgr$.x"), as DOS does. Device handles are numbered from kFirstDeviceHandle on,
// past the file system's own handles, so the two kinds never meet.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "realmode/pc.h"

namespace dos {

inline constexpr uint16_t kFirstDeviceHandle = 20;
inline constexpr uint16_t kDeviceHandleCount = 20;

struct CharacterDevice {
  std::string name;  // up to 8 characters, as in the device header
  // The driver's IOCTL input: fills up to out.size() bytes and sets `count` to the number
  // given; returns a DOS error code (0 = success). Unset: the device takes no IOCTL (error 1).
  std::function<uint16_t(std::span<uint8_t> out, uint16_t& count)> ioctl_read;
};

// The name that DOS compares with the devices' names when a path is opened: the path's last part
// without its extension, in capitals ("C:\DEV\scsimgr$.x" gives "SCSIMGR$").
std::string DeviceNameOf(std::string_view path);

class DeviceServices {
 public:
  // Hooks int 21h on realmode::ThePc(), once for each PC (installing again keeps the hook).
  void Install();
  void Uninstall();
  bool installed() const { return hook_ != 0 && pc_serial_ == realmode::ThePc().serial(); }

  // A driver's device; the id removes it again. Handles open on it fail once it is removed.
  int AddDevice(CharacterDevice device);
  void RemoveDevice(int id);

  // Open device handles now.
  int OpenDeviceHandles() const;
  // AX of every int 21h call served here, in order.
  std::vector<uint16_t> log;

 private:
  struct Entry {
    int id;
    CharacterDevice device;
  };
  bool Int21(realmode::Regs& r);
  const Entry* FindByName(std::string_view path) const;
  const Entry* FindById(int id) const;

  std::vector<Entry> devices_;
  int next_id_ = 1;
  // Device id of each device handle (0 = free).
  int handles_[kDeviceHandleCount] = {};
  int hook_ = 0;
  uint64_t pc_serial_ = 0;  // the PC hooked
};

// The process's device services.
DeviceServices& Devices();
// Uninstalls them and forgets devices and handles; for tests.
void ResetDevices();

}  // namespace dos
