// The default machine, and the disc images it is made with.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace machine {

// Makes the default machine in a folder that holds none (the folder is created as needed):
// drive C: with AUTOEXEC.BAT (its MSCDEX line), CONFIG.SYS, WINDOWS\WIN.INI, WINDOWS\SYSTEM and
// the programs' folder VANDREL; drive D:, a VN-UMBA with an audio disc of three tones; drive E:,
// a VN-TOBIN with a data disc labelled SAMPLE_DISC whose root holds AUTORUN.INF. Files that are
// already there are kept. Throws MachineError when the folder holds a machine already, or when
// an image cannot be made.
void CreateDefaultMachine(const std::filesystem::path& folder);

// Writes a CUE sheet and its BIN beside it: one audio track per tone (a sine of that frequency,
// on both channels) of `seconds_per_track` seconds each.
void WriteToneImage(const std::filesystem::path& cue, const std::vector<double>& tones_hz, int seconds_per_track);

// Makes an ISO 9660 image of a folder's contents with xorriso (run by argument vector), with
// that volume identifier and plain ISO 9660 names (no Rock Ridge, no Joliet), as DOS reads them.
void BuildIsoImage(const std::filesystem::path& iso, const std::filesystem::path& contents, std::string_view volume_id);

}  // namespace machine
