// The read-only DOS drive backend over an ISO 9660 file system, whichever image holds it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/backend.h"

namespace machine::detail {

// A directory entry as libiso9660 reads it.
struct IsoEntry {
  std::string name;  // as libiso9660 gives it ("AUTORUN.INF;1", or a Rock Ridge name)
  bool directory = false;
  uint32_t lsn = 0;
  uint32_t size = 0;
  std::time_t when = 0;
};

// Where the file system lies: an .iso file or the data track of a CUE/BIN image.
class IsoSource {
 public:
  virtual ~IsoSource() = default;
  // The entries of a directory named by its libiso9660 path ("/" or "/DIR/SUB"), without "."
  // and ".."; nullopt when it cannot be read.
  virtual std::optional<std::vector<IsoEntry>> ReadDirectory(const std::string& path) = 0;
  // Reads `count` 2048-byte blocks from `lsn` into out.
  virtual bool ReadBlocks(uint32_t lsn, uint32_t count, uint8_t* out) = 0;
};

// Turns a libiso9660 directory listing (a CdioList_t of iso9660_stat_t) into entries, and frees it.
std::optional<std::vector<IsoEntry>> TakeListing(void* cdio_list);

std::shared_ptr<dos::DriveBackend> MakeIsoBackend(std::shared_ptr<IsoSource> source,
                                                  std::optional<std::string> volume_label);

}  // namespace machine::detail
