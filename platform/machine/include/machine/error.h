#pragma once

#include <stdexcept>
#include <string>

namespace machine {

// Every failure of the machine layer: a message for the user that names the file at fault.
class MachineError : public std::runtime_error {
 public:
  explicit MachineError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace machine
