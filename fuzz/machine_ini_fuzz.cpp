// machine.ini as any user or shared folder may hold it: the INI reader, the configuration's
// checks, the rewrite of one value, and the repair that turns what is refused into comments.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "machine/config.h"
#include "machine/error.h"
#include "machine/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  int line = 0;
  std::optional<machine::IniDocument> ini = machine::IniDocument::Parse(fuzz::AsText(data, size), &error, &line);
  if (!ini) return 0;
  // What is written reads back as the same document.
  std::string text = ini->Text();
  std::optional<machine::IniDocument> again = machine::IniDocument::Parse(text, &error);
  if (!again || again->Text() != text) __builtin_trap();
  for (const std::string& section : ini->Sections()) {
    for (const std::string& key : ini->Keys(section)) ini->Get(section, key);
  }
  try {
    machine::ParseConfig(*ini, "machine.ini");
  } catch (const machine::ValueError& e) {
    // The repair comments out what is at fault; the key or section must be there to be found.
    if (!ini->CommentOut(e.section(), e.key() == "(section)" ? "" : e.key(), "; ")) __builtin_trap();
  } catch (const machine::MachineError&) {
  }
  try {
    ini->Set(machine::kCdromSection, "maker_driver_version", "1.64");
    ini->Set("drive D", "image", "discs/a.iso");
  } catch (const machine::MachineError&) {
    __builtin_trap();  // plain values are always stored
  }
  return 0;
}
