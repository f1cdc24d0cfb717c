// The capture window: drive, track, sample rate, channels, sample width and file name of a
// capture, the expected file size, and the disc watch that keeps the window up to date.
#pragma once

#include <cstdint>
#include <string>

#include "common/toc.h"
#include "vcl/controls.h"
#include "vcl/forms.h"

namespace vandcap {

class TCapForm : public vcl::TForm {
 public:
  explicit TCapForm(vcl::TComponent* owner);

  vcl::TLabel* Label1;
  vcl::TComboBox* DriveCb;
  vcl::TLabel* Label2;
  vcl::TComboBox* TrackCb;
  vcl::TLabel* Label3;
  vcl::TComboBox* SpeedCb;
  vcl::TLabel* Label4;
  vcl::TComboBox* ChanCb;
  vcl::TLabel* SerialNum;
  vcl::TCheckBox* Bits;
  vcl::TLabel* FileLabel;
  vcl::TEdit* FileEdit;
  vcl::TLabel* SizeLabel;
  vcl::TButton* CaptureButton;
  vcl::TButton* CancelButton;
  vcl::TTimer* Timer1;

  void FormCreate(vcl::TObject* sender);
  void DriveCbChange(vcl::TObject* sender);
  void TrackCbChange(vcl::TObject* sender);
  void FileEditChange(vcl::TObject* sender);
  void Timer1Timer(vcl::TObject* sender);
  void SpeedCbChange(vcl::TObject* sender);
  void ChanCbChange(vcl::TObject* sender);
  void BitsClick(vcl::TObject* sender);
  void CancelButtonClick(vcl::TObject* sender);
  void CaptureButtonClick(vcl::TObject* sender);
};

extern TCapForm* CapForm;

// Re-entry counter of the handlers that rebuild the window's lists and names.
extern uint16_t BusyCount;
// DriveInfo's drive state (byte 42) at the last refresh.
extern uint8_t LastDriveState;
// The last refresh read the table of contents.
extern bool TocValid;
extern common::TocRecord CaptureToc;
// The program's current directory on its current disk drive, with drive letter and a final "\".
extern std::string CaptureDir;
// The WAV file size that UpdateSizeEstimate computed last.
extern int32_t LastEstimate;
extern uint32_t DiscId;
// CapForm and the globals above as at the program's load (the form is forgotten, not freed).
void ResetCaptureWindowGlobals();

inline constexpr char kNoAudioDiscText[] = "INSERT CD AUDIO DISC";

// Brings the window up to date with the current drive. `ask_drive`: send the media-changed and
// drive-information requests first (the timer has just sent them); `estimate`: end with
// UpdateSizeEstimate.
void RefreshDiscDisplay(TCapForm& form, bool ask_drive, bool estimate = true);
void UpdateSizeEstimate(TCapForm& form);
void ShowDiscId(TCapForm& form);
// Reads the table of contents into the record and forms the disc identifier from it; false
// (identifier untouched) when the read fails.
bool ComputeDiscId(common::TocRecord& toc, uint32_t& id);

// CaptureDir + "TRACK" + the track's number text + ".WAV".
std::string DefaultCaptureName(const std::string& track_text);
// The entry of CaptureToc for the selected track: the first whose number text equals the item's
// text, else the last entry; nullptr when the table holds no entry.
const common::TocEntry* SelectedTrackEntry(const TCapForm& form);

}  // namespace vandcap
