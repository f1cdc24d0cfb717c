// What the Audio Setup and CD Audio pages share with the rest of the main window beyond
// vandtest.h: the balance arithmetic, and the CD player's state and table of contents, which the
// drive poll's audio AutoPlay fills as well.
#pragma once

#include <cstdint>
#include <string>

#include "common/request_layout.h"
#include "common/toc.h"

namespace vandwin {

// ---- Audio Setup ---------------------------------------------------------------------------------

inline constexpr int kBalanceCentre = 100;

// Sets the volumes of outputs 0 and 1 from a volume (0-255) and a balance (0-200): the louder
// output carries the volume, the quieter one the volume scaled by the balance's distance from the
// nearer end of its range.
void ApplyBalance(common::ChannelSettings& settings, int volume, int balance);

// ---- CD Audio --------------------------------------------------------------------------------------

enum : uint16_t {
  kAudioStopped = 0,
  kAudioPlaying = 1,
  kAudioPaused = 2,
  kAudioDoorOpen = 3,
  kAudioNoTracks = 4,
  kAudioNotEvaluated = 0xFFFF,
};

// The player's state as the page last evaluated it, and the word shown for states 0 to 2.
extern uint16_t AudioState;
extern std::string AudioStateText;
// Table of contents of the current drive's disc; positions in it serve as track numbers.
extern common::TocRecord AudioToc;
// Positions of the first and last audio track (first = entry count + 1 and last = 0 when there is
// none), the number of tracks between them, and the last sector of the last audio track.
extern uint16_t FirstAudioTrack;
extern uint16_t LastAudioTrack;
extern uint16_t AudioTrackCount;
extern int32_t AudioEndLba;
// The play position: the last Q-channel reading while playing or paused, otherwise the position
// that the page or a button put there.
extern common::QChannelRecord QChannelInfo;
// The player's globals above as at the program's load.
void ResetCdAudioGlobals();

// Sets the four track values above from AudioToc.
void FindAudioTracks();
// Reads the current drive's table of contents into AudioToc, then FindAudioTracks. A read that
// fails (no disc, or a drive still spinning up) leaves an empty table and so no audio track: the
// table of another disc must not be shown or played.
void ReadAudioToc();
// Plays from `start` to the end of the audio (AudioEndLba), leaving out its last sector. A start
// before the program area or at or past that end has nothing to play and sends nothing.
void PlayToAudioEnd(int32_t start);
// The last sector of a track (its position in the table), or 0 for a track outside the disc.
int32_t TrackEndLba(int track, const common::TocRecord& toc);

}  // namespace vandwin
