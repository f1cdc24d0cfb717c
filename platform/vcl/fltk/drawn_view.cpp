// The drawn view on FLTK.
//
// Each form is an Fl_Double_Window sized to its client area; windowed controls that hold others
// are groups; every other control is a widget of its kind. FLTK places children in window
// coordinates, so every widget is placed from the model's client origins. What the user does in
// a widget is posted to the message loop as the model's user action (PostAction), never run from
// inside FLTK's callbacks.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "gdi.h"
#include "vcl/drawn.h"
#include "vcl/view.h"
#include "win/user_control.h"

namespace vcl {

namespace {

Fl_Color FlColor(TColor c) {
  uint32_t rgb = ColorToRGB(c);
  return fl_rgb_color(static_cast<uchar>(rgb & 0xFF), static_cast<uchar>((rgb >> 8) & 0xFF),
                      static_cast<uchar>((rgb >> 16) & 0xFF));
}

// The library's fonts drawn in FLTK's: Helvetica for the proportional faces, Courier for fixed ones.
Fl_Font FlFont(const TFont& f) {
  bool fixed = f.Name().find("Courier") != std::string::npos || f.Name() == "Fixedsys";
  Fl_Font base = fixed ? FL_COURIER : FL_HELVETICA;
  if (f.Bold()) base += FL_BOLD;
  if (f.Style() & fsItalic) base += FL_ITALIC;
  return base;
}

// The forms' places and label widths were made for the narrow sans-serif of Windows 3.1, whose
// glyphs at a height of 11 pixels are about as wide as Liberation Sans at 10: a font is drawn at
// nine tenths of its height (rounded), so that every caption fits the room it was given.
Fl_Fontsize FlSize(const TFont& f) {
  int pixels = f.Height() < 0 ? -f.Height() : f.Height() * 3 / 4;
  return static_cast<Fl_Fontsize>(std::max((pixels * 9 + 5) / 10, 1));
}

// A caption as FLTK shows it: "@" would start a symbol, CR starts a new line.
std::string FlText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '@') {
      out += "@@";
    } else if (s[i] == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') out += '\n';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether the event's button is one of the three that Windows knows (left, right, middle); the
// others (a mouse's back and forward buttons) reach no control.
bool WindowsButton() { return Fl::event_button() >= FL_LEFT_MOUSE && Fl::event_button() <= FL_RIGHT_MOUSE; }

// The mouse button of the event in FLTK as the library names it.
TMouseButton EventButton() {
  switch (Fl::event_button()) {
    case FL_RIGHT_MOUSE: return mbRight;
    case FL_MIDDLE_MOUSE: return mbMiddle;
    default: return mbLeft;
  }
}

// Windows' buttons, check boxes and lists answer the left mouse button only: the others press
// nothing there.
bool OtherButtonEvent(int event) {
  return (event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE) && Fl::event_button() != FL_LEFT_MOUSE;
}

template <class Widget>
class LeftButtonOnly : public Widget {
 public:
  LeftButtonOnly() : Widget(0, 0, 1, 1) {}
  int handle(int event) override { return OtherButtonEvent(event) ? 1 : Widget::handle(event); }
};

void ApplyFont(Fl_Widget* w, const TControl& c) {
  w->labelfont(FlFont(c.Font()));
  w->labelsize(FlSize(c.Font()));
  w->labelcolor(FlColor(c.Font().Color()));
}

// ---- Widgets of their own ----------------------------------------------------------------------

class FormWindow : public Fl_Double_Window {
 public:
  FormWindow(TForm* form, int w, int h) : Fl_Double_Window(w, h), form_(form) {}
  int handle(int event) override {
    if (event == FL_HIDE && !hiding_ && shown() && !Fl::modal()) {
      // The window manager minimised the window.
      TForm* form = form_;
      PostAction([form] { form->UserMinimize(); });
    } else if (event == FL_SHOW && !hiding_ && Application->Minimized()) {
      // The window manager restored it: the program is no longer minimised, as in Windows.
      TForm* form = form_;
      PostAction([form] {
        if (Application->Minimized()) form->UserRestore();
      });
    }
    return Fl_Double_Window::handle(event);
  }
  void HideQuietly() {
    hiding_ = true;
    hide();
    hiding_ = false;
  }
  void IconizeQuietly() {
    hiding_ = true;
    iconize();
    hiding_ = false;
  }

 private:
  TForm* form_;
  bool hiding_ = false;
};

// The pixels of a custom control's canvas, and its mouse.
class CanvasWidget : public Fl_Widget {
 public:
  explicit CanvasWidget(TCustomControl* control) : Fl_Widget(0, 0, 1, 1), control_(control) {}
  void draw() override {
    detail::Surface* s = detail::SurfaceOf(control_->Canvas().Handle());
    if (s == nullptr || s->width == 0 || s->height == 0) return;
    rgb_.resize(static_cast<size_t>(s->width) * s->height * 3);
    for (size_t i = 0; i < s->pixels.size(); ++i) {
      rgb_[3 * i] = static_cast<uchar>(s->pixels[i] & 0xFF);
      rgb_[3 * i + 1] = static_cast<uchar>((s->pixels[i] >> 8) & 0xFF);
      rgb_[3 * i + 2] = static_cast<uchar>((s->pixels[i] >> 16) & 0xFF);
    }
    fl_draw_image(rgb_.data(), x(), y(), std::min(w(), s->width), std::min(h(), s->height), 3);
  }
  int handle(int event) override {
    TCustomControl* c = control_;
    int mx = Fl::event_x() - x(), my = Fl::event_y() - y();
    TMouseButton b = EventButton();
    switch (event) {
      case FL_PUSH:
        if (WindowsButton()) PostAction([c, mx, my, b] { c->UserMouseDown(mx, my, b); });
        return 1;
      case FL_DRAG:
      case FL_MOVE: PostAction([c, mx, my] { c->UserMouseMove(mx, my); }); return 1;
      case FL_RELEASE:
        if (WindowsButton()) PostAction([c, mx, my, b] { c->UserMouseUp(mx, my, b); });
        return 1;
      case FL_ENTER: return 1;
      default: return Fl_Widget::handle(event);
    }
  }

 private:
  TCustomControl* control_;
  std::vector<uchar> rgb_;
};

// A push button whose press and release reach the model when they happen, so that a handler of
// the mouse going down runs while the button is held; the model makes the click of a release
// over the button.
class ButtonWidget : public Fl_Button {
 public:
  explicit ButtonWidget(TButton* button) : Fl_Button(0, 0, 1, 1), button_(button) {
    // The keyboard (space on the focused button) clicks at once; the mouse goes through handle().
    callback(
        [](Fl_Widget*, void* p) {
          if (Fl::event() != FL_KEYBOARD && Fl::event() != FL_SHORTCUT) return;
          auto* b = static_cast<TButton*>(p);
          PostAction([b] { b->UserClick(); });
        },
        button);
  }
  int handle(int event) override {
    TButton* b = button_;
    int mx = Fl::event_x() - x(), my = Fl::event_y() - y();
    TMouseButton mb = EventButton();
    bool known = WindowsButton() && active_r();
    if (event == FL_PUSH && known) PostAction([b, mx, my, mb] { b->UserMouseDown(mx, my, mb); });
    if (event == FL_RELEASE && known) PostAction([b, mx, my, mb] { b->UserMouseUp(mx, my, mb); });
    // The other buttons reach the control's mouse handlers but neither press nor click it.
    if (OtherButtonEvent(event)) return 1;
    return Fl_Button::handle(event);
  }

 private:
  TButton* button_;
};

// A label's text as Windows draws static text: from the control's own left edge (or up to its
// right edge), not inset as FLTK's labels are. Text longer than the control's box runs on past
// it, as a label that sizes itself to its text shows it; the widget spans the box and the text,
// so that a window uncovered over the text draws it again, and paints its background only in
// the box.
class LabelWidget : public Fl_Box {
 public:
  LabelWidget() : Fl_Box(0, 0, 1, 1) {}
  void draw() override {
    if (box() != FL_NO_BOX) draw_box(box(), box_x_, box_y_, box_w_, box_h_, color());
    if (label() == nullptr) return;
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_draw(label(), box_x_, box_y_, box_w_, box_h_, static_cast<Fl_Align>(align() & ~FL_ALIGN_INSIDE), nullptr, 1);
  }
  // Places the control's box (window coordinates) with its text `text` in the font of `c`.
  void PlaceBox(const TLabel& c, const std::string& text, int x, int y, int w, int h) {
    box_x_ = x, box_y_ = y, box_w_ = w, box_h_ = h;
    int tx = 0, ty = 0, tw = 0, th = 0;
    TextExtent(c, text, tx, ty, tw, th);
    int left = std::min(x, tx), top = std::min(y, ty);
    int right = std::max(x + w, tx + tw), bottom = std::max(y + h, ty + th);
    if (left != this->x() || top != this->y() || right - left != this->w() || bottom - top != this->h())
      resize(left, top, right - left, bottom - top);
  }
  // Where the text `text` of `c` is drawn: from the box's left edge, up to its right edge or
  // about its middle, as the label is aligned.
  void TextExtent(const TLabel& c, const std::string& text, int& x, int& y, int& w, int& h) const {
    fl_font(FlFont(c.Font()), FlSize(c.Font()));
    int tw = 0, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    w = std::max(tw, box_w_), h = std::max(th, box_h_), x = box_x_, y = box_y_;
    if (c.Alignment() == taRightJustify) x = box_x_ + box_w_ - w;
    if (c.Alignment() == taCenter) x = box_x_ + (box_w_ - w) / 2;
  }

 private:
  int box_x_ = 0, box_y_ = 0, box_w_ = 1, box_h_ = 1;
};

// A drop-down list that opens below its field, or above it where the screen ends below, as
// Windows opens one, so that every item can be seen and picked.
// From the keyboard, as in Windows, the focused list picks the item before or after its own
// (arrow keys), the first or last (Home, End) or the next whose text starts with a typed letter,
// and opens with F4, Alt+Down or Space.
class DropDownList : public LeftButtonOnly<Fl_Choice> {
 public:
  int handle(int event) override {
    bool empty = menu() == nullptr || menu()->text == nullptr;
    if (event == FL_PUSH && !OtherButtonEvent(event) && !empty) {
      if (Fl::visible_focus()) Fl::focus(this);
      Open();
      return 1;
    }
    if (event == FL_KEYBOARD && !empty && Key()) return 1;
    return LeftButtonOnly<Fl_Choice>::handle(event);
  }

 private:
  void Open() {
    // Without an item to place over the field, FLTK opens the list below it, else above it.
    const Fl_Menu_Item* item = menu()->pulldown(x(), y(), w(), h(), nullptr, this);
    if (item != nullptr && !item->submenu()) {
      picked(item);
      redraw();
    }
  }
  void Pick(int index) {
    picked(menu() + index);
    redraw();
  }
  // True when the key was the list's.
  bool Key() {
    int count = size() - 1, current = value(), key = Fl::event_key();
    bool alt = (Fl::event_state() & FL_ALT) != 0;
    if ((Fl::event_state() & (FL_CTRL | FL_META)) != 0) return false;
    if (key == FL_F + 4 || (alt && key == FL_Down) || (!alt && key == ' ')) {
      Open();
      return true;
    }
    if (alt) return false;
    if (key == FL_Up || key == FL_Left) {
      if (current > 0) Pick(current - 1);
    } else if (key == FL_Down || key == FL_Right) {
      if (current < count - 1) Pick(current + 1);
    } else if (key == FL_Home) {
      if (count > 0) Pick(0);
    } else if (key == FL_End) {
      if (count > 0) Pick(count - 1);
    } else if (Fl::event_length() == 1 && std::isalnum(static_cast<unsigned char>(Fl::event_text()[0]))) {
      int letter = std::tolower(static_cast<unsigned char>(Fl::event_text()[0]));
      for (int step = 1; step <= count; ++step) {
        int i = (current + step + count) % count;
        const char* text = menu()[i].label();
        if (text != nullptr && std::tolower(static_cast<unsigned char>(text[0])) == letter) {
          Pick(i);
          break;
        }
      }
    } else {
      return false;
    }
    return true;
  }
};

// A message box's button: Enter presses the focused one, as in Windows' message boxes (FLTK's
// buttons take only Space).
class DialogButton : public Fl_Button {
 public:
  DialogButton(int x, int y, int w, int h, const char* label) : Fl_Button(x, y, w, h, label) {}
  int handle(int event) override {
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
};

// A row of tabs along the bottom of a window, the selected one raised.
class TabBar : public Fl_Widget {
 public:
  explicit TabBar(TTabSet* tabs) : Fl_Widget(0, 0, 1, 1), tabs_(tabs) {}
  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_color(FlColor(tabs_->Color()));
    fl_rectf(x(), y(), w(), h());
    fl_color(FL_BLACK);
    fl_line(x(), y(), x() + w() - 1, y());
    fl_font(FlFont(tabs_->Font()), FlSize(tabs_->Font()));
    int left = x() + 4;
    rects_.clear();
    for (int i = 0; i < static_cast<int>(tabs_->Tabs().size()); ++i) {
      std::string text = FlText(tabs_->Tabs()[i]);
      int tw = static_cast<int>(fl_width(text.c_str())) + 12;
      bool selected = i == tabs_->TabIndex();
      int top = y() + (selected ? 0 : 1), bottom = y() + h() - 2;
      fl_color(selected ? FlColor(clWindow) : FlColor(tabs_->Color()));
      fl_rectf(left, top, tw, bottom - top);
      fl_color(FL_BLACK);
      fl_line(left, top, left + 3, bottom);
      fl_line(left + 3, bottom, left + tw - 3, bottom);
      fl_line(left + tw - 3, bottom, left + tw, top);
      fl_color(FlColor(tabs_->Font().Color()));
      fl_draw(text.c_str(), left + 6, bottom - 4);
      rects_.push_back({left, tw});
      left += tw - 2;
    }
    fl_pop_clip();
  }
  int handle(int event) override {
    if (event != FL_PUSH) return Fl_Widget::handle(event);
    if (OtherButtonEvent(event)) return 1;  // a tab is picked with the left button only
    for (size_t i = 0; i < rects_.size(); ++i)
      if (Fl::event_x() >= rects_[i].first && Fl::event_x() < rects_[i].first + rects_[i].second) {
        TTabSet* t = tabs_;
        int index = static_cast<int>(i);
        PostAction([t, index] { t->UserSelectTab(index); });
        return 1;
      }
    return 1;
  }

 private:
  TTabSet* tabs_;
  std::vector<std::pair<int, int>> rects_;
};

// The cells of a string grid, fixed rows and columns grey, the selected row highlighted.
class GridWidget : public Fl_Widget {
 public:
  explicit GridWidget(TStringGrid* grid) : Fl_Widget(0, 0, 1, 1), grid_(grid) {}
  void draw() override {
    const TStringGrid& g = *grid_;
    fl_push_clip(x(), y(), w(), h());
    fl_color(FlColor(g.Color()));
    fl_rectf(x(), y(), w(), h());
    fl_font(FlFont(g.Font()), FlSize(g.Font()));
    int top = y() + 1;
    for (int r = 0; r < g.RowCount() && top < y() + h(); ++r) {
      int left = x() + 1;
      for (int c = 0; c < g.ColCount() && left < x() + w(); ++c) {
        int cw = g.ColWidths(c), rh = g.DefaultRowHeight();
        bool fixed = r < g.FixedRows() || c < g.FixedCols();
        bool selected = !fixed && r == g.Row() && ((g.Options() & goRowSelect) || c == g.Col());
        fl_color(fixed ? FlColor(clBtnFace) : selected ? FlColor(clHighlight) : FlColor(g.Color()));
        fl_rectf(left, top, cw, rh);
        if (fixed) {
          fl_color(FL_WHITE);
          fl_line(left, top + rh - 1, left, top, left + cw - 1, top);
        }
        fl_color(fixed ? FL_DARK3 : FL_GRAY);
        fl_line(left + cw, top, left + cw, top + rh);
        fl_line(left, top + rh, left + cw, top + rh);
        fl_color(selected ? FlColor(clHighlightText) : FlColor(g.Font().Color()));
        std::string text = FlText(g.Cells(c, r));
        // The text starts two pixels in and may run to the cell's right edge, as in Windows' grid.
        fl_push_clip(left, top, cw, rh);
        fl_draw(text.c_str(), left + 2, top, cw - 2, rh, FL_ALIGN_LEFT);
        fl_pop_clip();
        left += cw + 1;
      }
      top += g.DefaultRowHeight() + 1;
    }
    fl_color(FL_DARK3);
    fl_rect(x(), y(), w(), h());
    fl_pop_clip();
  }
  int handle(int event) override {
    if (event != FL_PUSH) return Fl_Widget::handle(event);
    if (OtherButtonEvent(event)) return 1;  // a cell is selected with the left button only
    const TStringGrid& g = *grid_;
    int row = -1, col = -1;
    for (int r = 0, top = y() + 1; r < g.RowCount(); top += g.DefaultRowHeight() + 1, ++r)
      if (Fl::event_y() >= top && Fl::event_y() < top + g.DefaultRowHeight() + 1) row = r;
    for (int c = 0, left = x() + 1; c < g.ColCount(); left += g.ColWidths(c) + 1, ++c)
      if (Fl::event_x() >= left && Fl::event_x() < left + g.ColWidths(c) + 1) col = c;
    TStringGrid* grid = grid_;
    if (row >= 0 && col >= 0) PostAction([grid, col, row] { grid->UserSelectCell(col, row); });
    return 1;
  }

 private:
  TStringGrid* grid_;
};

// ---- The view ----------------------------------------------------------------------------------

class FltkView : public View {
 public:
  // `window_class`: the X window class of every window of the program.
  explicit FltkView(std::string window_class) : window_class_(std::move(window_class)) {}
  ~FltkView() override = default;

  void ControlChanged(TControl& control) override {
    if (auto* form = dynamic_cast<TForm*>(&control)) {
      SyncForm(*form);
    } else if (Fl_Widget* w = Ensure(control)) {
      Sync(control, w);
      PlaceSubtree(control);
    }
    PollSometimes();
  }

  void ControlDestroyed(TControl& control) override {
    auto it = widgets_.find(&control);
    if (it == widgets_.end()) return;
    Fl_Widget* w = it->second;
    widgets_.erase(it);
    glyphs_.erase(&control);
    glyph_data_.erase(&control);
    grey_glyphs_.erase(&control);
    grey_data_.erase(&control);
    label_extents_.erase(&control);
    if (auto* window = dynamic_cast<FormWindow*>(w)) {
      window->HideQuietly();
    } else if (w->parent() != nullptr) {
      w->parent()->redraw();
      w->parent()->remove(w);
    }
    Fl::delete_widget(w);
  }

  void PixelsChanged(TControl& control) override {
    auto it = widgets_.find(&control);
    if (it == widgets_.end()) return;
    if (auto* b = dynamic_cast<TBitBtn*>(&control)) SyncGlyph(*b, it->second);
    it->second->redraw();
    PollSometimes();
  }

  void ApplicationChanged() override {
    bool minimized = Application->Minimized();
    for (auto& [control, widget] : widgets_) {
      auto* window = dynamic_cast<FormWindow*>(widget);
      if (window == nullptr || !control->Visible()) continue;
      if (minimized) {
        window->IconizeQuietly();
      } else {
        window->show();
      }
    }
  }

  void FormRaised(TForm& form) override {
    auto* window = dynamic_cast<FormWindow*>(Find(&form));
    // show() of a window that is shown raises it above the others.
    if (window != nullptr && window->shown() && form.Visible() && !Application->Minimized()) window->show();
  }

  void OpenDialog(const DialogInfo& dialog, std::function<void(int)> answer) override {
    CloseDialog();
    static constexpr std::pair<TMsgDlgBtn, std::pair<int, const char*>> kButtons[] = {
        {mbYes, {mrYes, "&Yes"}},          {mbNo, {mrNo, "&No"}},          {mbOK, {mrOk, "OK"}},
        {mbCancel, {mrCancel, "Cancel"}},  {mbAbort, {mrAbort, "&Abort"}}, {mbRetry, {mrRetry, "&Retry"}},
        {mbIgnore, {mrIgnore, "&Ignore"}}, {mbAll, {mrAll, "&All"}},       {mbHelp, {mrNone, "&Help"}}};
    static constexpr const char* kIcons[] = {"!", "X", "i", "?", nullptr};
    answer_ = std::move(answer);
    text_ = FlText(dialog.text);
    caption_ = dialog.caption;

    fl_font(FL_HELVETICA, 13);
    const char* icon = kIcons[dialog.kind];
    int icon_w = icon != nullptr ? 48 : 0;
    // Long lines wrap, as in Windows' message box, so that the box stays within the screen.
    int tw = 0, th = 0;
    fl_measure(text_.c_str(), tw, th, 0);
    const int max_text_w = std::max(Fl::w() * 5 / 8 - icon_w - 40, 100);
    if (tw > max_text_w) {
      tw = max_text_w;
      th = 0;
      fl_measure(text_.c_str(), tw, th, 0);
    }
    int buttons = 0;
    for (auto& [bit, info] : kButtons)
      if (dialog.buttons & bit) ++buttons;
    int width = std::max(tw + icon_w + 40, buttons * 85 + 20);
    int height = std::max(th, icon != nullptr ? 32 : 0) + 80;

    Fl_Group::current(nullptr);
    auto* window = new Fl_Window(width, height);
    window->copy_label(caption_.c_str());
    window->xclass(window_class_.c_str());
    window->set_modal();
    window->callback([](Fl_Widget*, void* view) { static_cast<FltkView*>(view)->Answer(DefaultCancel()); }, this);
    if (icon != nullptr) {
      auto* box = new Fl_Box(14, 16, 32, 32, icon);
      box->box(FL_OVAL_BOX);
      box->color(dialog.kind == mtError ? FL_RED : dialog.kind == mtWarning ? FL_YELLOW : FL_BLUE);
      box->labelcolor(dialog.kind == mtWarning ? FL_BLACK : FL_WHITE);
      box->labelfont(FL_HELVETICA_BOLD);
      box->labelsize(20);
    }
    auto* message = new Fl_Box(icon_w + 16, 16, tw + 8, std::max(th, 32), text_.c_str());
    message->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    message->labelsize(13);
    int left = (width - buttons * 85 + 10) / 2;
    cancel_result_ = DefaultAnswer(dialog.buttons);
    // The box opens with the keyboard on its default button: OK, else Yes, else Retry, else the first.
    TMsgDlgBtn default_bit = (dialog.buttons & mbOK) ? mbOK : (dialog.buttons & mbYes) ? mbYes : mbRetry;
    Fl_Widget* default_button = nullptr;
    for (auto& [bit, info] : kButtons) {
      if ((dialog.buttons & bit) == 0) continue;
      auto* b = new DialogButton(left, height - 44, 75, 28, info.second);
      if (default_button == nullptr || bit == default_bit) default_button = b;
      b->labelsize(13);
      b->callback(
          [](Fl_Widget*, void* result) { Current()->Answer(static_cast<int>(reinterpret_cast<intptr_t>(result))); },
          reinterpret_cast<void*>(static_cast<intptr_t>(info.first)));
      left += 85;
    }
    window->end();
    window->position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    window->show();
    if (default_button != nullptr) default_button->take_focus();
    dialog_ = window;
  }

  void CloseDialog() override {
    if (dialog_ == nullptr) return;
    dialog_->hide();
    Fl::delete_widget(dialog_);
    dialog_ = nullptr;
    answer_ = nullptr;
  }

  void Poll() override {
    last_poll_ = std::chrono::steady_clock::now();
    Fl::check();
  }

  static FltkView* Current() { return static_cast<FltkView*>(CurrentView()); }

 private:
  static int DefaultCancel() { return Current()->cancel_result_; }

  void Answer(int result) {
    if (!answer_) return;
    auto answer = std::move(answer_);
    answer_ = nullptr;
    answer(result);
  }

  // Keeps the windows alive while a handler runs long (the capture): at most every 50 ms.
  void PollSometimes() {
    auto now = std::chrono::steady_clock::now();
    if (polling_ || now - last_poll_ < std::chrono::milliseconds(50)) return;
    polling_ = true;
    Poll();
    polling_ = false;
  }

  Fl_Widget* Find(const TControl* c) const {
    auto it = widgets_.find(c);
    return it == widgets_.end() ? nullptr : it->second;
  }

  // The widget of a control whose form has a window, made with its parents' when missing.
  Fl_Widget* Ensure(TControl& c) {
    if (Fl_Widget* w = Find(&c)) return w;
    if (c.Parent() == nullptr || dynamic_cast<TForm*>(&c) != nullptr) return nullptr;
    Fl_Widget* parent = Ensure(*c.Parent());
    auto* group = dynamic_cast<Fl_Group*>(parent);
    if (group == nullptr) return nullptr;
    Fl_Widget* w = Make(c);
    group->add(w);
    widgets_[&c] = w;
    Sync(c, w);
    Place(c, w);
    return w;
  }

  static Fl_Widget* Make(TControl& c) {
    Fl_Group::current(nullptr);
    if (auto* x = dynamic_cast<TCustomControl*>(&c)) return new CanvasWidget(x);
    if (auto* x = dynamic_cast<TTabSet*>(&c)) return new TabBar(x);
    if (auto* x = dynamic_cast<TStringGrid*>(&c)) return new GridWidget(x);
    if (auto* x = dynamic_cast<TCheckBox*>(&c)) {
      auto* b = new LeftButtonOnly<Fl_Check_Button>;
      b->callback(
          [](Fl_Widget*, void* p) {
            auto* box = static_cast<TCheckBox*>(p);
            PostAction([box] { box->UserClick(); });
          },
          x);
      return b;
    }
    if (auto* x = dynamic_cast<TButton*>(&c)) return new ButtonWidget(x);
    if (auto* x = dynamic_cast<TComboBox*>(&c)) {
      auto* choice = new DropDownList;
      choice->callback(
          [](Fl_Widget* w, void* p) {
            auto* combo = static_cast<TComboBox*>(p);
            int index = static_cast<Fl_Choice*>(w)->value();
            PostAction([combo, index] { combo->UserPick(index); });
          },
          x);
      return choice;
    }
    if (auto* x = dynamic_cast<TEdit*>(&c)) {
      auto* input = new Fl_Input(0, 0, 1, 1);
      input->when(FL_WHEN_CHANGED);
      input->callback(
          [](Fl_Widget* w, void* p) {
            auto* edit = static_cast<TEdit*>(p);
            std::string text = static_cast<Fl_Input*>(w)->value();
            PostAction([edit, text] { edit->UserType(text); });
          },
          x);
      return input;
    }
    if (dynamic_cast<TWinControl*>(&c) != nullptr) {
      auto* g = new Fl_Group(0, 0, 1, 1);
      g->end();
      g->resizable(nullptr);
      return g;
    }
    return new LabelWidget;
  }

  void Sync(TControl& c, Fl_Widget* w) {
    if (c.Visible()) {
      w->show();
    } else {
      w->hide();
    }
    if (c.Enabled()) {
      w->activate();
    } else {
      w->deactivate();
    }
    ApplyFont(w, c);
    std::string text = FlText(c.Caption());
    if (auto* check = dynamic_cast<TCheckBox*>(&c)) {
      w->copy_label(text.c_str());
      static_cast<Fl_Check_Button*>(w)->value(check->Checked() ? 1 : 0);
    } else if (auto* b = dynamic_cast<TBitBtn*>(&c)) {
      w->copy_label(text.c_str());
      SyncGlyph(*b, w);
    } else if (dynamic_cast<TButton*>(&c) != nullptr) {
      w->copy_label(text.c_str());
    } else if (auto* combo = dynamic_cast<TComboBox*>(&c)) {
      auto* choice = static_cast<Fl_Choice*>(w);
      choice->clear();
      for (const std::string& item : combo->Items().Lines()) {
        std::string escaped;
        for (char ch : item) {
          if (ch == '/' || ch == '\\' || ch == '&' || ch == '_') escaped += '\\';
          escaped += ch;
        }
        choice->add(escaped.c_str());
      }
      choice->value(combo->ItemIndex());
      choice->textfont(FlFont(c.Font()));
      choice->textsize(FlSize(c.Font()));
      choice->color(FlColor(c.Color()));
    } else if (auto* input = dynamic_cast<Fl_Input*>(w)) {
      if (c.Text() != input->value()) input->value(c.Text().c_str());
      input->textfont(FlFont(c.Font()));
      input->textsize(FlSize(c.Font()));
      input->textcolor(FlColor(c.Font().Color()));
      input->color(FlColor(c.Color()));
    } else if (auto* label = dynamic_cast<TLabel*>(&c)) {
      RepaintLabelText(*label, static_cast<LabelWidget*>(w), text);
      w->copy_label(text.c_str());
      // Labels size themselves to their text in the class library, so the text is never cut to the
      // label's box: it runs on past the box, to the right or, right-aligned, to the left.
      Fl_Align align = FL_ALIGN_INSIDE | FL_ALIGN_TOP;
      align |= label->Alignment() == taRightJustify ? FL_ALIGN_RIGHT
               : label->Alignment() == taCenter     ? 0
                                                    : FL_ALIGN_LEFT;
      w->align(align);
      w->box(label->Transparent() ? FL_NO_BOX : FL_FLAT_BOX);
      w->color(FlColor(c.Color()));
    } else if (dynamic_cast<TGroupBox*>(&c) != nullptr) {
      w->copy_label(text.c_str());
      w->box(FL_ENGRAVED_FRAME);
      w->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    } else if (dynamic_cast<Fl_Group*>(w) != nullptr) {
      w->box(FL_FLAT_BOX);
      w->color(FlColor(c.Color()));
    }
    w->redraw();
  }

  // A label's text may run past its box, where a redraw of the widget alone does not reach: the
  // window is repainted under the text that was drawn and the text that will be.
  void RepaintLabelText(const TLabel& label, LabelWidget* w, const std::string& text) {
    if (w->label() != nullptr && text == w->label()) return;
    Extent now;
    w->TextExtent(label, text, now.x, now.y, now.w, now.h);
    Extent& before = label_extents_[&label];
    for (const Extent& e : {before, now})
      if (e.w > 0 && w->window() != nullptr) w->window()->damage(FL_DAMAGE_ALL, e.x, e.y, e.w, e.h);
    before = now;
  }

  void SyncGlyph(TBitBtn& b, Fl_Widget* w) {
    const TBitmap& g = b.Glyph();
    if (g.Empty()) {
      w->image(nullptr);
      w->deimage(nullptr);
      glyphs_.erase(&b);
      grey_glyphs_.erase(&b);
      return;
    }
    auto& data = glyph_data_[&b];
    data.resize(static_cast<size_t>(g.Width()) * g.Height() * 4);
    TColor transparent = g.TransparentColor();
    for (int y = 0; y < g.Height(); ++y)
      for (int x = 0; x < g.Width(); ++x) {
        TColor p = g.Pixel(x, y);
        size_t at = (static_cast<size_t>(y) * g.Width() + x) * 4;
        data[at] = static_cast<uchar>(p & 0xFF);
        data[at + 1] = static_cast<uchar>((p >> 8) & 0xFF);
        data[at + 2] = static_cast<uchar>((p >> 16) & 0xFF);
        data[at + 3] = p == transparent ? 0 : 255;
      }
    auto image = std::make_unique<Fl_RGB_Image>(data.data(), g.Width(), g.Height(), 4);
    w->image(image.get());
    // Disabled, the glyph is drawn greyed, as Windows draws a disabled bitmap button: its dark
    // pixels in the shadow colour over a white copy one pixel down and right, the rest left out.
    auto& grey = grey_data_[&b];
    grey.assign(data.size(), 0);
    auto dark = [&](int x, int y) {
      size_t at = (static_cast<size_t>(y) * g.Width() + x) * 4;
      return data[at + 3] != 0 && data[at] + data[at + 1] + data[at + 2] < 3 * 192;
    };
    const uint32_t shadow = ColorToRGB(clBtnShadow);
    for (int y = 0; y < g.Height(); ++y)
      for (int x = 0; x < g.Width(); ++x) {
        size_t at = (static_cast<size_t>(y) * g.Width() + x) * 4;
        if (dark(x, y)) {
          grey[at] = static_cast<uchar>(shadow & 0xFF);
          grey[at + 1] = static_cast<uchar>((shadow >> 8) & 0xFF);
          grey[at + 2] = static_cast<uchar>((shadow >> 16) & 0xFF);
          grey[at + 3] = 255;
        } else if (x > 0 && y > 0 && dark(x - 1, y - 1)) {
          grey[at] = grey[at + 1] = grey[at + 2] = 255;
          grey[at + 3] = 255;
        }
      }
    auto greyed = std::make_unique<Fl_RGB_Image>(grey.data(), g.Width(), g.Height(), 4);
    w->deimage(greyed.get());
    w->align(FL_ALIGN_IMAGE_NEXT_TO_TEXT | FL_ALIGN_CENTER);
    glyphs_[&b] = std::move(image);
    grey_glyphs_[&b] = std::move(greyed);
  }

  // Window coordinates of a control's top-left corner.
  static TPoint InWindow(const TControl& c) {
    TForm* form = c.ParentForm();
    TPoint o = c.ClientOrigin(), f = form != nullptr ? form->ClientOrigin() : TPoint{};
    // ClientOrigin of a control is its own top-left corner (no border of its own).
    return {o.X - f.X, o.Y - f.Y};
  }

  void Place(const TControl& c, Fl_Widget* w) {
    TPoint p = InWindow(c);
    if (auto* label = dynamic_cast<const TLabel*>(&c)) {
      static_cast<LabelWidget*>(w)->PlaceBox(*label, FlText(c.Caption()), p.X, p.Y, std::max(c.Width(), 1),
                                             std::max(c.Height(), 1));
      return;
    }
    if (w->x() != p.X || w->y() != p.Y || w->w() != std::max(c.Width(), 1) || w->h() != std::max(c.Height(), 1))
      w->resize(p.X, p.Y, std::max(c.Width(), 1), std::max(c.Height(), 1));
  }

  void PlaceSubtree(const TControl& c) {
    Fl_Widget* w = Find(&c);
    if (w != nullptr && dynamic_cast<const TForm*>(&c) == nullptr) Place(c, w);
    if (auto* wc = dynamic_cast<const TWinControl*>(&c))
      for (TControl* child : wc->Controls()) PlaceSubtree(*child);
  }

  void MakeSubtree(TControl& c) {
    if (auto* wc = dynamic_cast<TWinControl*>(&c))
      for (TControl* child : wc->Controls()) {
        Ensure(*child);
        MakeSubtree(*child);
      }
  }

  void SyncForm(TForm& form) {
    auto* window = static_cast<FormWindow*>(Find(&form));
    if (window == nullptr) {
      if (!form.Visible()) return;
      Fl_Group::current(nullptr);
      window = new FormWindow(&form, std::max(form.ClientWidth(), 1), std::max(form.ClientHeight(), 1));
      window->xclass(window_class_.c_str());
      window->end();
      window->resizable(nullptr);
      window->callback(
          [](Fl_Widget*, void* p) {
            // FLTK closes a window on Escape; a Windows form leaves Escape to a Cancel button, and
            // these forms have none, so only the window's close box closes it.
            if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
            auto* f = static_cast<TForm*>(p);
            PostAction([f] { f->UserClose(); });
          },
          &form);
      widgets_[&form] = window;
      MakeSubtree(form);
    }
    window->copy_label(form.Caption().c_str());
    window->color(FlColor(form.Color()));
    TPoint origin = form.ClientOrigin();
    if (window->x() != origin.X || window->y() != origin.Y || window->w() != form.ClientWidth() ||
        window->h() != form.ClientHeight())
      window->resize(origin.X, origin.Y, std::max(form.ClientWidth(), 1), std::max(form.ClientHeight(), 1));
    if (form.Visible() && !window->shown()) {
      window->show();
      if (Application->Minimized()) window->IconizeQuietly();
    } else if (!form.Visible() && window->shown()) {
      window->HideQuietly();
    }
    PlaceSubtree(form);
    window->redraw();
  }

  std::map<const TControl*, Fl_Widget*> widgets_;
  std::map<const TControl*, std::unique_ptr<Fl_RGB_Image>> glyphs_;
  std::map<const TControl*, std::vector<uchar>> glyph_data_;
  std::map<const TControl*, std::unique_ptr<Fl_RGB_Image>> grey_glyphs_;
  std::map<const TControl*, std::vector<uchar>> grey_data_;
  struct Extent {
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::map<const TControl*, Extent> label_extents_;
  std::string window_class_;
  Fl_Window* dialog_ = nullptr;
  std::function<void(int)> answer_;
  std::string text_, caption_;
  int cancel_result_ = mrCancel;
  std::chrono::steady_clock::time_point last_poll_{};
  bool polling_ = false;
};

}  // namespace

bool UseDrawnView(const char* window_class) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  // Open the display here: FLTK ends the program when it cannot open one. The connection is handed
  // to FLTK rather than closed and opened again, because an X server whose last client has just
  // left resets and refuses connections for a moment.
  Display* d = XOpenDisplay(display);
  if (d == nullptr) return false;
  fl_open_display(d);
  Fl::visual(FL_DOUBLE | FL_RGB);
  // Liberation Sans, a tenth smaller than the forms ask (FlSize), fits the widths that the forms
  // were laid out for; the usual sans-serif default is wider and would run captions into the
  // controls beside them.
  Fl::set_font(FL_HELVETICA, " Liberation Sans");
  Fl::set_font(FL_HELVETICA_BOLD, "BLiberation Sans");
  Fl::set_font(FL_HELVETICA_ITALIC, "ILiberation Sans");
  Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PLiberation Sans");
  // The desktop that Windows reports is the screen the windows appear on.
  win::control::SetDesktopSize(Fl::w(), Fl::h());
  SetView(std::make_unique<FltkView>(window_class));
  // The loop sleeps until an X event, one of FLTK's own timeouts, the program's next timer or a
  // message from another program: nothing wakes it at rest otherwise.
  win::control::SetEventWaiter([](int64_t max_wait_ms, int wake_fd) {
    if (wake_fd >= 0) Fl::add_fd(wake_fd, FL_READ, [](FL_SOCKET, void*) {});
    Fl::wait(static_cast<double>(max_wait_ms) / 1000.0);
    if (wake_fd >= 0) Fl::remove_fd(wake_fd, FL_READ);
  });
  // Forms that already exist get their windows now.
  for (TComponent* c : Application->Components())
    if (auto* form = dynamic_cast<TForm*>(c)) CurrentView()->ControlChanged(*form);
  return true;
}

}  // namespace vcl
