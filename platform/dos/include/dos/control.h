// Machine and test controls of the DOS file system: which drive letters exist and what stands
// behind them, whole-file access for the other stand-ins, and switchable write faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/backend.h"
#include "dos/dos.h"

namespace dos::control {

// Starts afresh: no drives mapped, current drive C (2), the root the current directory on every
// drive, all handles closed, no write faults.
void Reset();

// Maps a drive letter (A to Z, either case) to a folder on the host, or to any backend; a letter
// that is mapped already is remapped, and its current directory goes back to the root. Handles
// open on the old backend stay usable until closed.
void MapDrive(char letter, const std::filesystem::path& host_folder, bool read_only = false);
void MapDrive(char letter, std::shared_ptr<DriveBackend> backend);
void UnmapDrive(char letter);
// What stands behind a drive letter, or nullptr.
std::shared_ptr<DriveBackend> Drive(char letter);

// Whole-file access for the stand-ins that keep files of their own (profiles, string lists).
// ReadWholeFile reads the file a DOS path names. ReplaceWholeFile replaces (or creates) it whole
// and atomically: the new contents are written aside (".~NAME.<process id>.new", beside it) and
// then renamed over the file, so that a failure leaves the old file intact and processes
// replacing the same file at once never share an aside file; the file keeps its DOS attributes.
// Both return DOS error codes and obey the write faults below. A read-modify-write of a file
// that other processes change too needs a lock around it besides.
uint16_t ReadWholeFile(std::string_view dos_path, std::string& contents);
uint16_t ReplaceWholeFile(std::string_view dos_path, std::string_view contents);

// The host path a DOS path names on a drive that has host paths (a host folder), or nullopt with
// a DOS error code in *error. A file that does not exist yet gives the host path it would be
// created under (its directory must exist).
std::optional<std::filesystem::path> HostPath(std::string_view dos_path, uint16_t* error = nullptr);

// Write faults: writes to the file a DOS path names (or to every file, for an empty path) fail
// with the given DOS error once they reach `from_offset` bytes into the file: such a write writes
// nothing. Creating the file still succeeds; ReplaceWholeFile fails and leaves the old file.
void FailWrites(std::string_view dos_path, uint16_t error = kErrorWriteFault, uint32_t from_offset = 0);
// A full disk for the file a DOS path names (every file, for an empty path): a write that
// reaches `at_offset` bytes into the file writes what lies before it and reports fewer bytes
// written, without an error code, as DOS does when the disk is full. ClearWriteFaults ends it.
void FillDisk(std::string_view dos_path, uint32_t at_offset);
void ClearWriteFaults();

// How many file handles are open now.
int OpenHandleCount();

}  // namespace dos::control
