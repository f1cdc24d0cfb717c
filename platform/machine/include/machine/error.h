#pragma once

#include <stdexcept>
#include <string>

namespace machine {

// Every failure of the machine layer: a message for the user that names the file at fault.
class MachineError : public std::runtime_error {
 public:
  explicit MachineError(const std::string& message) : std::runtime_error(message) {}
};

// The exit status of a program that the machine stops because what it did cannot be stored.
inline constexpr int kStateNotStoredExit = 1;

}  // namespace machine
