// The drive poll's own pieces that its tests reach: the AUTORUN.INF command and the table of
// contents read for a changed disc.
#pragma once

#include <string>

#include "common/toc.h"

namespace vandwin {

// The table of contents of the last drive whose disc changed; the poll reads its first control byte.
extern common::TocRecord PollToc;

// The command that the disc's AUTORUN.INF names, for the disc root given as letter and colon
// ("D:"): the "shell\sym\command" value when the "shell\sym" menu text (without "&") holds both
// "Play" and "Title", otherwise (or when that is empty) the "open" value; empty when there is no
// AUTORUN.INF. Values count up to 63 characters.
std::string ReadAutorunCommand(const std::string& root);

}  // namespace vandwin
