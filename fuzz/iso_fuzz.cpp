// An ISO 9660 image through the image layer: the image's checks, libiso9660's reading of the
// volume and its directories, and every file of the disc read as DOS reads a CD-ROM drive's
// files (a few levels deep).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/backend.h"
#include "fuzz_support.h"
#include "machine/error.h"
#include "machine/image_disc.h"

namespace {

void Walk(dos::DriveBackend& files, const dos::BackendPath& directory, int depth) {
  std::vector<dos::EntryInfo> entries;
  if (files.List(directory, entries) != 0) return;
  for (const dos::EntryInfo& e : entries) {
    dos::BackendPath path = directory;
    path.push_back(e.name);
    dos::EntryInfo info;
    files.Stat(path, info);
    if (e.attributes & 0x10) {
      if (depth < 4) Walk(files, path, depth + 1);
      continue;
    }
    std::unique_ptr<dos::FileStream> stream;
    if (files.Open(path, false, stream) != 0 || !stream) continue;
    std::array<uint8_t, 4096> buffer{};
    uint32_t count = 0;
    stream->Read(0, buffer, count);
    stream->Read(stream->Size() > 100 ? stream->Size() - 100 : 0, buffer, count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 16 sectors (system area) are not fuzzed: the input starts at sector 16. The image
  // is zero-filled to whole sectors, at least 320 of them, so that the volume sizes of the
  // seeds (trailing zeros cut off) fit.
  std::string image(16 * 2048, '\0');
  image.append(reinterpret_cast<const char*>(data), size);
  image.resize(std::max<size_t>((image.size() + 2047) / 2048 * 2048, 320 * 2048), '\0');
  const std::filesystem::path iso = fuzz::Scratch() / "disc.iso";
  fuzz::WriteBytes(iso, image);
  try {
    machine::DiscImage opened = machine::OpenDiscImage(iso);
    if (opened.disc) machine::VolumeIdentifier(*opened.disc);
    if (opened.files) {
      opened.files->VolumeLabel();
      Walk(*opened.files, {}, 0);
    }
  } catch (const machine::MachineError&) {
  }
  return 0;
}
