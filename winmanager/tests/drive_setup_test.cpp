// The Drive Setup page: its lists from the drive's model class and reported codes, and the
// speed, spin-down, lock and eject requests with what the page shows afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandwin_fixture.h"

namespace vandwin {
namespace {

class DriveSetupTest : public testing::VandwinTest {
 protected:
  static cdrom::DriveState Drive(char letter, std::string model, uint8_t speed, uint8_t spindown, bool locked = false) {
    cdrom::DriveState d = common::testing::Drive(letter, std::move(model));
    d.speed_code = speed;
    d.spindown_code = spindown;
    d.door_locked = locked;
    return d;
  }
  void ShowPage() {
    Form1->TabSet1->UserSelectTab(kDriveSetupPage);
    cd().ClearLog();
  }
  // The vendor requests of one sub-function, with their code byte (block byte 2).
  std::vector<uint8_t> VendorCodes(uint8_t sub_function) const {
    std::vector<uint8_t> codes;
    for (const auto& r : cdrom_->log())
      if (r.command() == cdrom::kCommandIoctlOutput && r.control_code() == 4 && r.sub_function() == sub_function)
        codes.push_back(r.block.at(2));
    return codes;
  }
  int Requests(uint8_t command, uint8_t control_code) const {
    int n = 0;
    for (const auto& r : cdrom_->log()) n += r.command() == command && r.control_code() == control_code;
    return n;
  }
  void RefuseVendor(uint8_t sub_function) {
    cd().SetFault({.command = cdrom::kCommandIoctlOutput,
                   .control_code = 4,
                   .sub_function = sub_function,
                   .kind = cdrom::FaultKind::kRefuseChange});
  }
  static std::vector<std::string> Items(const vcl::TComboBox& list) { return list.Items().Lines(); }
};

TEST_F(DriveSetupTest, PageShowsTheDrivesListsAndCurrentValues) {
  struct Case {
    const char* name;
    cdrom::DriveState drive;
    std::vector<std::string> speeds;
    std::string speed_shown, time_shown;
    bool time_enabled, locked;
  };
  // clang-format off
  const Case cases[] = {
      {"class 6", Drive('D', "VN-TOBIN", 0x20, 0x0B), {"4X (600kps) *", "2X (300kps)", "1X (150kps)"},
       "2X (300kps)", "2 minutes *", false, false},
      {"class 4, locked", Drive('D', "CDR-5010", 0x04, 0x0F, true), {"2.2X (335kps) "}, "2.2X (335kps) ",
       "32 minutes", true, true},
      {"class 7, codes of no row", Drive('D', "VN-UMBA", 0x03, 0x05),
       {"12X (1800kps)", "8X (1200kps)", "4X (600kps)", "2X (300kps)", "1X (150kps)"}, "12X (1800kps)",
       "infinite", true, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    CreateMainWindow({c.drive});
    ShowPage();
    EXPECT_EQ(Items(*Form1->SpeedCombo), c.speeds);
    EXPECT_EQ(Form1->SpeedCombo->SelectedText(), c.speed_shown);
    EXPECT_EQ(Items(*Form1->TimeCombo).size(), 7u);
    EXPECT_EQ(Form1->TimeCombo->SelectedText(), c.time_shown);
    EXPECT_EQ(Form1->TimeCombo->Enabled(), c.time_enabled);
    EXPECT_EQ(Form1->LockCb->Checked(), c.locked);
  }
}

TEST_F(DriveSetupTest, FillingThePageSendsNoRequestOfItsOwnHandlers) {
  CreateMainWindow({Drive('D', "VN-UMBA", 0x01, 0x0A, true)});
  Form1->TabSet1->UserSelectTab(kDriveSetupPage);
  EXPECT_TRUE(VendorCodes(cdrom::kVendorSetSpeed).empty());
  EXPECT_TRUE(VendorCodes(cdrom::kVendorSetSpindown).empty());
  EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, 1), 0);
}

TEST_F(DriveSetupTest, PickedSpeedThenWhatTheDriveReports) {
  CreateMainWindow({Drive('D', "VN-UMBA", 0x03, 0x00)});
  ShowPage();
  Form1->SpeedCombo->UserPick(3);  // 2X: the drive takes it
  EXPECT_EQ(VendorCodes(cdrom::kVendorSetSpeed), std::vector<uint8_t>{0x01});
  EXPECT_EQ(cd().drive('D').speed_code, 0x01);
  EXPECT_EQ(Form1->SpeedCombo->ItemIndex(), 3);

  RefuseVendor(cdrom::kVendorSetSpeed);
  cd().drive('D').speed_code = 0x03;  // a code of no row, below the first row's 05h
  Form1->SpeedCombo->UserPick(2);
  EXPECT_EQ(Form1->SpeedCombo->SelectedText(), "4X (600kps)");
  cd().drive('D').speed_code = 0x06;  // above the first row's code
  Form1->SpeedCombo->UserPick(2);
  EXPECT_EQ(Form1->SpeedCombo->ItemIndex(), 0);
  cd().drive('D').speed_code = 0x04;  // refused: the drive's unchanged speed shows
  Form1->SpeedCombo->UserPick(4);
  EXPECT_EQ(Form1->SpeedCombo->SelectedText(), "8X (1200kps)");
  EXPECT_EQ(BusyCount, 0);
}

TEST_F(DriveSetupTest, SpeedCodeComesFromTheListsClassAfterAPollOfAnotherDrive) {
  CreateMainWindow({Drive('D', "VN-TOBIN", 0x00, 0x00), Drive('E', "VN-UMBA", 0x05, 0x00)});
  ShowPage();
  // The drive poll reads the other drive and puts the current drive back.
  common::CurrentDrive = 4;
  common::DrvGetDriveInfo();
  common::CurrentDrive = 3;
  ASSERT_EQ(common::ModelClass, 7);
  Form1->SpeedCombo->UserPick(1);
  EXPECT_EQ(VendorCodes(cdrom::kVendorSetSpeed), std::vector<uint8_t>{0x20});
  EXPECT_EQ(Form1->SpeedCombo->SelectedText(), "2X (300kps)");
}

TEST_F(DriveSetupTest, SpindownPicks) {
  CreateMainWindow({Drive('D', "VN-UMBA", 0x05, 0x00)});
  ShowPage();
  Form1->TimeCombo->UserPick(2);
  EXPECT_EQ(VendorCodes(cdrom::kVendorSetSpindown), std::vector<uint8_t>{0x0B});
  EXPECT_EQ(Form1->TimeCombo->SelectedText(), "2 minutes *");
  RefuseVendor(cdrom::kVendorSetSpindown);
  Form1->TimeCombo->UserPick(5);  // refused: the drive reports 0Bh again
  EXPECT_EQ(Form1->TimeCombo->SelectedText(), "2 minutes *");
  cd().drive('D').spindown_code = 0x05;  // a code of no row: the picked row stays
  Form1->TimeCombo->UserPick(6);
  EXPECT_EQ(Form1->TimeCombo->SelectedText(), "32 minutes");
}

TEST_F(DriveSetupTest, LockTurnsOverTheDrivesStateWhateverTheBoxShows) {
  CreateMainWindow({Drive('D', "VN-UMBA", 0x05, 0x00)});
  ShowPage();
  cd().drive('D').door_locked = true;  // locked behind the page's back; the box shows unlocked
  Form1->LockCb->UserClick();
  EXPECT_FALSE(cd().drive('D').door_locked);
  EXPECT_FALSE(Form1->LockCb->Checked());
  Form1->LockCb->UserClick();
  EXPECT_TRUE(cd().drive('D').door_locked);
  EXPECT_TRUE(Form1->LockCb->Checked());
  cd().SetFault({.command = cdrom::kCommandIoctlOutput, .control_code = 1, .kind = cdrom::FaultKind::kRefuseChange});
  Form1->LockCb->UserClick();  // refused: the box shows the unchanged door
  EXPECT_TRUE(Form1->LockCb->Checked());
  EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, 1), 3);
}

TEST_F(DriveSetupTest, EjectSendsTwoRequestsEvenWhenTheFirstFails) {
  CreateMainWindow({Drive('D', "VN-UMBA", 0x05, 0x00, true)});
  ShowPage();
  Form1->EjectBtn->UserClick();  // locked: both fail
  EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, 0), 2);
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  cd().drive('D').door_locked = false;
  Form1->EjectBtn->UserClick();
  EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, 0), 4);
  EXPECT_TRUE(cd().drive('D').door_open);
}

}  // namespace
}  // namespace vandwin
