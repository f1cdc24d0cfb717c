// What the built vdsetup.dll carries, read from the file itself: a 32-bit
// DLL whose export table starts at ordinal 2 with the two undecorated names,
// whose only imports are the four KERNEL32 and USER32 services it uses, and
// whose version resource names it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vdsetup {
namespace {

std::string RunCommand(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char chunk[4096];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, count);
  }
  pclose(pipe);
  return output;
}

std::string PrivateHeaders() { return RunCommand(std::string(VDSETUP_OBJDUMP) + " -p '" + VDSETUP_DLL + "' 2>&1"); }

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t Dword(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string Utf16(const std::string& text) {
  std::string wide;
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// The value of one String entry of the version resource. Such an entry is
// three words (lengths and type), the key in UTF-16 with its zero, padding to
// a 4-byte boundary, and the value in UTF-16 with its zero.
std::optional<std::string> VersionString(const std::vector<std::uint8_t>& bytes, const std::string& key) {
  const std::string file(bytes.begin(), bytes.end());
  const std::string needle = Utf16(key) + std::string(2, '\0');
  const std::size_t found = file.find(needle);
  if (found == std::string::npos || found < 6) {
    return std::nullopt;
  }
  const std::size_t entry = found - 6;
  std::size_t at = found + needle.size();
  at = entry + ((at - entry + 3) & ~std::size_t{3});
  std::string value;
  while (at + 1 < file.size() && (file[at] != '\0' || file[at + 1] != '\0')) {
    value += file[at];
    at += 2;
  }
  return value;
}

TEST(VdsetupFile, IsA32BitLibrary) {
  const std::string headers = PrivateHeaders();
  EXPECT_NE(headers.find("file format pei-i386"), std::string::npos) << headers;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(headers, match, std::regex(R"(Characteristics\s+0x([0-9a-fA-F]+))")));
  const unsigned long characteristics = std::stoul(match[1], nullptr, 16);
  EXPECT_NE(characteristics & 0x2000, 0U) << "IMAGE_FILE_DLL";
  EXPECT_NE(characteristics & 0x0100, 0U) << "IMAGE_FILE_32BIT_MACHINE";
}

TEST(VdsetupFile, ExportsBothFunctionsByUndecoratedNameFromOrdinalTwo) {
  const std::string headers = PrivateHeaders();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(headers, match, std::regex(R"(Ordinal Base\s+(\d+))"))) << headers;
  const int base = std::stoi(match[1]);
  EXPECT_EQ(base, 2);

  // "[Ordinal/Name Pointer] Table" lists "[index] name"; the ordinal is base + index.
  const std::size_t table = headers.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos) << headers;
  std::istringstream lines(headers.substr(table));
  std::string line;
  std::getline(lines, line);
  std::map<std::string, int> ordinals;
  const std::regex entry(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s*$)");
  while (std::getline(lines, line) && std::regex_match(line, match, entry)) {
    ordinals[match[2]] = base + std::stoi(match[1]);
  }
  EXPECT_EQ(ordinals, (std::map<std::string, int>{{"RunVandtask", 2}, {"RebootSetup", 3}}));

  ASSERT_TRUE(std::regex_search(headers, match, std::regex(R"(Export Address Table\s+([0-9a-fA-F]+)\n)")));
  EXPECT_EQ(std::stoul(match[1], nullptr, 16), 2U) << "no gaps or extra entries in the address table";
}

// Standard Win32 convention: the called function removes its three 4-byte
// arguments, so each of its returns is "ret $0xc".
TEST(VdsetupFile, BothFunctionsRemoveTheirThreeArguments) {
  const std::string code =
      RunCommand(std::string(VDSETUP_OBJDUMP) + " -d --no-show-raw-insn '" + VDSETUP_DLL + "' 2>&1");
  for (const std::string name : {"_RunVandtask@12", "_RebootSetup@12"}) {
    SCOPED_TRACE(name);
    const std::size_t start = code.find("<" + name + ">:");
    ASSERT_NE(start, std::string::npos) << code;
    const std::size_t end = code.find(">:\n", start + name.size() + 3);
    std::istringstream lines(code.substr(start, end - start));
    std::string line;
    int returns = 0;
    while (std::getline(lines, line)) {
      if (std::regex_search(line, std::regex(R"(\bret\b)"))) {
        ++returns;
        EXPECT_NE(line.find("ret    $0xc"), std::string::npos) << line;
      }
    }
    EXPECT_GT(returns, 0);
  }
}

TEST(VdsetupFile, ImportsOnlyItsFourSystemServices) {
  const std::string headers = PrivateHeaders();
  const std::size_t start = headers.find("The Import Tables");
  const std::size_t end = headers.find("There is an export table");
  ASSERT_NE(start, std::string::npos) << headers;
  const std::string imports = headers.substr(start, end - start);

  std::set<std::string> libraries;
  std::set<std::string> functions;
  std::smatch match;
  std::istringstream lines(imports);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, std::regex(R"(DLL Name: (\S+))"))) {
      libraries.insert(match[1]);
    } else if (std::regex_match(line, match, std::regex(R"(^\s+[0-9a-fA-F]+\s+\d+\s+(\w+)\s*$)"))) {
      functions.insert(match[1]);
    }
  }
  EXPECT_EQ(libraries, (std::set<std::string>{"KERNEL32.dll", "USER32.dll"}));
  EXPECT_EQ(functions, (std::set<std::string>{"SetCurrentDirectoryA", "WinExec", "MessageBoxA", "ExitWindowsEx"}));
}

TEST(VdsetupFile, CarriesItsVersionResource) {
  const std::vector<std::uint8_t> bytes = ReadFile(VDSETUP_DLL);
  ASSERT_FALSE(bytes.empty());

  const std::map<std::string, std::string> expected{
      {"FileVersion", "1.0.0.1"},
      {"ProductVersion", "1.0.0.1"},
      {"FileDescription", "Additional library for Vandrel Manager Setup"},
      {"InternalName", "vdsetup"},
      {"OriginalFilename", "vdsetup.dll"},
  };
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(VersionString(bytes, key), value) << key;
  }

  // The fixed part: signature, structure version, then file and product
  // versions as two dwords each (1.0 and 0.1).
  const std::string file(bytes.begin(), bytes.end());
  const std::size_t fixed = file.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(Dword(bytes, fixed + 8), 0x00010000U);
  EXPECT_EQ(Dword(bytes, fixed + 12), 0x00000001U);
  EXPECT_EQ(Dword(bytes, fixed + 16), 0x00010000U);
  EXPECT_EQ(Dword(bytes, fixed + 20), 0x00000001U);
}

}  // namespace
}  // namespace vdsetup
