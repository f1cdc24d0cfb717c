// The Capture command: the tests before a capture, each with its message, the ASPI access,
// the capture with the progress window, and the removal of the file of a cancelled capture.
#include <optional>
#include <stdexcept>
#include <string>

#include "aspi.h"
#include "capture_engine.h"
#include "capture_messages.h"
#include "capture_units.h"
#include "capunt.h"
#include "common/driver.h"
#include "common/models.h"
#include "dos/dos.h"
#include "statform.h"
#include "vcl/forms.h"
#include "win/shell.h"

namespace vandcap {

namespace {

constexpr char kNoAudioReadMessage[] = "This drive can not read audio sectors.";
constexpr char kInvalidNameMessage[] = "Invalid filename.";
constexpr char kNoDiskSpaceMessage[] = "Not enough disk space to capture track.";
constexpr char kNoAspiMemoryMessage[] = "Not enough low DOS memory for audio capture.";

void ShowError(const char* text) { vcl::MessageDlg(text, vcl::mtError, vcl::mbOK); }

enum class NameTest { kUsable, kInvalid, kIoError };

// Whether a file of this name can be written. A new name is created empty, closed and deleted
// again; a file that exists already is opened for writing and closed, so that it stays as it
// is when a later test stops the capture. `error` receives the DOS error of a refused name
// (0 for a directory or volume label), or of a failed close or delete.
NameTest TestFileName(const std::string& name, uint16_t& error) {
  uint16_t handle = 0;
  uint8_t attributes = 0;
  const bool exists = dos::GetFileAttributes(name, attributes) == dos::kErrorNone;
  if (exists) {
    error = 0;
    if ((attributes & (dos::kAttrDirectory | dos::kAttrVolumeLabel)) != 0) return NameTest::kInvalid;
    if ((error = dos::OpenFile(name, dos::kOpenWrite, handle)) != dos::kErrorNone) return NameTest::kInvalid;
  } else if ((error = dos::CreateFile(name, 0, handle)) != dos::kErrorNone) {
    return NameTest::kInvalid;
  }
  error = dos::CloseFile(handle);
  if (error == dos::kErrorNone && !exists) error = dos::DeleteFile(name);
  return error == dos::kErrorNone ? NameTest::kUsable : NameTest::kIoError;
}

// The system's text for a DOS error code.
std::string DosErrorText(uint16_t code) {
  switch (code) {
    case dos::kErrorFileNotFound: return "File not found";
    case dos::kErrorPathNotFound: return "Path not found";
    case dos::kErrorTooManyOpenFiles: return "Too many open files";
    case dos::kErrorAccessDenied: return "File access denied";
    case dos::kErrorInvalidHandle: return "Invalid file handle";
    case dos::kErrorInvalidDrive: return "Invalid drive number";
    case dos::kErrorWriteProtected: return "Disk is write-protected";
    case dos::kErrorWriteFault: return "Disk write error";
    case 39: return "Disk full";
    default: return "Error " + std::to_string(code);
  }
}

// A refused file name: the message, and for whoever looks into the system's log later the name
// as typed and why DOS refused it.
void RefuseFileName(const std::string& name, const std::string& why) {
  win::OutputDebugString(("VANDCAP: Invalid filename \"" + name + "\": " + why).c_str());
  ShowError(kInvalidNameMessage);
}

// The progress window shows for the life of a capture, and the window's handlers stay idle.
class CaptureScope {
 public:
  CaptureScope() { ++BusyCount; }
  ~CaptureScope() {
    ProgressText = nullptr;
    StatusForm->Hide();
    --BusyCount;
  }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  void ShowProgress() {
    StatusForm->Show();
    ProgressText = [](const std::string& text) { StatusForm->TimeLab->SetCaption(text); };
  }
};

}  // namespace

void TCapForm::CaptureButtonClick(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  if (TrackCb->Items().Count() == 0) return;

  common::DrvGetDriveInfo();
  if (common::ModelClass == common::kNoAudioReadClass) {
    ShowError(kNoAudioReadMessage);
    return;
  }

  uint16_t io_error = 0;
  switch (TestFileName(FileEdit->Text(), io_error)) {
    case NameTest::kUsable: break;
    case NameTest::kInvalid:
      RefuseFileName(FileEdit->Text(), io_error == 0
                                           ? "it names a directory or a volume label"
                                           : DosErrorText(io_error) + " (DOS error " + std::to_string(io_error) + ")");
      return;
    case NameTest::kIoError:
      vcl::Application->ShowException(
          std::runtime_error("I/O error " + std::to_string(io_error) + ": " + DosErrorText(io_error) + "."));
      return;
  }

  std::string full;
  if (const uint16_t error = dos::ExpandPath(FileEdit->Text(), full); error != dos::kErrorNone) {
    RefuseFileName(FileEdit->Text(), "its full path cannot be formed: " + DosErrorText(error));
    return;
  }
  if (full.size() < 2 || full[1] != ':') {
    RefuseFileName(FileEdit->Text(), "its full path \"" + full + "\" names no drive");
    return;
  }
  FileEdit->SetText(full);

  const auto disk = static_cast<uint8_t>(full[0] - 'A' + 1);
  if (dos::DiskFree(disk) < LastEstimate) {
    ShowError(kNoDiskSpaceMessage);
    return;
  }

  if (!AspiOpen()) {
    ShowError(kNoAspiMemoryMessage);
    return;
  }

  std::optional<CaptureFileError> file_error;
  std::string early_end;
  {
    CaptureScope scope;
    const common::TocEntry* entry = SelectedTrackEntry(*this);
    common::DrvGetDriveInfo();
    AspiTarget = common::DriveInfo.scsi_id;
    AspiHostAdapter = common::DriveInfo.host_adapter;
    CaptureCancelled = 0;

    CaptureRequest request;
    request.file_name = full;
    if (entry != nullptr) {
      request.first_sector = common::MsfToLba(entry->start);
      request.last_sector = DrvTrackLastLba(entry->track);
    } else {
      request.last_sector = -1;  // nothing to capture
    }
    request.sample_rate = static_cast<uint16_t>(TextToIntTrim(SpeedCb->SelectedText()));
    request.mode = static_cast<ChannelMode>(ChanCb->ItemIndex());
    request.sixteen_bit = Bits->Checked();

    scope.ShowProgress();
    AspiAudioSource source;
    try {
      early_end = EarlyEndMessage(CaptureTrack(request, source));
    } catch (const CaptureFileError& e) {
      file_error = e;
    }
    if (CaptureCancelled != 0) (void)dos::DeleteFile(full);
  }
  // Reported once the capture window is usable again.
  if (file_error) {
    std::string text = std::string(file_error->what()) + ": " + DosErrorText(file_error->dos_error()) + ".";
    if (file_error->operation() != CaptureFileError::Operation::kCreate) {
      text += file_error->file_kept
                  ? " The file holds " + HeldText(file_error->frames_held, file_error->track_frames) + "."
                  : " The file was removed.";
    }
    vcl::Application->ShowException(std::runtime_error(text));
  }
  if (!early_end.empty()) ShowError(early_end.c_str());
}

}  // namespace vandcap
