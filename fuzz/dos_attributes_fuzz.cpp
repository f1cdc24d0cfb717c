// The attribute file that drive C: keeps beside the files of each folder (".dosattr"), as a
// machine folder may hold it: the folder listed, each entry looked at, an attribute changed
// (which rewrites the file) and a file renamed and renamed back.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "dos/host_backend.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path folder = fuzz::Scratch() / "C";
  static bool made = [&] {
    fs::create_directories(folder / "SUB");
    fuzz::WriteBytes(folder / "A.TXT", "a");
    fuzz::WriteBytes(folder / "SUB" / "B.TXT", "b");
    return true;
  }();
  (void)made;
  fuzz::WriteBytes(folder / dos::HostFolderBackend::kAttributeFile, fuzz::AsText(data, size));
  dos::HostFolderBackend backend(folder);
  std::vector<dos::EntryInfo> entries;
  backend.List({}, entries);
  for (const dos::EntryInfo& e : entries) {
    dos::EntryInfo info;
    backend.Stat({e.name}, info);
  }
  backend.SetAttributes({"A.TXT"}, 0x21);
  backend.Rename({"A.TXT"}, {"C.TXT"});
  backend.Rename({"C.TXT"}, {"A.TXT"});
  backend.SetAttributes({"SUB"}, 0x12);
  return 0;
}
