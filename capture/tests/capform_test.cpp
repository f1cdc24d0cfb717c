// The capture window: its controls, the track list and default file name for the disc in the
// drive, the size estimate, the disc watch, the disc identifier, and the Capture command's
// tests before a capture.
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "capture_units.h"
#include "dos/host_backend.h"
#include "program_fixture.h"
#include "test_support/assertions.h"
#include "win/user.h"
#include "win/user_control.h"

namespace vandcap {
namespace {

namespace fs = std::filesystem;

// A disc whose tracks carry the control bytes given instead of their own.
class ControlDisc : public cdrom::Disc {
 public:
  // Wraps another disc and overrides only the control byte of the tracks named in the map. Every
  // other answer, including sector reads, is passed through to the wrapped disc unchanged.
  ControlDisc(std::shared_ptr<const cdrom::Disc> inner, std::map<uint8_t, uint8_t> controls)
      : inner_(std::move(inner)), controls_(std::move(controls)) {}
  uint8_t LowestTrack() const override { return inner_->LowestTrack(); }
  uint8_t HighestTrack() const override { return inner_->HighestTrack(); }
  // Both track lookups pass their results through Apply, so a single track and the full list agree
  // on each track's control byte.
  std::optional<cdrom::Track> FindTrack(uint8_t number) const override {
    std::optional<cdrom::Track> track = inner_->FindTrack(number);
    if (track) Apply(*track);
    return track;
  }
  std::vector<cdrom::Track> Tracks() const override {
    std::vector<cdrom::Track> tracks = inner_->Tracks();
    for (auto& t : tracks) Apply(t);
    return tracks;
  }
  uint32_t LeadOut() const override { return inner_->LeadOut(); }
  bool ReadCooked(uint32_t sector, std::span<uint8_t, cdrom::kCookedSectorSize> out) const override {
    return inner_->ReadCooked(sector, out);
  }
  bool ReadRaw(uint32_t sector, std::span<uint8_t, cdrom::kRawSectorSize> out) const override {
    return inner_->ReadRaw(sector, out);
  }

 private:
  // A track whose number is not a key of the map keeps the control byte the wrapped disc gave it.
  void Apply(cdrom::Track& track) const {
    if (auto it = controls_.find(track.number); it != controls_.end()) track.control = it->second;
  }
  std::shared_ptr<const cdrom::Disc> inner_;
  std::map<uint8_t, uint8_t> controls_;
};

// Drive C with a fixed amount of free space.
class SmallDisk : public dos::HostFolderBackend {
 public:
  // Only the free-space report is fixed. Files are still read and written in the host folder, so a
  // capture can fail its space test while existing files stay readable.
  SmallDisk(std::filesystem::path folder, int64_t free) : HostFolderBackend(std::move(folder)), free_(free) {}
  int64_t FreeBytes() override { return free_; }

