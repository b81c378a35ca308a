// The plain controls of the Win32 form over native ones: labels, buttons
// (a speed button drawn here), check box, edits, the multi-line text, group
// boxes, pictures and lists.
#include "nativeform.h"
#include "window/application.h"

namespace qv::win32 {

namespace {

class ButtonCtl final : public Over<ui::Button> {
 public:
  using Over::Over;
  std::string Caption() const override { return TextOf(hwnd_); }
  void SetCaption(std::string_view caption) override { SetTextOf(hwnd_, caption); }
  // As the system clicks it: BM_CLICK, then BN_CLICKED to the form.
  void Click() override {
    // Being disabled stops the user's mouse, but not a message sent straight to the window, so the
    // state is tested here.
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
  void Command(WORD code) override {
    // Clicks of the user and of Click() both end here, so OnClick runs once for either.
    if (code == BN_CLICKED) {
      Dispatch(OnClick);
    }
  }
};

// A button with a picture beside its text, drawn here (BS_OWNERDRAW).
class SpeedButtonCtl final : public Over<ui::Button> {
 public:
  SpeedButtonCtl(Win32Form& form, const ControlDesign& design) : Over(form, design) { Load(); }
  ~SpeedButtonCtl() override { Drop(); }
  // The old icon goes first, because Load overwrites the handle without freeing it.
  void Rescaled() override {
    Drop();
    Load();
  }
  std::string Caption() const override { return TextOf(hwnd_); }
  void SetCaption(std::string_view caption) override {
    // The text appears on the button through Draw alone, so a new one needs a repaint.
    SetTextOf(hwnd_, caption);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
  }
  // As the system clicks it: BM_CLICK, then BN_CLICKED to the form.
  void Click() override {
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
  void Command(WORD code) override {
    if (code == BN_CLICKED) {
      Dispatch(OnClick);
    }
  }
  // Centres picture, gap and text as one block. With a 16 pixel picture, a gap of 4 and a text 40
  // wide, the block is 60; in a button 100 wide it starts at 20 and the text at 40.
  void Draw(const DRAWITEMSTRUCT& item) override {
    RECT rc = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    const bool off = (item.itemState & ODS_DISABLED) != 0;
    ::DrawFrameControl(item.hDC, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    // Picture and text move one pixel right and down while the button is pressed.
    const int shift = pushed ? 1 : 0;
    const std::wstring text = WindowText(hwnd_);
    // DT_CALCRECT measures without drawing. It must treat the text as the drawing call below does:
    // in both, a '&' marks the underlined letter and takes no width.
    RECT extent{0, 0, 0, 0};
    ::DrawTextW(item.hDC, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    const int gap = Px(4);
    const int width = (icon_ != nullptr ? glyph_ + gap : 0) + (extent.right - extent.left);
    int x = rc.left + (rc.right - rc.left - width) / 2 + shift;
    if (icon_ != nullptr) {
      ::DrawIconEx(item.hDC, x, rc.top + (rc.bottom - rc.top - glyph_) / 2 + shift, icon_, glyph_,
                   glyph_, 0, nullptr, DI_NORMAL);
      x += glyph_ + gap;
    }
    // Starts where the text does, as x already centres it; top and bottom both move by the shift,
    // so the vertical centring follows the press.
    RECT band{x, rc.top + shift, rc.right, rc.bottom + shift};
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(off ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    ::DrawTextW(item.hDC, text.c_str(), -1, &band, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }

 private:
  void Load() {
    // A size of zero or less in the design means 16, before scaling.
    glyph_ = Px(design_.pictureSize > 0 ? design_.pictureSize : 16);
    // Without a picture, or when loading fails, icon_ is null and Draw centres the text alone.
    if (*design_.picture != '\0') {
      // Loaded without LR_SHARED, so the icon belongs to this object and Drop has to destroy it.
      icon_ = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                              Wide(design_.picture).c_str(), IMAGE_ICON, glyph_,
                                              glyph_, LR_DEFAULTCOLOR));
    }
  }
  void Drop() {
    if (icon_ != nullptr) {
      ::DestroyIcon(icon_);
      // Load leaves the handle alone when the design names no picture, so a freed one must not
      // remain here.
      icon_ = nullptr;
    }
  }

  int glyph_ = 16;
  HICON icon_ = nullptr;
};

class CheckBoxCtl final : public Over<ui::CheckBox> {
 public:
  using Over::Over;
  bool Checked() const override { return Send(hwnd_, BM_GETCHECK) == BST_CHECKED; }
  // BM_SETCHECK sends no BN_CLICKED, so setting the box from code is not taken for a click.
  void SetChecked(bool on) override { Send(hwnd_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED); }
  // As the system clicks it: BM_CLICK toggles the box.
  void Click() override {
    if (Enabled()) {
      Send(hwnd_, BM_CLICK);
    }
  }
};

class EditCtl final : public Over<ui::Edit> {
 public:
  using Over::Over;
  std::string Text() const override { return TextOf(hwnd_); }
  void SetText(std::string_view text) override { SetTextOf(hwnd_, text); }
};

// Bytes shown one character each (Latin-1), lines split at "\n".
class MemoCtl final : public Over<ui::Memo> {
 public:
  using Over::Over;
  std::string Text() const override {
    const std::wstring wide = WindowText(hwnd_);
    std::string bytes;
    bytes.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
      // Drops the '\r' of a pair and lets the next round add the '\n': "a\r\nb" is read as "a\nb".
      // A '\r' on its own is kept.
      if (wide[i] == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') {
        continue;
      }
      // A character above 0xFF has no single byte and becomes '?', so the result keeps one byte
      // per character.
      bytes += wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
    }
    return bytes;
  }
  void SetText(std::string_view bytes) override {
    std::wstring wide;
    wide.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The edit control breaks lines at "\r\n", so a bare '\n' gets a '\r' before it: "a\nb" goes
      // in as "a\r\nb". A pair already complete is not doubled.
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
        wide += L'\r';
      }
      // By way of unsigned char, or a signed char would spread its sign: 0xE9 would become 0xFFE9
      // instead of U+00E9.
      wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    }
    ::SetWindowTextW(hwnd_, wide.c_str());
  }
};

class LabelCtl final : public Over<ui::Label> {
 public:
  using Over::Over;
  std::string Caption() const override { return TextOf(hwnd_); }
};

class GroupBoxCtl final : public Over<ui::GroupBox> {
 public:
  using Over::Over;
};

class ImageCtl final : public Over<ui::Image> {
 public:
  using Over::Over;
};

class ListBoxCtl final : public Over<ui::ListBox> {
 public:
  using Over::Over;
  int Count() const override { return ListCount(hwnd_); }
  std::string Item(int index) const override {
    const auto length = Send(hwnd_, LB_GETTEXTLEN, static_cast<WPARAM>(index));
    // LB_ERR is negative: an index outside the list gives an empty string.
    if (length < 0) {
      return {};
    }
    // The length leaves out the closing null that LB_GETTEXT writes. For "abc" it is 3, the buffer
    // holds 4, and the resize below cuts the null off again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    Send(hwnd_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return Narrow(text);
  }
};

// The files of one folder that match a mask, read by the rules of ListFiles:
// first when the form is shown, then whenever the folder or the mask really
// changes. Every reading ends with OnChange, also when the list is empty.
}  // namespace

// Chooses the window class and style by the design's kind. A kind not handled here, such as the
// file controls, gives an empty NativeControl.
NativeControl MakePlainControl(Win32Form& form, const ControlDesign& design) {
  switch (design.kind) {
    case ControlKind::Label:
      return MakeNative<LabelCtl>(form, design, L"STATIC", SS_LEFT);
    case ControlKind::Image:
      return MakeNative<ImageCtl>(form, design, L"STATIC", SS_ICON | SS_CENTERIMAGE);
    case ControlKind::Button:
      return MakeNative<ButtonCtl>(form, design, L"BUTTON", BS_PUSHBUTTON);
    case ControlKind::SpeedButton:
      // BS_OWNERDRAW leaves the painting to SpeedButtonCtl::Draw.
      return MakeNative<SpeedButtonCtl>(form, design, L"BUTTON", BS_OWNERDRAW);
    case ControlKind::CheckBox:
      // The automatic style lets the system toggle the box, so CheckBoxCtl needs no Command for
      // it.
      return MakeNative<CheckBoxCtl>(form, design, L"BUTTON", BS_AUTOCHECKBOX);
    case ControlKind::GroupBox:
      return MakeNative<GroupBoxCtl>(form, design, L"BUTTON", BS_GROUPBOX);
    case ControlKind::Edit:
      return MakeNative<EditCtl>(form, design, L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
    case ControlKind::Memo: {
      DWORD style = ES_MULTILINE | ES_AUTOVSCROLL;
      if (design.wantReturns) {
        // Without this style, Enter goes to the dialog's default button instead of starting a new
        // line.
        style |= ES_WANTRETURN;
      }
      // A multi-line edit wraps at its right edge unless it may scroll sideways.
      if (!design.wrap) {
        style |= ES_AUTOHSCROLL;
      }
      if (design.scrollBars) {
        style |= WS_VSCROLL | WS_HSCROLL;
      }
      return MakeNative<MemoCtl>(form, design, L"EDIT", style, WS_EX_CLIENTEDGE);
    }
    case ControlKind::ListBox:
      return MakeNative<ListBoxCtl>(form, design, L"LISTBOX",
                                    LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL,
                                    WS_EX_CLIENTEDGE);
    default:
      return {};
  }
}

int ListCount(HWND list) {
  return static_cast<int>(Send(list, LB_GETCOUNT));
}

// The list must store strings: an owner-drawn one needs LBS_HASSTRINGS, or it would keep the
// pointer to the local text, which ends with this call. Without LBS_SORT, entries stay in the
// order they were added, so an index in the list matches the caller's own.
void AddListItem(HWND list, std::string_view utf8) {
  const std::wstring wide = Wide(utf8);
  Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

}  // namespace qv::win32
