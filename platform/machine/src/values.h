// Reading and writing the values of the machine's INI files: yes/no, numbers (decimal, or
// hexadecimal with 0x), texts. A value that does not parse throws MachineError with a message
// that names the file, the section and the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "machine/ini.h"

namespace machine::values {

class Reader {
 public:
  // `what` names the file in messages, for instance "the configuration \"/m/machine.ini\"".
  Reader(const IniDocument& ini, std::string what) : ini_(ini), what_(std::move(what)) {}

  std::optional<std::string> Text(const std::string& section, const std::string& key) const;
  // The value, or `fallback` when the key is absent.
  bool Flag(const std::string& section, const std::string& key, bool fallback) const;
  uint64_t Number(const std::string& section, const std::string& key, uint64_t fallback, uint64_t max) const;
  int64_t Signed(const std::string& section, const std::string& key, int64_t fallback) const;

  [[noreturn]] void Fail(const std::string& section, const std::string& key, const std::string& problem) const;

 private:
  const IniDocument& ini_;
  std::string what_;
};

// A text from a file or a disc as it may be shown on a terminal or written to a log: control
// characters as \xNN (a line break as \n), so that it cannot move the cursor, recolour the
// terminal or forge a line.
std::string Printable(std::string_view text);

// One line of the machine's log, without its line break: the local time to the millisecond, the
// program that writes it and its process id, then the text made printable, as in
// "2026-12-17 12:04:05.123 vandwin[4711]: Windows started again".
std::string LogLine(std::string_view text);

inline std::string Flag(bool v) { return v ? "yes" : "no"; }
std::string Hex(uint64_t v, int digits);

}  // namespace machine::values