 private:
  int64_t free_;
};

// Returns the combo box's item texts in list order, so whole lists can be compared at once.
std::vector<std::string> Items(const vcl::TComboBox* list) { return list->Items().Lines(); }

class CapFormTest : public testing::ProgramTest {
 protected:
  TCapForm& form() { return *CapForm; }
  std::string SizeText() { return form().SizeLabel->Caption(); }
  const std::vector<vcl::test::DialogRecord>& Dialogs() { return vcl::test::DialogLog(); }
  // Gives an empty string when no dialog has been shown, so tests can compare the text without
  // checking the log first.
  std::string LastDialogText() { return Dialogs().empty() ? "" : Dialogs().back().shown.text; }
  // Reads the file under the fixture's root as raw bytes. A file that cannot be opened gives an
  // empty string.
  std::string FileText(const char* relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CapFormTest, ControlsOfTheWindow) {
  AddDrive('D', cdrom::MakeAudioDisc(3));
  OpenWindows();
  EXPECT_EQ(form().Caption(), "Vandrel Audio Capture");
  EXPECT_EQ(form().ClientWidth(), 364);
  EXPECT_EQ(form().ClientHeight(), 213);
  EXPECT_EQ(form().BorderStyle(), vcl::bsSingle);
  EXPECT_EQ(form().BorderIcons(), vcl::biSystemMenu | vcl::biMinimize);
  EXPECT_EQ(form().Font().Name(), "Arial");
  EXPECT_EQ(form().Font().Height(), -11);

  struct Place {
    vcl::TControl* control;
    int left, top, width, height;
    const char* caption;
  };
  // Expected bounds of each control. The caption is null for controls whose caption is not
  // checked, such as the combo boxes and the edit field.
  const Place places[] = {
      {form().Label1, 12, 9, 69, 14, "CD-ROM Drive"},
      {form().DriveCb, 89, 6, 89, 22, nullptr},
      {form().Label2, 204, 9, 27, 14, "Track"},
      {form().TrackCb, 241, 6, 89, 22, nullptr},
      {form().Label3, 22, 45, 60, 14, "Sample Rate"},
      {form().SpeedCb, 89, 41, 89, 22, nullptr},
      {form().Label4, 193, 45, 39, 14, "Channel"},
      {form().ChanCb, 240, 41, 89, 22, nullptr},
      {form().SerialNum, 9, 75, 19, 22, nullptr},
      {form().Bits, 153, 77, 64, 17, "16-bit"},
      {form().FileLabel, 9, 114, 83, 14, "Capture Filename"},
      {form().FileEdit, 103, 110, 250, 21, nullptr},
      {form().SizeLabel, 10, 146, 3, 14, nullptr},
      {form().CaptureButton, 64, 173, 89, 33, "Capture"},
      {form().CancelButton, 211, 172, 89, 33, "Cancel"},
  };
  for (const Place& p : places) {
    // The trace names each row by its expected caption, or by the control's current caption where
    // none is expected, so a failing row can be told apart.
    SCOPED_TRACE(p.caption != nullptr ? p.caption : p.control->Caption());
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    EXPECT_EQ(p.control->Width(), p.width);
    EXPECT_EQ(p.control->Height(), p.height);
    if (p.caption != nullptr) {
      EXPECT_EQ(p.control->Caption(), p.caption);
    }
  }
  EXPECT_EQ(form().Label2->Alignment(), vcl::taRightJustify);
  EXPECT_EQ(form().Label4->Alignment(), vcl::taRightJustify);
  EXPECT_EQ(Items(form().SpeedCb), (std::vector<std::string>{"44100", "22050", "11025"}));
  EXPECT_EQ(Items(form().ChanCb), (std::vector<std::string>{"Stereo", "Mono", "Left", "Right"}));
  EXPECT_EQ(form().SpeedCb->ItemIndex(), 0);
  EXPECT_EQ(form().ChanCb->ItemIndex(), 0);
  EXPECT_TRUE(form().Bits->Checked());
  // The identifier label exists with its colour set but stays hidden. Its caption is checked in
  // the disc identifier test.
  EXPECT_FALSE(form().SerialNum->Visible());
  EXPECT_EQ(form().SerialNum->Color(), vcl::clYellow);
  EXPECT_TRUE(form().CaptureButton->Font().Style() & vcl::fsBold);
  EXPECT_EQ(form().Timer1->Interval(), 1000u);
  EXPECT_TRUE(form().Timer1->Enabled());

  // The progress window is created along with the capture window and must start hidden until a
  // capture runs.
  TStatusForm& status = *StatusForm;
  EXPECT_EQ(status.Caption(), "Audio Capture in Progress");
  EXPECT_EQ(status.ClientWidth(), 317);
  EXPECT_EQ(status.ClientHeight(), 102);
  EXPECT_EQ(status.BorderStyle(), vcl::bsDialog);
  EXPECT_EQ(status.BorderIcons(), 0);
  EXPECT_EQ(status.Position(), vcl::poScreenCenter);
  EXPECT_EQ(status.TimeLab->Caption(), "");
  EXPECT_EQ(status.CanBut->Caption(), "Cancel");
  EXPECT_EQ(status.CanBut->BoundsRect().Left, 118);
  EXPECT_FALSE(status.Visible());
}

TEST_F(CapFormTest, DataTrackIsLeftOutAndTheNameIsTheFirstAudioTrack) {
  AddDrive('D', cdrom::MakeMixedDisc("MIXED", 9));
  OpenWindows();
  // Track 1 of the mixed disc is data and is not listed. The first item and the default name
  // therefore refer to track 2, and the listed numbers stay as they are on the disc.
  EXPECT_EQ(Items(form().TrackCb), (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(form().TrackCb->ItemIndex(), 0);
  EXPECT_EQ(form().FileEdit->Text(), "C:\\AUDIO\\TRACK2.WAV");
  EXPECT_EQ(form().FileEdit->Font().Color(), vcl::clBlack);
  EXPECT_EQ(CaptureDir, "C:\\AUDIO\\");
  EXPECT_TRUE(TocValid);
}

TEST_F(CapFormTest, FourChannelAudioIsListedAndDataControlBitsAreNot) {
  AddDrive('D', std::make_shared<ControlDisc>(cdrom::MakeAudioDisc(4, 300),
                                              std::map<uint8_t, uint8_t>{{1, 0x80}, {2, 0x40}, {3, 0xC0}, {4, 0x10}}));
  OpenWindows();
  EXPECT_EQ(Items(form().TrackCb), (std::vector<std::string>{"1", "4"}));
}

TEST_F(CapFormTest, AtTheRootTheNameHasOneBackslash) {
  // The default name follows the current directory of C:. At the root, the directory and file name
  // are joined with a single backslash.
  ASSERT_HEX_EQ(dos::ChangeDirectory("C:\\"), dos::kErrorNone);
  AddDrive('D', cdrom::MakeAudioDisc(2));
  OpenWindows();
  EXPECT_EQ(form().FileEdit->Text(), "C:\\TRACK1.WAV");
}

TEST_F(CapFormTest, WithoutAudioTheFieldAsksForADiscAndStaysEmptyWhenTyped) {
  struct Case {
    const char* name;
    std::shared_ptr<const cdrom::Disc> disc;
  };
  const Case cases[] = {{"no disc", nullptr}, {"data disc", cdrom::MakeDataDisc("DATA")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves both cases, so the dialogs, the access layer, the extensions and the
    // drive list are cleared before each case adds its own drive.
    vcl::test::Reset();
    common::testing::ResetAccessLayer();
    cd().UninstallExtensions();
    cd().state().drives.clear();
    AddDrive('D', c.disc);
    OpenWindows();
    EXPECT_TRUE(form().TrackCb->Items().Lines().empty());
    EXPECT_EQ(form().FileEdit->Text(), "INSERT CD AUDIO DISC");
    EXPECT_EQ(form().FileEdit->Font().Color(), 0x0000FF);
    EXPECT_EQ(SizeText(), "");
    if (c.disc == nullptr) {
      // With no disc the identifier cannot be worked out, and its label shows an error text
      // instead.
      EXPECT_EQ(form().SerialNum->Caption(), "Error");
    }
    // Without audio tracks, text typed into the field is not kept.
    form().FileEdit->UserType("C:\\MINE.WAV");
    EXPECT_EQ(form().FileEdit->Text(), "");
    // A click with no track to capture shows no dialog at all.
    form().CaptureButton->UserClick();  // nothing to capture: no message
    EXPECT_TRUE(Dialogs().empty());
  }
}

TEST_F(CapFormTest, PickingATrackReplacesATypedName) {
  AddDrive('D', cdrom::MakeAudioDisc(3));
  OpenWindows();
  // A typed name stays in the field until a track is picked.
  form().FileEdit->UserType("C:\\MINE.WAV");
  EXPECT_EQ(form().FileEdit->Text(), "C:\\MINE.WAV");
  // Index 2 is the third listed track, so the name becomes TRACK3 in the current directory.
  form().TrackCb->UserPick(2);
  EXPECT_EQ(form().FileEdit->Text(), "C:\\AUDIO\\TRACK3.WAV");
}

TEST_F(CapFormTest, SizeEstimateFollowsRateChannelsAndWidth) {
  AddDrive('D', cdrom::MakeAudioDisc(2, 13500));
  OpenWindows();
  struct Case {
    int rate, channels;
    bool sixteen;
    int32_t bytes;
    const char* label;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, true, 31752044, "Estimated file size: 31,007k"},
      {1, 0, true, 15876044, "Estimated file size: 15,503k"},
      {2, 0, true, 7938044, "Estimated file size: 7,751k"},
      {0, 1, true, 15876044, "Estimated file size: 15,503k"},
      {0, 2, true, 15876044, "Estimated file size: 15,503k"},
      {0, 3, false, 7938044, "Estimated file size: 7,751k"},
      {2, 1, false, 1984544, "Estimated file size: 1,938k"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each 13500-sector track holds 13500 * 2352 = 31,752,000 bytes, or 31,752,044 with the
    // 44-byte header at 44100 Hz stereo 16-bit. Halving the rate, using one channel or using 8
    // bits each halves the data. The label shows bytes divided by 1024 and truncated: 31,752,044 /
    // 1024 = 31,007.8, shown as 31,007k.
    SCOPED_TRACE(c.bytes);
    form().SpeedCb->UserPick(c.rate);
    form().ChanCb->UserPick(c.channels);
    // Bits is clicked only when its state differs from the case, since each click flips it.
    if (form().Bits->Checked() != c.sixteen) form().Bits->UserClick();
    EXPECT_EQ(LastEstimate, c.bytes);
    EXPECT_EQ(SizeText(), c.label);
  }
  // The last track ends before the lead-out; the first track's estimate came from the first sector.
  form().SpeedCb->UserPick(0);
  // The last case left 8-bit selected, so this click turns 16-bit back on before track 2 is
  // picked.
  form().ChanCb->UserPick(0);
  form().Bits->UserClick();
  form().TrackCb->UserPick(1);
  EXPECT_EQ(LastEstimate, 31752044);
}

TEST_F(CapFormTest, APickOfTheDriveRefreshesAtOnceTheTimerOnlyOnADiscChange) {
  AddDrive('D', cdrom::MakeAudioDisc(2));
  AddDrive('E', cdrom::MakeAudioDisc(5));
  OpenWindows();
  ASSERT_HEX_EQ(dos::ChangeDirectory("C:\\"), dos::kErrorNone);
  // The timer rebuilds only when what the drive reports changes, so the name keeps the old
  // directory even though C: is now at its root.
  vcl::test::Elapse(3000);  // the drive reports the same state: nothing rebuilt
  EXPECT_EQ(form().FileEdit->Text(), "C:\\AUDIO\\TRACK1.WAV");

  // A drive pick always rebuilds, which picks up the new current directory.
  form().DriveCb->UserPick(0);  // the same drive, the same state: rebuilt all the same
  EXPECT_EQ(form().FileEdit->Text(), "C:\\TRACK1.WAV");

  form().DriveCb->UserPick(1);
  // E: counts as 4, with A: counted as 0.
  EXPECT_EQ(common::CurrentDrive, 4);
  EXPECT_EQ(form().TrackCb->Items().Count(), 5);

  // The rate is changed before the disc is removed, to show that settings outlast the rebuilds.
  form().SpeedCb->UserPick(2);
  cd().RemoveDisc('E');
  vcl::test::Elapse(1000);
  EXPECT_EQ(form().TrackCb->Items().Count(), 0);
  EXPECT_EQ(form().FileEdit->Text(), "INSERT CD AUDIO DISC");
  cd().InsertDisc('E', cdrom::MakeAudioDisc(7));
  // Each elapse of one timer interval lets the timer see a change: first the removal, then the new
  // disc.
  vcl::test::Elapse(1000);
  EXPECT_EQ(form().TrackCb->Items().Count(), 7);
  EXPECT_EQ(form().FileEdit->Text(), "C:\\TRACK1.WAV");
  EXPECT_EQ(form().FileEdit->Font().Color(), vcl::clBlack);
  EXPECT_EQ(form().SpeedCb->ItemIndex(), 2);  // settings stay
  EXPECT_EQ(SizeText(), "Estimated file size: 1,292k");
}

TEST_F(CapFormTest, DiscIdentifierFromEntryCountLeadOutAndByteSum) {
  // Ten tracks whose lead-out lies at 45:30:12.
  cdrom::DiscBuilder builder;
  for (int k = 0; k < 9; ++k) builder.AddAudioTrack(20000);
  // Nine tracks take 180,000 sectors, so the tenth takes 45 * 4500 + 30 * 75 + 12 - 150 - 180,000
  // = 24,612. That puts the lead-out at sector 204,612, which with the 150-sector offset is
  // 204,762 = 0x31FDA frames.
  builder.AddAudioTrack(45 * 4500 + 30 * 75 + 12 - 150 - 9 * 20000);
  AddDrive('D', builder.Build());
  OpenWindows();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&CaptureToc);
  // The low eight bits of the identifier are the sum of every byte of the table, truncated to one
  // byte.
  const auto sum = static_cast<uint8_t>(std::accumulate(bytes, bytes + sizeof CaptureToc, 0u));
  // Ten tracks give 0xA in the top four bits, and 0x31FDA fills the next twenty bits, above the
  // byte sum.
  EXPECT_EQ(DiscId, 0xA31FDA00u | sum);
  EXPECT_EQ(form().SerialNum->Caption(), HexText(DiscId));
  EXPECT_FALSE(form().SerialNum->Visible());

  const uint32_t first = DiscId;
  // Picking the same drive again rebuilds from the same disc, so the identifier must come out
  // unchanged.
  form().DriveCb->UserPick(0);
  EXPECT_EQ(DiscId, first);

  // Seventeen entries: only the low four bits of the count remain, at the top.
  cd().InsertDisc('D', cdrom::MakeAudioDisc(17, 100));
  vcl::test::Elapse(1000);
  EXPECT_EQ(DiscId >> 28, 1u);
  // Seventeen 100-sector tracks put the lead-out at sector 1,700, which is stored with the 150
  // offset.
  EXPECT_EQ((DiscId >> 8) & 0xFFFFF, 17u * 100 + 150);
}

TEST_F(CapFormTest, CancelClosesTheProgram) {
  AddDrive('D', cdrom::MakeAudioDisc(2));
  OpenWindows();
  form().CancelButton->UserClick();
  // Cancel only requests the close. Processing the queued messages is what ends the application.
  vcl::Application->ProcessMessages();
  EXPECT_TRUE(vcl::Application->Terminated());
}

// ---- The Capture command's tests --------------------------------------------------------------

TEST_F(CapFormTest, ADriveOutsideTheModelTableCannotReadAudio) {
  // A model missing from the drive table is refused before the file name is checked. The
  // nonexistent folder therefore goes unreported, and the field keeps its text.
  AddDrive('D', cdrom::MakeAudioDisc(2), "CDR-5010");
  OpenWindows();
  form().FileEdit->UserType("C:\\NO\\SUCH\\DIR\\X.WAV");
  form().CaptureButton->UserClick();
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].shown.kind, vcl::mtError);
  EXPECT_EQ(Dialogs()[0].shown.text, "This drive can not read audio sectors.");
  EXPECT_EQ(form().FileEdit->Text(), "C:\\NO\\SUCH\\DIR\\X.WAV");
}

TEST_F(CapFormTest, TheFileNameIsTestedAndExpanded) {
  AddDrive('D', cdrom::MakeAudioDisc(2, 300));
  OpenWindows();
  struct Case {
    const char* typed;
    const char* message;
    const char* field_after;
  };
  // A missing folder, an unknown drive, an empty name and a directory are each rejected as
  // invalid, and the field is left as typed.
  const Case cases[] = {
      {"C:\\NO\\SUCH\\X.WAV", "Invalid filename.", "C:\\NO\\SUCH\\X.WAV"},
      {"Q:\\X.WAV", "Invalid filename.", "Q:\\X.WAV"},
      {"", "Invalid filename.", ""},
      {"C:\\AUDIO", "Invalid filename.", "C:\\AUDIO"},
      // A usable name is expanded; without an ASPI manager the capture stops at the next test.
      {"..\\longfilename.wave", "Not enough low DOS memory for audio capture.", "C:\\LONGFILE.WAV"},
      {"mine.wav", "Not enough low DOS memory for audio capture.", "C:\\AUDIO\\MINE.WAV"},
  };
  // The log is cleared for each case, so exactly one dialog is expected per click.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    vcl::test::ClearDialogLog();
    form().FileEdit->UserType(c.typed);
    form().CaptureButton->UserClick();
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].shown.kind, vcl::mtError);
    EXPECT_EQ(Dialogs()[0].shown.text, c.message);
    EXPECT_EQ(form().FileEdit->Text(), c.field_after);
    // After every refusal, no capture is running and the progress window is hidden.
    EXPECT_EQ(BusyCount, 0);
    EXPECT_FALSE(StatusForm->Visible());
  }
  // The expanded names passed the name test, but no file was created for them.
  EXPECT_FALSE(fs::exists(root_ / "LONGFILE.WAV"));
  EXPECT_FALSE(fs::exists(root_ / "AUDIO" / "MINE.WAV"));
}

