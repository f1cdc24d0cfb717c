// The hardware state file (state/hardware.ini): what programs did to the drives and drivers,
// kept between programs. Play anchors are stored as wall-clock milliseconds since the Unix
// epoch, so that every process on the machine computes the same play position from them.
#pragma once

#include <filesystem>

#include "cdrom/cdrom.h"
#include "machine/ini.h"

namespace machine::detail {

// Writes the state into the document (keeping its other sections and lines).
void StoreHardwareState(const cdrom::HardwareState& state, IniDocument& ini);
// Whether storing the state would leave the document as it is.
bool StoresAs(const cdrom::HardwareState& state, const IniDocument& ini);

// Reads the state of the drives and drivers that `state` already holds (drives the file does
// not know keep their values); disc_id is read, the disc itself is left to the caller. Throws
// MachineError naming the file when the document is damaged.
void LoadHardwareState(const IniDocument& ini, const std::filesystem::path& file, cdrom::HardwareState& state);

// The clock of play anchors: realmode::NowMilliseconds() against wall-clock epoch milliseconds.
// Under the test clock the two are the same clock.
int64_t ToEpochMilliseconds(int64_t now_ms);
int64_t FromEpochMilliseconds(int64_t epoch_ms);

}  // namespace machine::detail
