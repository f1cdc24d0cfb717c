/*
 * Runs the capture window. The constructor lays out the controls and binds their events;
 * FormCreate fills the drive list, picks the drive the command line names and refreshes.
 * RefreshDiscDisplay reads the table of contents into CaptureToc, shows the disc identifier, lists
 * the audio tracks and resets the file name; UpdateSizeEstimate turns the selected track, rate,
 * channels and width into a size. The timer polls the drive each second and refreshes when its
 * state changes. BusyCount stops the OnChange events raised by code setting texts and selections
 * from re-entering.
 */
#include "capunt.h"

#include <algorithm>
#include <numeric>

#include "capture_main.h"
#include "capture_units.h"
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/form_building.h"
#include "common/text_utils.h"
#include "dos/dos.h"
#include "vcl/graphics.h"
#include "wave.h"
#include "win/user.h"

namespace vandcap {

TCapForm* CapForm = nullptr;

uint16_t BusyCount = 0;
uint8_t LastDriveState = 0;
bool TocValid = false;
common::TocRecord CaptureToc{};
std::string CaptureDir;
int32_t LastEstimate = 0;
uint32_t DiscId = 0;

void ResetCaptureWindowGlobals() {
  CapForm = nullptr;
  BusyCount = 0;
  LastDriveState = 0;
  TocValid = false;
  CaptureToc = {};
  CaptureDir.clear();
  LastEstimate = 0;
  DiscId = 0;
}

namespace {

// Raises BusyCount for the life of a handler's work.
class Busy {
 public:
  // Scoped, so the count drops again even when the handler's work throws.
  Busy() { ++BusyCount; }
  ~Busy() { --BusyCount; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
};

using common::MakeLabel;
using common::Place;

// A drop-down list lets the user pick only the given items.
vcl::TComboBox* MakeList(vcl::TForm* form, int left, int top, std::initializer_list<std::string> items) {
  auto* list = Place<vcl::TComboBox>(form, left, top, 89, 22);
  list->SetStyle(vcl::csDropDownList);
  list->Items().Assign(items);
  return list;
}

// Audio when the data-track control bit is clear.
bool IsAudioTrack(const common::TocEntry& entry) { return (entry.control & common::kDataTrackControl) == 0; }

// Entries the record holds (a record never holds more than it has room for).
int EntryCount(const common::TocRecord& toc) { return std::min<int>(toc.entry_count, common::kMaxTocEntries); }

// The program's current directory on its current disk drive, ending in a backslash.
std::string CurrentDirectory() {
  std::string path;
  (void)dos::GetCurrentDirectory(0, path);
  // At the root the path is empty, which gives "C:\".
  std::string dir = std::string(1, static_cast<char>('A' + dos::GetCurrentDrive())) + ":\\" + path;
  if (dir.size() > 255) dir.resize(255);
  // Never empty here, because at least the drive letter and ":\" are present.
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

}  // namespace

TCapForm::TCapForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption(kWindowTitle);
  SetBorderStyle(vcl::bsSingle);
  SetBorderIcons(vcl::biSystemMenu | vcl::biMinimize);
  SetPosition(vcl::poDefault);
  SetClientWidth(364);
  SetClientHeight(213);
  Font().SetName("Arial");
  Font().SetHeight(-11);
  Font().SetColor(vcl::clBlack);

  Label1 = MakeLabel(this, 12, 9, 69, 14, "CD-ROM Drive");
  DriveCb = MakeList(this, 89, 6, {});
  Label2 = MakeLabel(this, 204, 9, 27, 14, "Track");
  Label2->SetAlignment(vcl::taRightJustify);
  TrackCb = MakeList(this, 241, 6, {});
  Label3 = MakeLabel(this, 22, 45, 60, 14, "Sample Rate");
  SpeedCb = MakeList(this, 89, 41, {"44100", "22050", "11025"});
  Label4 = MakeLabel(this, 193, 45, 39, 14, "Channel");
  Label4->SetAlignment(vcl::taRightJustify);
  ChanCb = MakeList(this, 240, 41, {"Stereo", "Mono", "Left", "Right"});

  SerialNum = MakeLabel(this, 9, 75, 19, 22, "");
  SerialNum->SetColor(vcl::clYellow);
  SerialNum->Font().SetName("Arial");
  SerialNum->Font().SetHeight(-19);
  SerialNum->Font().SetColor(vcl::clBlack);

  Bits = Place<vcl::TCheckBox>(this, 153, 77, 64, 17);
  Bits->SetCaption("16-bit");
  Bits->SetChecked(true);

  FileLabel = MakeLabel(this, 9, 114, 83, 14, "Capture Filename");
  FileEdit = Place<vcl::TEdit>(this, 103, 110, 250, 21);
  // Designed 3 pixels wide, the width of an auto-sized empty label; our labels do not grow with
  // their text, so the estimate gets the room it needs from the start.
  SizeLabel = MakeLabel(this, 10, 146, 3, 14, "");

