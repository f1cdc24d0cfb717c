// The Drive Setup page: speed, spin-down time, the eject lock and the eject button of the current
// drive. The drive keeps the settings; after every change the page shows what the drive reports.
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/models.h"
#include "vandtest.h"

namespace vandwin {

namespace {

// The class whose speed rows SpeedCombo holds: the current drive's when the page was filled.
uint8_t SpeedListClass = 1;

int SpeedRowCount(uint8_t model_class) { return common::SpeedCount[static_cast<size_t>(model_class - 1)]; }

}  // namespace

void ResetDriveSetupGlobals() { SpeedListClass = 1; }

void TForm1::FillDriveSetupPage() {
  common::DrvGetDriveInfo();
  LockCb->SetChecked(common::DriveInfo.door_locked == 1);

  SpeedListClass = common::ModelClass;
  SpeedCombo->Items().Clear();
  for (int row = 1; row <= SpeedRowCount(SpeedListClass); ++row)
    SpeedCombo->Items().Add(common::SpeedRowOf(SpeedListClass, row).text);
  SpeedCombo->SetItemIndex(0);
  SelectReportedSpeed();

  TimeCombo->Items().Clear();
  for (const common::SpeedRow& row : common::SpindownTable) TimeCombo->Items().Add(row.text);
  TimeCombo->SetItemIndex(0);
  SelectReportedSpindown();
  TimeCombo->SetEnabled(common::ModelClass != common::kNoSpindownClass);
}

void TForm1::SelectReportedSpeed() {
  for (int row = 1; row <= SpeedRowCount(SpeedListClass); ++row)
    if (common::SpeedRowOf(SpeedListClass, row).code == common::DriveInfo.speed_code) SpeedCombo->SetItemIndex(row - 1);
}

void TForm1::SelectReportedSpindown() {
  for (size_t row = 0; row < common::SpindownTable.size(); ++row)
    if (common::SpindownTable[row].code == common::DriveInfo.spindown_code)
      TimeCombo->SetItemIndex(static_cast<int>(row));
}

void TForm1::SpeedComboChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  int picked = SpeedCombo->ItemIndex();
  if (picked < 0 || picked >= SpeedRowCount(SpeedListClass)) return;
  // The code comes from the rows the list was filled with, whichever drive the poll read last.
  common::DrvSetSpeed(common::SpeedRowOf(SpeedListClass, picked + 1).code);
  common::DrvGetDriveInfo();
  BusyScope busy;
  if (common::SpeedRowOf(SpeedListClass, 1).code < common::DriveInfo.speed_code) SpeedCombo->SetItemIndex(0);
  SelectReportedSpeed();
}

void TForm1::TimeComboChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  int picked = TimeCombo->ItemIndex();
  if (picked < 0 || picked >= static_cast<int>(common::SpindownTable.size())) return;
  common::DrvSetSpindown(common::SpindownTable[static_cast<size_t>(picked)].code);
  common::DrvGetDriveInfo();
  BusyScope busy;
  SelectReportedSpindown();
}

void TForm1::LockCbClick(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  // The click turns over the drive's reported state, whatever the box shows.
  common::DrvGetDriveInfo();
  common::DrvLockDoor(common::DriveInfo.door_locked == 0);
  common::DrvGetDriveInfo();
  BusyScope busy;
  LockCb->SetChecked(common::DriveInfo.door_locked == 1);
}

void TForm1::EjectBtnClick(vcl::TObject* /*sender*/) {
  common::DrvEject();
  common::DrvEject();
}

}  // namespace vandwin
