/*
 * Creates a uniquely named folder under the test framework's temporary directory with mkdtemp, and
 * deletes it with everything in it on destruction.
 */
#include "test_support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempFolder::TempFolder(const std::string& prefix) {
  // mkdtemp fills in the six X's in place, so pattern then holds the new folder's path.
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Removal errors are ignored, so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
