// Controls: positions, captions, fonts and colours, parents and windows, the mouse and the
// user's actions, and the controls that the programs place on their forms.
//
// Every windowed control is a USER window (a child window of its parent; forms are top-level
// windows). The user's actions (UserClick, UserPick, UserType, UserMouseDown, ...) do what a
// click, a pick or typing does, with the events that the user's action raises, and report an
// exception that escapes a handler through the application's standard error report, as the
// message loop does. They reach a control only while it and its parents up to the form are
// enabled and visible (the form itself need not be on the screen).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vcl/classes.h"
#include "vcl/graphics.h"
#include "win/user.h"

namespace vcl {

class TWinControl;
class TForm;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : uint8_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};
using TShiftState = uint8_t;

using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  // The form that holds the control (the control itself for a form); nullptr when none.
  TForm* ParentForm() const;

  // Place and size: in the parent's client area (forms: on the screen, the whole window).
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Rect(left_, top_, left_ + width_, top_ + height_); }
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  // Screen position of the client area's top-left corner.
  virtual TPoint ClientOrigin() const;
  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  // The caption, or the text of an edit box.
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  const std::string& Text() const { return caption_; }
  void SetText(std::string text) { SetCaption(std::move(text)); }

  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  // While set, the control takes its parent's font; a change of Font clears it.
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool on);
  // The colour; with ParentColor set, the parent's.
  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return parent_color_; }
  void SetParentColor(bool on);

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, as are its parents, and its form is on the screen.
  virtual bool Showing() const;
  // Enabled and visible up to its form: the user can reach it.
  bool AcceptsUserInput() const;

  virtual void Invalidate() {}

  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  // ---- The user's actions ----
  // A click: press and release of the left button in the middle of the control.
  virtual void UserClick();
  // Mouse in client coordinates. After a press inside the control, moves and the release go to
  // it (mouse capture) wherever they happen.
  void UserMouseDown(int x, int y, TMouseButton button = mbLeft, TShiftState shift = 0);
  void UserMouseMove(int x, int y, TShiftState shift = 0);
  void UserMouseUp(int x, int y, TMouseButton button = mbLeft, TShiftState shift = 0);

  // Raises OnClick.
  virtual void Click();

 protected:
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // A left press and release both inside the control: Click() unless the control does otherwise.
  virtual void Clicked() { Click(); }

  // Hooks for the classes below.
  virtual void BoundsChanged() {}
  virtual void TextChanged() {}
  virtual void FontChanged() {}
  virtual void VisibleChanged() {}
  // Tells the view that the control changed.
  void Changed();
  // Called when the parent's font or colour changed.
  void ParentFontChanged();

 private:
  friend class TWinControl;
  friend class TForm;
  friend class TApplication;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  std::string caption_;
  TFont font_;
  bool parent_font_ = true;
  bool inheriting_font_ = false;
  TColor color_ = clWindow;
  bool parent_color_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  bool pressed_inside_ = false;
};

// A control without a window of its own (labels).
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

// A control with a USER window; the parent of other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return controls_; }
  int ControlCount() const { return static_cast<int>(controls_.size()); }

  // The window, created when first needed (with the parents' windows).
  win::HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }

  void SetParent(TWinControl* parent) override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;
  bool Showing() const override;

 protected:
  // Creates the window; forms override for top-level windows.
  virtual void CreateHandle();
  void DestroyHandle();
  // The window's procedure. Exceptions that escape it go to the application's error report.
  virtual win::LRESULT WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  win::WNDPROC MakeWindowProc();
  virtual const char* WindowClassName() const { return "TWinControl"; }
  virtual win::DWORD ExtraStyle() const { return 0; }
  // WM_PAINT.
  virtual void PaintWindow() {}
  // The control and its children may have come onto or gone off the screen.
  virtual void ShowingChanged();
  void Realign();
  void CreateChildHandles();
  void SetHandle(win::HWND hwnd) { handle_ = hwnd; }

 private:
  friend class TControl;
  friend class TApplication;
  std::vector<TControl*> controls_;
  win::HWND handle_ = 0;
  bool realigning_ = false;
};