  CaptureButton = Place<vcl::TButton>(this, 64, 173, 89, 33);
  CaptureButton->SetCaption("Capture");
  CaptureButton->Font().SetName("Arial");
  CaptureButton->Font().SetHeight(-11);
  CaptureButton->Font().SetStyle(vcl::fsBold);
  CancelButton = Place<vcl::TButton>(this, 211, 172, 89, 33);
  CancelButton->SetCaption("Cancel");

  // Polls the drive once a second through Timer1Timer.
  Timer1 = new vcl::TTimer(this);
  Timer1->SetInterval(1000);

  OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
  DriveCb->OnChange = [this](vcl::TObject* s) { DriveCbChange(s); };
  TrackCb->OnChange = [this](vcl::TObject* s) { TrackCbChange(s); };
  SpeedCb->OnChange = [this](vcl::TObject* s) { SpeedCbChange(s); };
  ChanCb->OnChange = [this](vcl::TObject* s) { ChanCbChange(s); };
  Bits->OnClick = [this](vcl::TObject* s) { BitsClick(s); };
  FileEdit->OnChange = [this](vcl::TObject* s) { FileEditChange(s); };
  CaptureButton->OnClick = [this](vcl::TObject* s) { CaptureButtonClick(s); };
  CancelButton->OnClick = [this](vcl::TObject* s) { CancelButtonClick(s); };
  Timer1->OnTimer = [this](vcl::TObject* s) { Timer1Timer(s); };
}

void TCapForm::FormCreate(vcl::TObject* /*sender*/) {
  // Held for the whole start-up, so the change events that the selections and texts below raise
  // return at once.
  Busy busy;
  SerialNum->Hide();
  DriveCb->Items().Clear();
  for (int k = 0; k < common::DriveCount; ++k) {
    DriveCb->Items().Add(std::string(1, static_cast<char>('A' + common::DriveLetterList[k])) + ":");
  }
  // The first listed drive is the default, kept when the command line names no drive in the list.
  common::CurrentDrive = common::DriveLetterList[0];
  DriveCb->SetItemIndex(0);
  if (std::optional<int> wanted = WantedDrive(CaptureCommandLine)) {
    for (int k = 0; k < common::DriveCount; ++k) {
      // Compared by drive number: "E" on the command line is 4 and picks the entry whose letter
      // index is 4.
      if (common::DriveLetterList[k] == *wanted) {
        common::CurrentDrive = common::DriveLetterList[k];
        DriveCb->SetItemIndex(k);
        break;
      }
    }
  }
  // The lists of rate and channels get their first items before the estimate.
  RefreshDiscDisplay(*this, true, false);
  SpeedCb->SetItemIndex(0);
  ChanCb->SetItemIndex(0);
  UpdateSizeEstimate(*this);
}

void TCapForm::DriveCbChange(vcl::TObject* /*sender*/) {
  // Ignored while another handler is changing the lists, so only the user's choices switch the
  // drive.
  if (BusyCount != 0) return;
  const int index = DriveCb->ItemIndex();
  // The index is -1 when nothing is selected.
  if (index < 0 || index >= common::DriveCount) return;
  Busy busy;
  common::CurrentDrive = common::DriveLetterList[index];
  RefreshDiscDisplay(*this, true);
}

void TCapForm::TrackCbChange(vcl::TObject* /*sender*/) {
  if (TrackCb->Items().Count() == 0 || BusyCount != 0) return;
  Busy busy;
  // Choosing a track resets the file name to that track's default.
  FileEdit->SetText(DefaultCaptureName(TrackCb->SelectedText()));
  UpdateSizeEstimate(*this);
}

void TCapForm::FileEditChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  Busy busy;
  // With no audio tracks, any typing empties the field. RefreshDiscDisplay writes the INSERT text
  // while Busy is held, so that text is left in place.
  if (TrackCb->Items().Count() == 0) FileEdit->SetText("");
}

void TCapForm::Timer1Timer(vcl::TObject* /*sender*/) {
  (void)common::DrvMediaChanged();
  common::DrvGetDriveInfo();
  // Refreshes only when the state differs from the one the last refresh recorded; ask_drive is
  // false because both requests were just sent.
  if (common::DriveInfo.disc_state == LastDriveState) return;
  Busy busy;
  RefreshDiscDisplay(*this, false);
}

// The rate, channels and width change only the estimate.
void TCapForm::SpeedCbChange(vcl::TObject* /*sender*/) { UpdateSizeEstimate(*this); }
void TCapForm::ChanCbChange(vcl::TObject* /*sender*/) { UpdateSizeEstimate(*this); }
void TCapForm::BitsClick(vcl::TObject* /*sender*/) { UpdateSizeEstimate(*this); }

void TCapForm::CancelButtonClick(vcl::TObject* /*sender*/) {
  // Closes the way the system menu's Close does, through the application window.
  win::SendMessage(vcl::Application->Handle(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
}

// With CaptureDir "C:\WAVES\" and track text "3", the name is "C:\WAVES\TRACK3.WAV".
std::string DefaultCaptureName(const std::string& track_text) { return CaptureDir + "TRACK" + track_text + ".WAV"; }

void RefreshDiscDisplay(TCapForm& form, bool ask_drive, bool estimate) {
  if (ask_drive) {
    (void)common::DrvMediaChanged();
    common::DrvGetDriveInfo();
  }
  // Recorded here so the timer compares later polls against this refresh.
  LastDriveState = common::DriveInfo.disc_state;
  // On a failed read TocValid is false and the track list stays empty.
  TocValid = common::DrvReadToc(CaptureToc);
  ShowDiscId(form);

  form.TrackCb->Items().Clear();
  if (TocValid) {
    // The record's entries are numbered from 1.
    for (int k = 1; k <= EntryCount(CaptureToc); ++k) {
      const common::TocEntry& entry = CaptureToc.entry(k);
      if (IsAudioTrack(entry)) form.TrackCb->Items().Add(common::IntToText(entry.track));
    }
  }
  // Read again on each refresh, so default names follow the current directory.
  CaptureDir = CurrentDirectory();
  if (form.TrackCb->Items().Count() > 0) {
    form.FileEdit->Font().SetColor(vcl::clBlack);
    form.FileEdit->SetText(DefaultCaptureName(form.TrackCb->Items()[0]));
  } else {
    form.FileEdit->Font().SetColor(vcl::clRed);
    form.FileEdit->SetText(kNoAudioDiscText);
  }
  form.TrackCb->SetItemIndex(0);
  if (estimate) UpdateSizeEstimate(form);
}

const common::TocEntry* SelectedTrackEntry(const TCapForm& form) {
  const int count = EntryCount(CaptureToc);
  if (count == 0) return nullptr;
  const std::string selected = form.TrackCb->SelectedText();
  for (int k = 1; k <= count; ++k) {
    // Matched by number text; with no match, such as an empty selection, the last entry is used.
    if (common::IntToText(CaptureToc.entry(k).track) == selected) return &CaptureToc.entry(k);
  }
  return &CaptureToc.entry(count);
}

void UpdateSizeEstimate(TCapForm& form) {
  if (form.TrackCb->Items().Count() == 0) {
    form.SizeLabel->SetCaption("");
    return;
  }
  const common::TocEntry* entry = SelectedTrackEntry(form);
  if (entry == nullptr) {
    form.SizeLabel->SetCaption("");
    return;
  }
  const int32_t start = common::MsfToLba(entry->start);
  const int32_t last = DrvTrackLastLba(entry->track);
  // The item text "44100" gives 44100; all three rates fit 16 bits.
  const auto rate = static_cast<uint16_t>(TextToIntTrim(form.SpeedCb->SelectedText()));
  // The list's position (Stereo, Mono, Left, Right) is used as the ChannelMode value, so the two
  // orders must agree.
  const auto mode = static_cast<ChannelMode>(form.ChanCb->ItemIndex());
  LastEstimate = EstimateWaveSize(start, last, rate, mode, form.Bits->Checked());
  // Rounded down to whole kilobytes: 31,752,044 bytes shows "31,007k".
  form.SizeLabel->SetCaption("Estimated file size: " + ThousandsText(LastEstimate / 1024) + "k");
}

void ShowDiscId(TCapForm& form) {
  if (ComputeDiscId(CaptureToc, DiscId)) {
    form.SerialNum->SetCaption(HexText(DiscId));
  } else {
    form.SerialNum->SetCaption("Error");
  }
}

bool ComputeDiscId(common::TocRecord& toc, uint32_t& id) {
  // Reads into the record it is given, so RefreshDiscDisplay reads the table twice, once here
  // through ShowDiscId.
  if (!common::DrvReadToc(toc)) return false;
  // The lead-out's disc time in sectors (an MSF time's "frame" is a sector, 75 a second).
  const auto lead_out_sectors = static_cast<uint32_t>(common::MsfToFrames(toc.lead_out));
  // 12 entries and 180,000 lead-out sectors give a base of 0xC2BF20. The shift below keeps only
  // the base's low 24 bits, so just the entry count's low 4 bits reach the identifier; that base
  // gives 0xC2BF20 followed by the sum byte.
  const uint32_t base = (static_cast<uint32_t>(toc.entry_count) << 20) | lead_out_sectors;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&toc);
  // Sums every byte of the whole record, entries past entry_count included, and keeps the sum
  // modulo 256.
  const uint8_t sum = static_cast<uint8_t>(std::accumulate(bytes, bytes + sizeof toc, 0u));
  id = (base << 8) | sum;
  return true;
}

}  // namespace vandcap
