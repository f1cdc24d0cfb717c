// Message dialogs: scripted answers, the log of what they showed, and the modal loop that keeps
// timers running.
#include "fixture.h"

namespace vcl {
namespace {

using namespace testing;

using DialogsTest = VclTest;

// Scripted answers are used in order, one per dialog, and each shown dialog is logged together
// with its answer and whether it was scripted.
TEST_F(DialogsTest, ScriptedAnswersAndTheRecordOfEachDialog) {
  Application->SetTitle("Vandrel Manager");
  test::Dialogs().Answer(mrYes);
  EXPECT_EQ(MessageDlg("Update and restart Windows now?", mtConfirmation, mbYes | mbNo), mrYes);
  // The script is used up, so the dialog gets the default answer for Yes and No.
  EXPECT_EQ(MessageDlg("Enable anyway?", mtWarning, mbYes | mbNo), mrNo) << "unscripted: the safe answer";
  EXPECT_EQ(MessageDlg("Version 1.64\rrequired.", mtCustom, mbOK), mrOk);

  const auto& log = test::DialogLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].shown.caption, "Confirm");
  EXPECT_EQ(log[0].shown.kind, mtConfirmation);
  EXPECT_EQ(log[0].shown.buttons, mbYes | mbNo);
  EXPECT_TRUE(log[0].scripted);
  EXPECT_EQ(log[1].shown.caption, "Warning");
  EXPECT_FALSE(log[1].scripted);
  EXPECT_EQ(log[1].answer, mrNo);
  // A custom dialog's caption is the application title, while the other kinds carry captions of
  // their own.
  EXPECT_EQ(log[2].shown.caption, "Vandrel Manager") << "a custom dialog carries the application's title";
  EXPECT_EQ(log[2].shown.text, "Version 1.64\rrequired.");
  EXPECT_EQ(test::Dialogs().Pending(), 0u);

  // With nothing scripted, a set that includes Cancel answers Cancel, and one with Abort answers
  // Abort.
  EXPECT_EQ(DefaultAnswer(mbYesNoCancel), mrCancel);
  EXPECT_EQ(DefaultAnswer(mbOK), mrOk);
  EXPECT_EQ(DefaultAnswer(mbAbortRetryIgnore), mrAbort);
}

// The callback given with the answer runs while the dialog is open, before the answer returns.
TEST_F(DialogsTest, AnOpenDialogKeepsTimersRunningAndDisablesTheForms) {
  EventForm* f;
  Application->CreateForm(f);
  f->Show();
  auto* timer = new TTimer(f);
  timer->SetInterval(250);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };

  bool form_enabled_while_open = true;
  test::Dialogs().Answer(mrOk, [&] {
    form_enabled_while_open = win::IsWindowEnabled(f->Handle()) != 0;
    f->check->UserClick();  // the modal dialog keeps the user off the form
    // 1000 ms at a 250 ms interval gives the 4 ticks checked after the dialog closes.
    test::Elapse(1000);
    // The dialog is a window of its own while it is open.
    EXPECT_NE(win::FindWindow(nullptr, "Error"), 0);
  });
  EXPECT_EQ(MessageDlg("Not enough low DOS memory for to access CD-ROM driver.", mtError, mbOK), mrOk);
  EXPECT_EQ(ticks, 4);
  EXPECT_FALSE(form_enabled_while_open);
  // The check box was checked while the form was built, and the click on the disabled form did not
  // change it.
  EXPECT_TRUE(f->check->Checked()) << "unchanged";
  EXPECT_TRUE(win::IsWindowEnabled(f->Handle()));
  EXPECT_EQ(win::FindWindow(nullptr, "Error"), 0);
}

// The outer dialog's callback moves the clock by 150 ms; the 100 ms timer fires once, stops
// itself, and opens an inner dialog, which takes the next scripted answer.
TEST_F(DialogsTest, ADialogOpenedFromATimerTickNestsInTheScript) {
  EventForm* f;
  Application->CreateForm(f);
  auto* timer = new TTimer(f);
  timer->SetInterval(100);
  std::vector<int> inner;
  timer->OnTimer = [&](TObject*) {
    timer->SetEnabled(false);
    inner.push_back(MessageDlg("inner", mtInformation, mbOK));
  };
  test::Dialogs().Answer(mrNo, [] { test::Elapse(150); });
  test::Dialogs().Answer(mrOk);
  EXPECT_EQ(MessageDlg("outer", mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(inner, std::vector<int>{mrOk});
  ASSERT_EQ(test::DialogLog().size(), 2u);
  // The outer dialog is logged first and the nested one second.
  EXPECT_EQ(test::DialogLog()[1].shown.caption, "Information");
}

}  // namespace
}  // namespace vcl
