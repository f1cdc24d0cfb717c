// A CUE sheet through the image layer, with a small BIN beside it: the sheet's checks,
// libcdio's reading, and the disc read as the drives read it (table of contents, raw and
// cooked sectors, the volume, the files of a data track).
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "machine/error.h"
#include "machine/image_disc.h"

namespace {

void ReadDisc(const machine::DiscImage& image) {
  if (!image.disc) return;
  std::array<uint8_t, 2352> raw{};
  std::array<uint8_t, 2048> cooked{};
  for (const cdrom::Track& t : image.disc->Tracks()) {
    image.disc->ReadRaw(t.start, raw);
    image.disc->ReadCooked(t.start, cooked);
  }
  image.disc->ReadRaw(image.disc->LeadOut(), raw);
  machine::VolumeIdentifier(*image.disc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path cue = fuzz::Scratch() / "disc.cue";
  static bool made = [] {
    fuzz::WriteBytes(fuzz::Scratch() / "disc.bin", std::string(2352 * 40, '\x5A'));
    return true;
  }();
  (void)made;
  fuzz::WriteBytes(cue, fuzz::AsText(data, size));
  try {
    ReadDisc(machine::OpenDiscImage(cue));
  } catch (const machine::MachineError&) {
  }
  return 0;
}
