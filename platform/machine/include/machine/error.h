#pragma once

#include <stdexcept>
#include <string>

namespace machine {

// Every failure of the machine layer: a message for the user that names the file at fault.
class MachineError : public std::runtime_error {
 public:
  explicit MachineError(const std::string& message) : std::runtime_error(message) {}
};

// A value of an INI file of the machine that cannot be used: names its section and key ("(section)"
// when the section as a whole is at fault).
class ValueError : public MachineError {
 public:
  ValueError(const std::string& message, std::string section, std::string key)
      : MachineError(message), section_(std::move(section)), key_(std::move(key)) {}
  const std::string& section() const { return section_; }
  const std::string& key() const { return key_; }

 private:
  std::string section_;
  std::string key_;
};

// The exit status of a program that the machine stops because what it did cannot be stored.
inline constexpr int kStateNotStoredExit = 1;

}  // namespace machine
