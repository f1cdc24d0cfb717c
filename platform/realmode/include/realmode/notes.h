// What the PC's parts record when they refuse a program's request, and why: a driver that is
// not loaded, memory that ran out. A program shows only its own message ("... is not loaded.");
// the note says what lay behind it. The machine writes the notes to its log; with no sink set
// they are dropped.
#pragma once

#include <functional>
#include <string>

namespace realmode {

void Note(const std::string& text);
void SetNoteSink(std::function<void(const std::string&)> sink);

}  // namespace realmode
