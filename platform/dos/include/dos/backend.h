// What stands behind a DOS drive letter: a folder on the host, a disc image, ...
// The DOS layer (dos.h) owns everything that is DOS's own: drive letters, current directories, 8.3 names
// and their case-insensitive lookup, find-first matching, handles and faults. A backend only holds
// entries under the exact names it lists, so a new kind of drive needs no change in the DOS layer.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A location on a drive: the exact entry names (as the backend lists them) from the drive's root.
// Empty = the root directory.
using BackendPath = std::vector<std::string>;

struct EntryInfo {
  std::string name;        // exact name on the backend
  uint8_t attributes = 0;  // DOS attributes; directories carry 10h
  uint32_t size = 0;
  uint16_t time = 0;  // DOS packed time and date
  uint16_t date = 0;
};

// An open file of a backend. Offsets are absolute; the DOS layer keeps the handle's position.
// All calls return DOS error codes.
class FileStream {
 public:
  virtual ~FileStream() = default;
  // Reads up to buffer.size() bytes at offset; count is what was read (0 at or past the end).
  virtual uint16_t Read(uint64_t offset, std::span<uint8_t> buffer, uint32_t& count) = 0;
  // Writes at offset, extending the file as needed; a full disk gives a short count, no error.
  virtual uint16_t Write(uint64_t offset, std::span<const uint8_t> data, uint32_t& count) = 0;
  // Cuts or extends the file to size bytes.
  virtual uint16_t Resize(uint64_t size) = 0;
  virtual uint64_t Size() = 0;
  // Hands what the stream still holds back to the drive, before another handle or a directory
  // search looks at the file. A write that fails only now fails the handle's next write or its
  // close (and is returned here too).
  virtual uint16_t Flush() { return 0; }
  // Ends the stream's writing before its handle goes: hands everything over and answers with the
  // error of any write that failed late. The stream is still destroyed after a failure.
  virtual uint16_t Close() { return 0; }
  // Another handle of the same file cut it or closed: room that this stream set aside on the
  // drive past the file's end for writes to come may have been given back with it.
  virtual void RoomMayBeGone() {}
};

class DriveBackend {
 public:
  virtual ~DriveBackend() = default;

  // The entries of a directory (without "." and ".."), in any order; kErrorPathNotFound when
  // the directory does not exist. Names are listed as DOS should see them apart from case (a
  // disc image drops ISO 9660's ";1" version); entries a DOS drive could not hold may be listed:
  // the DOS layer hides every name that is not a valid 8.3 name.
  virtual uint16_t List(const BackendPath& directory, std::vector<EntryInfo>& entries) = 0;
  // The entries of a directory whose names `wanted` accepts, as List gives them: a lookup of one
  // name reads only the entries that can be it.
  virtual uint16_t ListWanted(const BackendPath& directory, const std::function<bool(const std::string&)>& wanted,
                              std::vector<EntryInfo>& entries);
  // One entry (the root gives a directory entry with an empty name).
  virtual uint16_t Stat(const BackendPath& path, EntryInfo& info) = 0;

  // Opens an existing file for reading, or for reading and writing.
  virtual uint16_t Open(const BackendPath& path, bool writable, std::unique_ptr<FileStream>& file) = 0;
  // Creates a file, or truncates an existing one, open for reading and writing.
  virtual uint16_t Create(const BackendPath& path, std::unique_ptr<FileStream>& file) = 0;
  virtual uint16_t Delete(const BackendPath& path) = 0;
  // Moves an entry; an existing file at `to` is replaced (the DOS layer refuses that itself
  // where DOS does), and the entry's attributes go with it.
  virtual uint16_t Rename(const BackendPath& from, const BackendPath& to) = 0;
  virtual uint16_t MakeDirectory(const BackendPath& path) = 0;
  virtual uint16_t RemoveDirectory(const BackendPath& path) = 0;
  // Sets the read-only, hidden, system and archive bits (the others are ignored).
  virtual uint16_t SetAttributes(const BackendPath& path, uint8_t attributes) = 0;

  // Free bytes, as the host reports them.
  virtual int64_t FreeBytes() = 0;
  virtual bool ReadOnly() const = 0;
  // The volume label (up to 11 characters), when the drive has one.
  virtual std::optional<std::string> VolumeLabel() const = 0;
  // The host file or folder behind a path, for backends that have one (the path need not exist
  // yet, but its directory must).
  virtual std::optional<std::filesystem::path> HostPath(const BackendPath& /*path*/) const { return std::nullopt; }
};

// DOS packed date and time of a host time stamp, in local time; times before 1980 give
// 1 Jan 1980 and times after 2107 give 31 Dec 2107.
void PackDosDateTime(std::time_t when, uint16_t& time, uint16_t& date);

}  // namespace dos
