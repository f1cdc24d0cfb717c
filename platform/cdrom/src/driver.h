// The CD-ROM device drivers behind the extensions: the maker's and the foreign one share the
// standard requests; the maker's adds the vendor requests.
#pragma once

#include <cstdint>

#include "cdrom/cdrom.h"

namespace cdrom::detail {

// A disc change of the drive: the disc-state byte moves on, a media change is pending, play stops.
void NoteDiscChange(DriveState& drive);
// Opens or closes the door; a change of the readable disc counts as a disc change.
void SetDoor(DriveState& drive, bool open);

// Brings the play state to the clock: a play that reached its end has stopped.
void AdvancePlay(DriveState& drive, int64_t now_ms);
// The play position at now_ms (after AdvancePlay).
uint32_t PlayPositionAt(const PlayState& play, int64_t now_ms);

// Writes both drivers' device headers (unit counts and first drive letter from the drive list).
void WriteDeviceHeaders(HardwareState& hardware, realmode::Memory& memory);

// Carries out the request at header_linear for the drive; `fault` (may be null) replaces the
// driver's own handling.
void ServeRequest(HardwareState& hardware, DriveState& drive, realmode::Memory& memory, uint32_t header_linear,
                  const Fault* fault);

}  // namespace cdrom::detail