TEST_F(CapFormTest, TooLittleSpaceStopsTheCaptureAndKeepsAnExistingFile) {
  // Drive C is remapped to report 100,000 free bytes over the same folder.
  dos::control::MapDrive('C', std::make_shared<SmallDisk>(root_.path(), 100000));
  ASSERT_HEX_EQ(dos::ChangeDirectory("C:\\AUDIO"), dos::kErrorNone);
  // A file already at the default name shows whether a refused capture leaves it untouched.
  std::ofstream(root_ / "AUDIO" / "TRACK1.WAV") << "keep me";
  // 300 * 2352 = 705,600 bytes of audio plus the 44-byte header.
  AddDrive('D', cdrom::MakeAudioDisc(2, 300));  // 300 sectors: 705,644 bytes
  OpenWindows();
  form().CaptureButton->UserClick();
  EXPECT_EQ(LastDialogText(), "Not enough disk space to capture track.");
  EXPECT_EQ(FileText("AUDIO/TRACK1.WAV"), "keep me");

  // At 11025 Hz, mono, 8 bits the track fits.
  form().SpeedCb->UserPick(2);
  // At 11025 Hz mono 8-bit the data is 705,600 / 16 = 44,100 bytes, or 44,144 with the header.
  // That is under 100,000, so the space test passes and the memory test stops the capture.
  form().ChanCb->UserPick(1);
  form().Bits->UserClick();
  form().CaptureButton->UserClick();
  EXPECT_EQ(LastDialogText(), "Not enough low DOS memory for audio capture.");
  EXPECT_EQ(FileText("AUDIO/TRACK1.WAV"), "keep me");
}

TEST_F(CapFormTest, AReadOnlyFileIsAnInvalidName) {
  std::ofstream(root_ / "AUDIO" / "TRACK1.WAV") << "keep me";
  AddDrive('D', cdrom::MakeAudioDisc(2, 300));
  OpenWindows();
  // The attribute is set after the window opens, so the default name already points at this file.
  ASSERT_HEX_EQ(dos::SetFileAttributes("C:\\AUDIO\\TRACK1.WAV", dos::kAttrReadOnly), dos::kErrorNone);
  form().CaptureButton->UserClick();
  EXPECT_EQ(LastDialogText(), "Invalid filename.");
  EXPECT_EQ(FileText("AUDIO/TRACK1.WAV"), "keep me");
}

}  // namespace
}  // namespace vandcap
