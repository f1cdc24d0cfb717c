// A fresh class library on the test clock for each test.
#pragma once

#include <gtest/gtest.h>

#include "realmode/clock.h"
#include "vcl/testing.h"
#include "vcl/vcl.h"

namespace vcl::testing {

class VclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::UseTestClock(0);
    vcl::test::Reset();
  }
  void TearDown() override { vcl::test::Reset(); }
};

// A form with one control of each kind, counting the events they raise.
struct EventForm : vcl::TForm {
  explicit EventForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetCaption("Events");
    SetBorderStyle(vcl::bsSingle);
    SetClientWidth(300);
    SetClientHeight(200);
    check = new vcl::TCheckBox(this);
    check->SetParent(this);
    check->OnClick = [this](vcl::TObject*) { ++clicks; };
    combo = new vcl::TComboBox(this);
    combo->SetParent(this);
    combo->SetStyle(vcl::csDropDownList);
    combo->Items().Assign({"one", "two", "three"});
    combo->OnChange = [this](vcl::TObject*) { ++changes; };
    edit = new vcl::TEdit(this);
    edit->SetParent(this);
    edit->OnChange = [this](vcl::TObject*) { ++edits; };
    notebook = new vcl::TNotebook(this);
    notebook->SetParent(this);
    notebook->SetPages({"A", "B", "C"});
    notebook->OnPageChanged = [this](vcl::TObject*) { pages.push_back(notebook->PageIndex()); };
    button = new vcl::TButton(this);
    button->SetParent(notebook->Page(1));
    button->OnClick = [this](vcl::TObject*) { ++button_clicks; };
    // Set while the form is built: no events.
    check->SetChecked(true);
    edit->SetText("design");
  }
  vcl::TCheckBox* check;
  vcl::TComboBox* combo;
  vcl::TEdit* edit;
  vcl::TNotebook* notebook;
  vcl::TButton* button;
  int clicks = 0, changes = 0, edits = 0, button_clicks = 0;
  std::vector<int> pages;
};

}  // namespace vcl::testing
