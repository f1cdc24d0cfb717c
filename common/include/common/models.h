// The maker's drive models: the model table that gives each model its class, the speeds each
// class offers with the codes the driver takes, and the spin-down times.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct ModelRow {
  const char* model;
  uint8_t model_class;
};
// The tables are laid out by hand, a row of the speed table a line.
// clang-format off
inline constexpr auto ModelTable = std::to_array<ModelRow>({
    {"VN-KAMO", 1}, {"VN-LIRA", 2}, {"VN-NOKA", 2}, {"VN-PELO", 3}, {"VN-RUSK", 5},
    {"VN-SAVO", 5}, {"VN-TOBIN", 6}, {"VN-UMBA", 7}, {"VN-WEKO", 7}});
inline constexpr uint8_t kUnknownModelClass = 4;
inline constexpr uint8_t kNoSpindownClass = 6;      // spin-down cannot be set
inline constexpr uint8_t kNoAudioReadClass = 4;     // cannot read audio sectors
inline constexpr uint8_t kSwappedAudioClass = 6;    // audio frames arrive byte-reversed

struct SpeedRow {
  const char* text;
  uint8_t code;
};
inline constexpr int kMaxSpeedRows = 5;
inline constexpr int kModelClassCount = 7;
// Rows per class (index 0 = class 1); unused rows are empty with code 0.
// clang-format off
inline constexpr std::array<std::array<SpeedRow, kMaxSpeedRows>, kModelClassCount> SpeedTable = {{
    {{{"6X (900kps) *", 0x04}, {"4X (600kps)", 0x02}, {"1X (150kps)", 0x00}, {"", 0}, {"", 0}}},
    {{{"4X (600kps) *", 0x04}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}, {"", 0}, {"", 0}}},
    {{{"4.5X (676kps) ", 0x04}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}, {"", 0}, {"", 0}}},
    {{{"2.2X (335kps) ", 0x04}, {"", 0}, {"", 0}, {"", 0}, {"", 0}}},
    {{{"8X (1200kps) *", 0x04}, {"4X (600kps)", 0x02}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}, {"", 0}}},
    {{{"4X (600kps) *", 0x00}, {"2X (300kps)", 0x20}, {"1X (150kps)", 0x10}, {"", 0}, {"", 0}}},
    {{{"12X (1800kps)", 0x05}, {"8X (1200kps)", 0x04}, {"4X (600kps)", 0x02}, {"2X (300kps)", 0x01},
      {"1X (150kps)", 0x00}}},
}};
// clang-format on
inline constexpr std::array<int, kModelClassCount> SpeedCount = {3, 3, 3, 1, 4, 3, 5};
// Each class's count is its rows up to the first empty one.
constexpr bool SpeedCountsMatchTheRows() {
  for (int c = 0; c < kModelClassCount; ++c) {
    int rows = 0;
    while (rows < kMaxSpeedRows && SpeedTable[c][rows].text[0] != '\0') ++rows;
    if (rows != SpeedCount[c]) return false;
  }
  return true;
}
static_assert(SpeedCountsMatchTheRows(), "SpeedCount must count the rows of SpeedTable");

inline constexpr auto SpindownTable = std::to_array<SpeedRow>({{"infinite", 0x00},
                                                               {"1 minute", 0x0A},
                                                               {"2 minutes *", 0x0B},
                                                               {"4 minutes", 0x0C},
                                                               {"8 minutes", 0x0D},
                                                               {"16 minutes", 0x0E},
                                                               {"32 minutes", 0x0F}});
// clang-format on

// The class of the drive that was current at the last DrvGetDriveInfo; 1 until then.
extern uint8_t ModelClass;
void ResetModelGlobals();  // ModelClass as at the program's load

// Exact, case-sensitive lookup of a whole model text; 4 for a model not in the table.
uint8_t ClassOfModel(std::string_view model);
// The speed rows of a class (1 to 7).
const SpeedRow& SpeedRowOf(uint8_t model_class, int row);

}  // namespace common
