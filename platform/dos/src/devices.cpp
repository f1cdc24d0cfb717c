// Character devices behind DOS's handle calls on interrupt 21h.
#include "dos/devices.h"

#include <algorithm>

#include "dos/dos.h"
#include "hostfiles/ascii_case.h"
#include "realmode/bounded_log.h"

namespace dos {

namespace {

using namespace realmode;

// DOS takes path names of up to 128 bytes with the terminating zero.
constexpr std::size_t kMaxPathBytes = 128;

// Reports a failed handle call the DOS way: the error code in AX and the carry flag set.
void Fail(Regs& r, uint16_t error) {
  SetAx(r, error);
  SetCarry(r, true);
}

// Registered device names may be padded with spaces on the right. The padding is dropped and the
// name is upper-cased. A name of only spaces becomes empty and so never equals a looked-up name.
std::string TrimmedDeviceName(std::string_view name) {
  std::size_t end = name.find_last_not_of(' ');
  return hostfiles::ascii::ToUpper(end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1));
}

}  // namespace

// Keeps the part after the last "\", "/" or ":", drops everything from the first dot and
// upper-cases the rest, so "C:\DEV\Aspi.Sys" gives "ASPI".
std::string DeviceNameOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  return hostfiles::ascii::ToUpper(name);
}

void DeviceServices::Install() {
  // Installs only once per PC. A hook is made again only when none is held or the PC's serial
  // shows the machine was replaced.
  if (hook_ != 0 && pc_serial_ == ThePc().serial()) return;
  Uninstall();
  pc_serial_ = ThePc().serial();
  // The hook captures this, so the object must stay alive and in place while the hook is
  // installed.
  hook_ = ThePc().HookInterrupt(0x21, [this](Regs& r) { return Int21(r); });
}

void DeviceServices::Uninstall() {
  // A PC that was replaced since has gone with its hooks.
  if (hook_ != 0 && pc_serial_ == ThePc().serial()) ThePc().UnhookInterrupt(hook_);
  hook_ = 0;
  pc_serial_ = 0;
}

int DeviceServices::AddDevice(CharacterDevice device) {
  int id = next_id_++;
  devices_.push_back(Entry{id, std::move(device)});
  return id;
}

void DeviceServices::RemoveDevice(int id) {
  // Handles still holding a removed id stay open. An IOCTL read on them then finds no entry and
  // fails as an invalid handle.
  std::erase_if(devices_, [id](const Entry& e) { return e.id == id; });
}

int DeviceServices::OpenDeviceHandles() const {
  return static_cast<int>(std::count_if(std::begin(handles_), std::end(handles_), [](int id) { return id != 0; }));
}

const DeviceServices::Entry* DeviceServices::FindByName(std::string_view path) const {
  std::string name = DeviceNameOf(path);
  if (name.empty()) return nullptr;
  for (const Entry& e : devices_) {
    if (TrimmedDeviceName(e.device.name) == name) return &e;
  }
  return nullptr;
}

const DeviceServices::Entry* DeviceServices::FindById(int id) const {
  for (const Entry& e : devices_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Returns true when this call was answered here and false to pass it on. BX values from
// kFirstDeviceHandle onward, for kDeviceHandleCount handles, are device handles. Their slot holds
// a device id, with 0 meaning free; every other handle goes to the file functions.
bool DeviceServices::Int21(Regs& r) {
  Memory& memory = ThePc().memory();
  const uint16_t handle = Bx(r);
  const bool device_handle = handle >= kFirstDeviceHandle && handle < kFirstDeviceHandle + kDeviceHandleCount;
  int* slot = device_handle ? &handles_[handle - kFirstDeviceHandle] : nullptr;
  switch (Ah(r)) {
    case 0x3D: {  // open DS:DX with access mode AL
      realmode::AppendToLog(log, Ax(r));
      // The name must end with a zero within 128 bytes, or the open fails with path not found.
      std::span<uint8_t> bytes = memory.Span(FarAddress{Dx(r), r.ds}, kMaxPathBytes);
      auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
      if (end == bytes.end()) {
        Fail(r, kErrorPathNotFound);
        return true;
      }
      std::string path(bytes.begin(), end);
      // Devices are looked up before files, so a device hides a file of the same name.
      if (const Entry* e = FindByName(path)) {
        int* free_slot = std::find(std::begin(handles_), std::end(handles_), 0);
        if (free_slot == std::end(handles_)) {
          Fail(r, kErrorTooManyOpenFiles);
          return true;
        }
        *free_slot = e->id;
        // The handle number is kFirstDeviceHandle plus the slot's index, so slot 2 gives
        // kFirstDeviceHandle + 2.
        SetAx(r, static_cast<uint16_t>(kFirstDeviceHandle + (free_slot - std::begin(handles_))));
        SetCarry(r, false);
        return true;
      }
      uint16_t file = 0;
      if (uint16_t error = OpenFile(path, Al(r), file); error != kErrorNone) {
        Fail(r, error);
      } else {
        SetAx(r, file);
        SetCarry(r, false);
      }
      return true;
    }
    case 0x3E:  // close BX
      realmode::AppendToLog(log, Ax(r));
      if (slot != nullptr) {
        if (*slot == 0) {
          Fail(r, kErrorInvalidHandle);
        } else {
          *slot = 0;
          SetCarry(r, false);
        }
      } else if (uint16_t error = CloseFile(handle); error != kErrorNone) {
        Fail(r, error);
      } else {
        SetCarry(r, false);
      }
      return true;
    case 0x44: {
      // Other IOCTL subfunctions are left to the next handler.
      if (Al(r) != 0x02) return false;  // only IOCTL read is served here
      realmode::AppendToLog(log, Ax(r));
      if (slot == nullptr) {
        // A file takes no control data; a handle nobody opened is invalid.
        uint32_t position = 0;
        // A seek of 0 from the current position moves nothing. It only tells an open file handle,
        // which gets invalid function, from a handle nobody opened.
        Fail(r,
             SeekFile(handle, 0, kSeekCurrent, position) == kErrorNone ? kErrorInvalidFunction : kErrorInvalidHandle);
        return true;
      }
      if (*slot == 0) {
        Fail(r, kErrorInvalidHandle);
        return true;
      }
      const Entry* e = FindById(*slot);
      if (e == nullptr || !e->device.ioctl_read) {
        Fail(r, e == nullptr ? kErrorInvalidHandle : kErrorInvalidFunction);
        return true;
      }
      uint16_t count = 0;
      // Lends the device CX bytes at DS:DX, and its count is returned in AX.
      std::span<uint8_t> out = memory.Span(FarAddress{Dx(r), r.ds}, Cx(r));
      if (uint16_t error = e->device.ioctl_read(out, count); error != kErrorNone) {
        Fail(r, error);
      } else {
        SetAx(r, count);
        SetCarry(r, false);
      }
      return true;
    }
    default: return false;
  }
}

DeviceServices& Devices() {
  // Never destroyed: drivers (a machine's ASPI manager) may remove their devices at the
  // process's end, after other statics have gone.
  static DeviceServices* services = new DeviceServices;
  return *services;
}

void ResetDevices() {
  DeviceServices& d = Devices();
  // The hook is removed first. Otherwise the assignment would wipe hook_ and leave the hook
  // installed with no way to unhook it.
  d.Uninstall();
  d = DeviceServices{};
}

}  // namespace dos
