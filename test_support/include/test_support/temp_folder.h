// A fresh folder for one test, under the test temporary directory.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Made (empty, with a name no other test has) in the constructor, removed with everything in
// it in the destructor. `prefix` begins its name, so that a folder left by a killed test tells
// whose it was.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Passes wherever a folder's path is taken.
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
