// A DOS drive that is a folder on the host.
//
// Entries keep their host names; the DOS attributes that a host file cannot hold (read-only,
// hidden, system, archive) live in a sidecar file ".dosattr" in each directory, which DOS never
// sees since its name is no valid 8.3 name. Files without an entry there carry the archive bit.
// Nothing outside the folder is reachable: an entry that is a symbolic link to a place outside
// the folder (or a dangling one) is not listed and cannot be opened, created or replaced.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "dos/backend.h"

namespace dos {

struct HostFolderOptions {
  bool read_only = false;
  std::optional<std::string> volume_label;
  // How long a change of attributes waits for another process that is changing the same
  // directory's sidecar before it fails.
  std::chrono::milliseconds attribute_lock_wait{3000};
};

class HostFolderBackend : public DriveBackend {
 public:
  explicit HostFolderBackend(std::filesystem::path folder, HostFolderOptions options = {});

  uint16_t List(const BackendPath& directory, std::vector<EntryInfo>& entries) override;
  uint16_t ListWanted(const BackendPath& directory, const std::function<bool(const std::string&)>& wanted,
                      std::vector<EntryInfo>& entries) override;
  uint16_t Stat(const BackendPath& path, EntryInfo& info) override;
  uint16_t Open(const BackendPath& path, bool writable, std::unique_ptr<FileStream>& file) override;
  uint16_t Create(const BackendPath& path, std::unique_ptr<FileStream>& file) override;
  uint16_t Delete(const BackendPath& path) override;
  uint16_t Rename(const BackendPath& from, const BackendPath& to) override;
  uint16_t MakeDirectory(const BackendPath& path) override;
  uint16_t RemoveDirectory(const BackendPath& path) override;
  uint16_t SetAttributes(const BackendPath& path, uint8_t attributes) override;
  int64_t FreeBytes() override;
  bool ReadOnly() const override { return options_.read_only; }
  std::optional<std::string> VolumeLabel() const override { return options_.volume_label; }
  std::optional<std::filesystem::path> HostPath(const BackendPath& path) const override;

  const std::filesystem::path& folder() const { return folder_; }

  // Name of the sidecar file that holds the DOS attributes of a directory's entries.
  static constexpr const char* kAttributeFile = ".dosattr";

 private:
  // The host path of a backend path when it stays inside the folder: an existing entry must
  // resolve (through links) to a place inside; a missing one needs an existing parent inside.
  std::optional<std::filesystem::path> Inside(const BackendPath& path, bool must_exist) const;
  // Reads the entry at a host path (following links), with the attributes the sidecar keeps.
  uint16_t StatHost(const std::filesystem::path& host, EntryInfo& info) const;

  std::filesystem::path folder_;
  HostFolderOptions options_;
};

}  // namespace dos