// A windowed control with a canvas that it paints itself: Invalidate asks for a paint (WM_PAINT
// from the message loop while the control is on the screen), which erases the background with
// Color and calls Paint.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;

  TCanvas& Canvas() { return canvas_; }
  void Invalidate() override;
  // Paints now when the control is on the screen and a paint is due.
  void Update();
  void Repaint() {
    Invalidate();
    Update();
  }

 protected:
  virtual void Paint() {}
  void PaintWindow() override;
  void BoundsChanged() override;
  void ShowingChanged() override;
  const char* WindowClassName() const override { return "TCustomControl"; }

 private:
  struct SurfaceBox;
  SurfaceBox* surface_;
  TCanvas canvas_;
  bool paint_due_ = false;
};

// ---- Standard controls -------------------------------------------------------------------------

class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool on);

 private:
  TAlignment alignment_ = taLeftJustify;
  bool transparent_ = false;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  bool Default() const { return default_; }
  void SetDefault(bool on);
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int r) { modal_result_ = r; }

 protected:
  const char* WindowClassName() const override { return "BUTTON"; }

 private:
  bool default_ = false;
  int modal_result_ = 0;
};

enum TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// A button with a picture (glyph) beside or instead of its caption.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);
  TBitmap& Glyph() { return glyph_; }
  const TBitmap& Glyph() const { return glyph_; }
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout l);
  int Spacing() const { return spacing_; }
  void SetSpacing(int s);
  int Margin() const { return margin_; }  // -1: glyph and caption centred
  void SetMargin(int m);

 private:
  TBitmap glyph_;
  TButtonLayout layout_ = blGlyphLeft;
  int spacing_ = 4;
  int margin_ = -1;
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  bool Checked() const { return checked_; }
  // Raises OnClick when the state changes (not while loading).
  void SetChecked(bool on);
  TAlignment Alignment() const { return alignment_; }  // taRightJustify: box left of the caption
  void SetAlignment(TAlignment a);

 protected:
  // A user's click turns the box over.
  void Clicked() override { SetChecked(!checked_); }
  const char* WindowClassName() const override { return "BUTTON"; }

 private:
  bool checked_ = false;
  TAlignment alignment_ = taRightJustify;
};

// An edit box: setting Text raises OnChange when the text changes (not while loading), as typing does.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  TNotifyEvent OnChange;
  // The user replaces the text.
  void UserType(std::string text);

 protected:
  void TextChanged() override;
  const char* WindowClassName() const override { return "EDIT"; }
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// A combo box. Setting ItemIndex raises nothing; the user's pick raises OnChange.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle s);
  TStringList& Items() { return items_; }
  const TStringList& Items() const { return items_; }
  int ItemIndex() const { return item_index_; }
  void SetItemIndex(int index);  // -1 or out of range: no item
  int ItemHeight() const { return item_height_; }
  void SetItemHeight(int h);
  // The selected item's text (drop-down list), else the edit part's text.
  std::string SelectedText() const;
  TNotifyEvent OnChange;
  // The user picks item `index` from the list.
  void UserPick(int index);

 protected:
  const char* WindowClassName() const override { return "COMBOBOX"; }

 private:
  TComboBoxStyle style_ = csDropDown;
  TStringList items_;
  int item_index_ = -1;
  int item_height_ = 16;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);

 protected:
  const char* WindowClassName() const override { return "BUTTON"; }
};

// ---- Notebook and tab set ----------------------------------------------------------------------

class TNotebook;

// One page of a notebook; controls of the page take it as their parent.
class TPage : public TWinControl {
 public:
  TPage(TNotebook* notebook);
};

