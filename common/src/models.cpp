/*
 * Looks up a drive model's class by exact, case-sensitive match in ModelTable, and fetches speed
 * rows by one-based class and row.
 */
#include "common/models.h"

namespace common {

uint8_t ModelClass = 1;

void ResetModelGlobals() { ModelClass = 1; }

uint8_t ClassOfModel(std::string_view model) {
  for (const ModelRow& row : ModelTable) {
    if (model == row.model) return row.model_class;
  }
  return kUnknownModelClass;
}

const SpeedRow& SpeedRowOf(uint8_t model_class, int row) { return SpeedTable.at(model_class - 1).at(row - 1); }

}  // namespace common
