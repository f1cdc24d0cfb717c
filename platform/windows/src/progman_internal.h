// The Program Manager that answers DDEML's PROGMAN conversations.
#pragma once

#include <string_view>

namespace win::detail {

// Carries out an execute string; true when Program Manager accepted it.
bool ProgmanExecute(std::string_view commands);
// Forgets the selected group (Program Manager started afresh).
void ResetProgman();

}  // namespace win::detail
