// Removal of a duplicate copy of the 3-D controls library CTL3DV2.DLL at start-up.
#pragma once

namespace vandwin {

// Counts the copies in the current directory, the system directory and the Windows directory
// (a directory seen under two spellings counts once) and, when there is more than one, deletes
// the copy in the current directory. Never fails and reports nothing.
void RemoveDuplicateCtl3d();

}  // namespace vandwin
