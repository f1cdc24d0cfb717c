// MS-DOS as the programs use it: the file system on drive letters (case-insensitive 8.3 names,
// a current directory per drive, find-first attributes, free space) and file handles.
// Every call returns a DOS error code (0 = success), as int 21h reports it in AX with carry.
// Paths take "\" or "/"; names longer than 8.3 are cut to 8.3, as DOS does. A name DOS refuses
// (wildcards where a file is meant, " + , ; = [ ] < > | or control characters, a second dot) gives
// path not found in a directory part; in the last part, file not found for calls that look an
// entry up and path not found for calls that make one. A drive letter that is not mapped gives
// path not found (invalid drive for the calls that take a drive number).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dos {

// DOS error codes.
inline constexpr uint16_t kErrorNone = 0;
inline constexpr uint16_t kErrorInvalidFunction = 1;
inline constexpr uint16_t kErrorFileNotFound = 2;
inline constexpr uint16_t kErrorPathNotFound = 3;
inline constexpr uint16_t kErrorTooManyOpenFiles = 4;
inline constexpr uint16_t kErrorAccessDenied = 5;
inline constexpr uint16_t kErrorInvalidHandle = 6;
inline constexpr uint16_t kErrorInvalidAccessCode = 12;
inline constexpr uint16_t kErrorInvalidDrive = 15;
inline constexpr uint16_t kErrorCurrentDirectory = 16;
inline constexpr uint16_t kErrorNotSameDevice = 17;
inline constexpr uint16_t kErrorNoMoreFiles = 18;
inline constexpr uint16_t kErrorWriteProtected = 19;
inline constexpr uint16_t kErrorWriteFault = 29;
inline constexpr uint16_t kErrorSharingViolation = 32;
inline constexpr uint16_t kErrorFileExists = 80;

// File attributes.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// The search record of find-first / find-next (what DOS keeps in the disk transfer area).
struct SearchRecord {
  uint8_t attribute = 0;
  uint16_t time = 0;  // DOS packed time and date
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;             // "NAME.EXT", upper case
  std::shared_ptr<void> state;  // the search in progress; released by FindClose or destruction
};

// Find-first with an attribute mask: normal files always match; hidden, system and directory
// entries only when the mask holds their bit; the volume label only when the mask holds 08h.
uint16_t FindFirst(std::string_view pattern, uint8_t attributes, SearchRecord& record);
uint16_t FindNext(SearchRecord& record);
void FindClose(SearchRecord& record);

// A file that a handle holds open is neither deleted nor renamed (kErrorSharingViolation), as
// DOS with file sharing loaded refuses it.
uint16_t DeleteFile(std::string_view path);
uint16_t RenameFile(std::string_view from, std::string_view to);
uint16_t GetFileAttributes(std::string_view path, uint8_t& attributes);
uint16_t SetFileAttributes(std::string_view path, uint8_t attributes);
uint16_t MakeDirectory(std::string_view path);
uint16_t RemoveDirectory(std::string_view path);
// The full name of a path as DOS resolves it, without looking at the disk: the drive and its
// current directory added where the path lacks them, "." and ".." resolved, every name cut to
// 8.3 and upper-cased ("C:\DIR\FILE.EXT"). Wildcards stay. A drive that is not mapped counts
// from its root.
uint16_t ExpandPath(std::string_view path, std::string& full);

// Drives are numbered 0 = A for the current drive; GetCurrentDirectory takes 0 = default,
// 1 = A, as int 21h 47h does, and gives the path without drive and leading backslash.
uint8_t GetCurrentDrive();
uint16_t SetCurrentDrive(uint8_t drive);
uint16_t GetCurrentDirectory(uint8_t drive, std::string& path);
uint16_t ChangeDirectory(std::string_view path);
// Free bytes on a drive (0 = default, 1 = A); -1 for a drive that does not exist.
int64_t DiskFree(uint8_t drive);

// File handles.
inline constexpr uint8_t kOpenRead = 0;
inline constexpr uint8_t kOpenWrite = 1;
inline constexpr uint8_t kOpenReadWrite = 2;
// A last part that names one of DOS's own devices (NUL, CON, AUX, PRN, COM1 to COM4, LPT1 to
// LPT3, CLOCK$; in any existing directory, with any extension) opens the device, never a file:
// NUL and CON take every write and give nothing to read, the others have nothing attached and
// fail writes (kErrorWriteFault). Delete and rename refuse such names (kErrorAccessDenied).
uint16_t CreateFile(std::string_view path, uint8_t attributes, uint16_t& handle);
uint16_t OpenFile(std::string_view path, uint8_t mode, uint16_t& handle);
uint16_t ReadFile(uint16_t handle, std::span<uint8_t> buffer, uint32_t& count);
uint16_t WriteFile(uint16_t handle, std::span<const uint8_t> data, uint32_t& count);
inline constexpr uint8_t kSeekSet = 0;
inline constexpr uint8_t kSeekCurrent = 1;
inline constexpr uint8_t kSeekEnd = 2;
uint16_t SeekFile(uint16_t handle, int32_t offset, uint8_t origin, uint32_t& position);
uint16_t CloseFile(uint16_t handle);

}  // namespace dos
