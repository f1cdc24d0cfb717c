// The Capture command with the ASPI manager loaded: a whole capture into a WAV file, Cancel in
// the progress window, clicks and a close request during a capture, and a failing write.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "aspi.h"
#include "cdrom/aspi.h"
#include "dos/devices.h"
#include "program_fixture.h"
#include "win/user.h"
#include "win/user_control.h"

namespace vandcap {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A 40-sector track makes the Capture command issue three ASPI reads, which the log-size checks
// rely on.
constexpr uint32_t kTrackSectors = 40;  // chunks of 16, 16 and 8 sectors

class CaptureCommandTest : public testing::AspiProgramTest {
 protected:
  void SetUp() override {
    // Runs ProgramTest's set-up, then adds a drive whose SCSI ID and host adapter the program must
    // find. The drive is added before the manager is loaded and the windows open.
    ProgramTest::SetUp();
    cdrom::DriveState drive = common::testing::Drive('D');
    drive.scsi_id = 5;
    drive.host_adapter = 1;
    drive.disc = cdrom::MakeAudioDisc(2, kTrackSectors);
    cd().AddDrive(std::move(drive));
    LoadAspiAndOpenWindows();
  }

  TCapForm& form() { return *CapForm; }
  fs::path Wave() const { return root_ / "AUDIO" / "TRACK1.WAV"; }
  Bytes File() const {
    std::ifstream in(Wave(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A click on a control as the window system delivers it: press and release, queued.
  static void PostClick(vcl::TWinControl* control) {
    // Mouse messages carry y in the high word and x in the low word of lParam; this points at the
    // control's centre.
    const win::LPARAM middle = (control->Height() / 2) << 16 | (control->Width() / 2);
    // Posted rather than sent, so the press and release wait in the queue until the capture
    // processes messages.
    win::PostMessage(control->Handle(), win::WM_LBUTTONDOWN, 1, middle);
    win::PostMessage(control->Handle(), win::WM_LBUTTONUP, 0, middle);
  }
  void ExpectIdle() {
    EXPECT_EQ(BusyCount, 0);
    EXPECT_FALSE(StatusForm->Visible());
  }
};

TEST_F(CaptureCommandTest, AWholeTrackBecomesAWaveFile) {
  form().CaptureButton->UserClick();
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  ExpectIdle();
  EXPECT_EQ(AspiTarget, 5);
  EXPECT_EQ(AspiHostAdapter, 1);
  // The progress caption keeps its last value after the capture ends.
  EXPECT_EQ(StatusForm->TimeLab->Caption(), "8 blocks remaining (00:00:08)");
  ASSERT_EQ(aspi_->log().size(), 3u);

  Bytes file = File();
  // The 44-byte header is followed by the raw sectors, 40 * kSectorBytes bytes in the default
  // format.
  ASSERT_EQ(file.size(), 44 + kTrackSectors * kSectorBytes);
  WaveHeader header;
  std::memcpy(&header, file.data(), sizeof header);
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.sample_rate, 44100u);
  EXPECT_EQ(header.data_length, kTrackSectors * kSectorBytes);
  // riff_size counts everything after the RIFF tag and its own size field.
  EXPECT_EQ(header.riff_size, file.size() - 8);
  std::array<uint8_t, kSectorBytes> sector;
  for (uint32_t s = 0; s < kTrackSectors; ++s) {
    // Each sector of the data is compared with the generated audio for the same sector number.
    cdrom::GenerateAudioSector(s, sector);
    ASSERT_EQ(std::memcmp(file.data() + 44 + s * kSectorBytes, sector.data(), kSectorBytes), 0) << "sector " << s;
  }
}

TEST_F(CaptureCommandTest, ChosenFormatIsWritten) {
  // Track 2 at 11025 Hz, right channel, 8-bit: each 2352-byte sector becomes 2352 / 16 = 147
  // bytes, and the file size must equal the estimate shown.
  form().TrackCb->UserPick(1);
  form().SpeedCb->UserPick(2);
  form().ChanCb->UserPick(3);
  form().Bits->UserClick();
  form().CaptureButton->UserClick();
  const Bytes file = [&] {
    std::ifstream in(root_ / "AUDIO" / "TRACK2.WAV", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(file.size(), static_cast<size_t>(LastEstimate));
  EXPECT_EQ(file.size(), 44 + kTrackSectors * 147);
}

TEST_F(CaptureCommandTest, CancelInTheProgressWindowLeavesNoFile) {
  // The Cancel click is posted before the capture starts, so the capture receives it when it
  // processes messages, stops, and leaves no file.
  PostClick(StatusForm->CanBut);
  form().CaptureButton->UserClick();
  EXPECT_EQ(CaptureCancelled, 1);
  EXPECT_FALSE(fs::exists(Wave()));
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  ExpectIdle();
}

TEST_F(CaptureCommandTest, CaptureClickAndCloseDuringACaptureAreIgnored) {
  // A second Capture click and a close request both wait in the queue and are delivered while the
  // first capture processes messages.
  PostClick(form().CaptureButton);
  win::PostMessage(form().Handle(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  form().CaptureButton->UserClick();
  EXPECT_EQ(aspi_->log().size(), 3u);  // one capture
  EXPECT_EQ(File().size(), 44 + kTrackSectors * kSectorBytes);
  EXPECT_TRUE(win::control::QueuedMessages().empty());  // all served during the capture
  vcl::Application->ProcessMessages();
  EXPECT_FALSE(vcl::Application->Terminated());  // the close request went with the capture
  ExpectIdle();
}

TEST_F(CaptureCommandTest, AFailingWriteIsReportedAfterTheWindowIsUsableAgain) {
  dos::control::FailWrites("C:\\AUDIO\\TRACK1.WAV", dos::kErrorWriteFault, 10000);
  bool idle_while_reported = false;
  // The answer callback runs while the error dialog is shown, recording whether the capture state
  // was already reset at that moment.
  vcl::test::Dialogs().Answer(vcl::mrOk, [&] { idle_while_reported = BusyCount == 0 && !StatusForm->Visible(); });
  form().CaptureButton->UserClick();
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  EXPECT_TRUE(vcl::test::DialogLog()[0].shown.exception_report);
  // The write fails on the first chunk, so no blocks are held. DOS error 29 is the write fault set
  // up above.
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.text,
            "Capture file write failed (DOS error 29): Disk write error. The file holds 00:00:00 of the track's "
            "00:00:40 (0 of 40 blocks).");
  EXPECT_TRUE(idle_while_reported);
  // The capture file's handle is closed even though its write failed.
  EXPECT_EQ(dos::control::OpenHandleCount(), 0);
}

TEST_F(CaptureCommandTest, WithoutTheAspiManagerTheMemoryMessage) {
  // With the manager gone, the capture stops at the memory message and creates no file.
  aspi_->Uninstall();
  form().CaptureButton->UserClick();
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.text, "Not enough low DOS memory for audio capture.");
  EXPECT_FALSE(fs::exists(Wave()));
  ExpectIdle();
}

}  // namespace
}  // namespace vandcap