// Pages on top of each other, one shown at a time. A change of the shown page raises
// OnPageChanged; while loading, PageIndex is only stored.
class TNotebook : public TWinControl {
 public:
  explicit TNotebook(TComponent* owner);
  // Replaces the pages by pages of these names (the controls on old pages go with them).
  void SetPages(const std::vector<std::string>& names);
  std::vector<std::string> Pages() const;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TPage* Page(int index) const;
  TPage* Page(const std::string& name) const;
  int PageIndex() const { return page_index_; }
  void SetPageIndex(int index);
  TNotifyEvent OnPageChanged;

 protected:
  void Loaded() override;

 private:
  void ShowPage();
  std::vector<TPage*> pages_;
  int page_index_ = -1;
};

// A row of tabs. Setting Tabs selects the first tab; a change of TabIndex raises OnClick.
class TTabSet : public TWinControl {
 public:
  explicit TTabSet(TComponent* owner);
  const std::vector<std::string>& Tabs() const { return tabs_; }
  void SetTabs(const std::vector<std::string>& tabs);
  int TabIndex() const { return tab_index_; }
  void SetTabIndex(int index);
  // The user clicks tab `index`.
  void UserSelectTab(int index);

 private:
  std::vector<std::string> tabs_;
  int tab_index_ = -1;
};

// ---- String grid -------------------------------------------------------------------------------

enum TGridOption : uint16_t {
  goFixedVertLine = 1 << 0,
  goFixedHorzLine = 1 << 1,
  goVertLine = 1 << 2,
  goHorzLine = 1 << 3,
  goRangeSelect = 1 << 4,
  goDrawFocusSelected = 1 << 5,
  goRowSizing = 1 << 6,
  goColSizing = 1 << 7,
  goRowMoving = 1 << 8,
  goColMoving = 1 << 9,
  goEditing = 1 << 10,
  goTabs = 1 << 11,
  goRowSelect = 1 << 12,
  goAlwaysShowEditor = 1 << 13,
  goThumbTracking = 1 << 14,
};
using TGridOptions = uint16_t;
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

class TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TComponent* owner);
  int ColCount() const { return col_count_; }
  void SetColCount(int n);
  int RowCount() const { return row_count_; }
  void SetRowCount(int n);
  int FixedCols() const { return fixed_cols_; }
  void SetFixedCols(int n);
  int FixedRows() const { return fixed_rows_; }
  void SetFixedRows(int n);
  int DefaultColWidth() const { return default_col_width_; }
  void SetDefaultColWidth(int w);
  int DefaultRowHeight() const { return default_row_height_; }
  void SetDefaultRowHeight(int h);
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions o);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle s);

  // Cells outside the grid read as empty; writing one is ignored.
  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, std::string text);

  // The selected cell (row: the selected row with goRowSelect).
  int Row() const { return row_; }
  void SetRow(int row);
  int Col() const { return col_; }
  void SetCol(int col);
  // The user clicks a cell: a cell outside the fixed ones becomes the selected one; OnClick.
  void UserSelectCell(int col, int row);

 private:
  int col_count_ = 5, row_count_ = 5, fixed_cols_ = 1, fixed_rows_ = 1;
  int default_col_width_ = 64, default_row_height_ = 24;
  std::map<int, int> col_widths_;
  TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
  TScrollStyle scroll_bars_ = ssBoth;
  std::map<std::pair<int, int>, std::string> cells_;
  int row_ = 1, col_ = 1;
};

// ---- Timer -------------------------------------------------------------------------------------

// A timer on the window system's timers (SetTimer, WM_TIMER to a hidden window of its own):
// while Enabled and Interval > 0, OnTimer is raised every Interval milliseconds from the message
// loop, also from the loop of a modal dialog. Raises EOutOfResources when no timer is left.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  TNotifyEvent OnTimer;
  win::HWND WindowHandle() const { return window_; }

 protected:
  void Loaded() override { UpdateTimer(); }

 private:
  void UpdateTimer();
  unsigned interval_ = 1000;
  bool enabled_ = true;
  win::HWND window_ = 0;
  bool running_ = false;
};

}  // namespace vcl
