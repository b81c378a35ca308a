// The window on the Win32 backend, driven through the window layer: what the
// backend makes of the design data, its file controls, the form's events and
// the application's loop. Needs a display (under Wine: xvfb-run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "UnitQuelvar.h"
#include "core/errors.h"
#include "core/messageloop.h"
#include "fakedialogs.h"
#include "fixtures.h"
#include "recorder.h"
#include "recording.h"
#include "win32form.h"
#include "window/application.h"

namespace {

using Names = std::vector<std::string>;

int gArgc = 1;
char gName[] = "quelvar_window_win32_tests";
char* gArgv[] = {gName, nullptr};

Names Items(const qv::ui::FileListBox& list) {
  Names names;
  for (int i = 0; i < list.Count(); ++i) {
    names.push_back(list.Item(i));
  }
  return names;
}

// A folder with two maps (one in capitals), a text file and an empty
// subfolder, as the current directory; a settings file of its own.
class WindowWin32 : public ::testing::Test {
 protected:
  WindowWin32() : here_(Made(dir_)) {}

  // Under Wine without an X display no window can be made at all.
  void SetUp() override {
    const HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         nullptr, nullptr);
    if (probe == nullptr) {
      // CI gives Wine an X server (tools/dev.sh test-windows): there this fails.
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << "no display for Wine's windows";
      }
      GTEST_SKIP() << "no display: run the tests inside xvfb-run";
    }
    ::DestroyWindow(probe);
  }

  static const std::string& Made(const fixtures::TempDir& dir) {
    fixtures::WriteFile(dir / "hoja1.map", "x");
    fixtures::WriteFile(dir / "HOJA2.MAP", "x");
    fixtures::WriteFile(dir / "nota.txt", "x");
    fixtures::MakeDir(dir / "vacia");
    return dir.path();
  }

  fixtures::ConfigHome config_;
  fixtures::FakeDialogs dialogs_;
  fixtures::TempDir dir_;
  fixtures::WorkingDir here_;
};

TEST_F(WindowWin32, StartsAsTheDesignSaysWithTheFolderAndTheSettings) {
  fixtures::WriteFile(config_ / "Vadelfo.ini",
                      "[Programa]\r\nPrograma=C:\\zip\\pkzip.exe\r\nParametros=-a\r\nActivo=1\r\n");
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);

  // Created, not yet shown: the settings are read, the file list not yet.
  EXPECT_EQ(Quelvar->Caption(), "Quelvar de .MAP");
  EXPECT_FALSE(Quelvar->Visible());
  EXPECT_EQ(Quelvar->EditPrograma->Text(), "C:\\zip\\pkzip.exe");
  EXPECT_EQ(Quelvar->EditParametros->Text(), "-a");
  EXPECT_TRUE(Quelvar->CheckBoxPrograma->Checked());
  EXPECT_EQ(Quelvar->FileListBox1->Count(), 0);
  EXPECT_EQ(Quelvar->Button2->Caption(), "&Salir");
  EXPECT_EQ(Quelvar->Label3->Caption(), "Parámetros:");
  EXPECT_FALSE(Quelvar->Memo1->Visible());
  EXPECT_FALSE(Quelvar->Memo1->Enabled());
  EXPECT_FALSE(Quelvar->ListBox1->Visible());
  EXPECT_FALSE(Quelvar->FileListBox1->Enabled());
  ASSERT_EQ(Quelvar->ListBox1->Count(), 11);
  EXPECT_EQ(Quelvar->ListBox1->Item(0), "TIF");
  EXPECT_EQ(Quelvar->ListBox1->Item(10), "JP2");
  EXPECT_NE(qv::win32::WindowOf(Quelvar->Image1), nullptr);

  // Run shows the form, then takes the terminate request posted before.
  app.Terminate();
  EXPECT_FALSE(app.Terminated());
  app.Run();
  EXPECT_TRUE(app.Terminated());
  EXPECT_TRUE(Quelvar->Visible());
  // Shown: the maps whatever the case of their names, in listing order; the
  // first activation came after the first reading and turned the start
  // button off.
  EXPECT_EQ(Items(*Quelvar->FileListBox1), (Names{"hoja1.map", "HOJA2.MAP"}));
  EXPECT_EQ(Quelvar->FileListBox1->Mask(), "*.MAP");
  EXPECT_EQ(Quelvar->FilterComboBox1->Mask(), "*.MAP");
  EXPECT_EQ(Quelvar->FileListBox1->Directory(), dir_.path());
  EXPECT_EQ(Quelvar->DirectoryListBox1->Directory(), dir_.path());
  EXPECT_EQ(Quelvar->DriveComboBox1->Drive(), dir_.path().substr(0, 3));
  EXPECT_FALSE(Quelvar->Button1->Enabled());
  EXPECT_TRUE(dialogs_.messages.empty());

  // The design's tab order, over the controls that take the focus now (the
  // file list and the start button are off, the memo and ListBox1 hidden).
  const qv::ui::Control* const order[] = {Quelvar->DriveComboBox1,    Quelvar->FilterComboBox1,
                                          Quelvar->DirectoryListBox1, Quelvar->Button2,
                                          Quelvar->EditPrograma,      Quelvar->CheckBoxPrograma,
                                          Quelvar->EditParametros,    Quelvar->DriveComboBox1};
  const HWND form = qv::win32::WindowOf(Quelvar);
  HWND at = ::GetNextDlgTabItem(form, nullptr, FALSE);
  for (const qv::ui::Control* control : order) {
    EXPECT_EQ(at, qv::win32::WindowOf(control));
    at = ::GetNextDlgTabItem(form, at, FALSE);
  }
}

// The screen's DPI, as the system tells the program (aware of it, by its
// manifest): the DPI the form starts at.
int ScreenDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// The form's client area, and each control of the design where the design
// puts it, scaled from 96 DPI to `dpi`: its place (that of a group box's
// controls is in the form's client area too), window class, caption, font
// height and state. An auto-sized label keeps its top left corner and takes
// the width of its text; no caption is cut.
void ExpectTheDesignsPlaces(HWND form, int dpi) {
  const auto px = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
  const int systemDpi = ScreenDpi();
  RECT client{};
  ::GetClientRect(form, &client);
  EXPECT_EQ(client.right - client.left, px(507));
  EXPECT_EQ(client.bottom - client.top, px(457));
  const struct {
    const qv::ui::Control* control;
    const wchar_t* windowClass;
    RECT place;  // left, top, right, bottom in the form's client area
    bool autoSized;
    const char* caption;  // nullptr: not checked (lists, edits)
    int fontHeight;       // 0: a picture, no text
    bool hidden;
    bool disabled;
  } cases[] = {
      {Quelvar->Label1,
       L"Static",
       {56, 408, 475, 421},
       true,
       "Programa para renombrar las 2 líneas de nombre de mapa de ficheros .map de Ozi con el",
       11,
       false,
       false},
      {Quelvar->Label2,
       L"Static",
       {56, 424, 169, 437},
       true,
       "nombre del fichero .map",
       11,
       false,
       false},
      {Quelvar->Image1, L"Static", {460, 10, 492, 42}, false, nullptr, 0, false, false},
      {Quelvar->DriveComboBox1, L"ComboBox", {32, 40, 225, 59}, false, nullptr, 11, false, false},
      {Quelvar->FilterComboBox1, L"ComboBox", {32, 16, 225, 37}, false, nullptr, 11, false, false},
      {Quelvar->DirectoryListBox1,
       L"ListBox",
       {32, 64, 201, 321},
       false,
       nullptr,
       11,
       false,
       false},
      {Quelvar->FileListBox1, L"ListBox", {208, 64, 473, 321}, false, nullptr, 11, false, true},
      {Quelvar->Button1, L"Button", {248, 24, 323, 49}, false, "&Empezar", 11, false, false},
      {Quelvar->Button2, L"Button", {336, 24, 411, 49}, false, "&Salir", 11, false, false},
      {Quelvar->Memo1, L"Edit", {472, 168, 553, 257}, false, nullptr, 11, true, true},
      {Quelvar->ListBox1, L"ListBox", {416, 0, 537, 65}, false, nullptr, 11, true, false},
      {Quelvar->GroupBoxPrograma,
       L"Button",
       {5, 330, 501, 406},
       false,
       "Programa a ejecutar por cada .map",
       11,
       false,
       false},
      {Quelvar->SpeedButton1,
       L"Button",
       {13, 346, 141, 376},
       false,
       "Elegir programa",
       11,
       false,
       false},
      {Quelvar->Label3, L"Static", {202, 364, 258, 377}, true, "Parámetros:", 11, false, false},
      {Quelvar->Label4, L"Static", {194, 380, 203, 400}, true, "+", 16, false, false},
      {Quelvar->Label5, L"Static", {275, 380, 284, 400}, true, "+", 16, false, false},
      {Quelvar->Label6,
       L"Static",
       {390, 385, 473, 398},
       true,
       "\"nombre del .map",
       11,
       false,
       false},
      {Quelvar->Label7, L"Static", {474, 380, 483, 400}, true, "+", 16, false, false},
      {Quelvar->Label8, L"Static", {485, 385, 498, 401}, true, ".*\"", 13, false, false},
      {Quelvar->Label9,
       L"Static",
       {285, 385, 373, 398},
       true,
       "\"nombre del .map\"",
       11,
       false,
       false},
      {Quelvar->Label10, L"Static", {379, 380, 388, 400}, true, "+", 16, false, false},
      {Quelvar->EditPrograma, L"Edit", {13, 380, 191, 401}, false, nullptr, 11, false, false},
      {Quelvar->CheckBoxPrograma,
       L"Button",
       {329, 341, 474, 358},
       true,
       "Activar Ejecutar Programa",
       11,
       false,
       false},
      {Quelvar->EditParametros, L"Edit", {202, 380, 275, 401}, false, nullptr, 11, false, false},
  };
  for (const auto& c : cases) {
    const HWND w = qv::win32::WindowOf(c.control);
    ASSERT_NE(w, nullptr);
    wchar_t cls[64] = {};
    ::GetClassNameW(w, cls, 64);
    SCOPED_TRACE("row " + std::to_string(&c - cases));
    EXPECT_STREQ(cls, c.windowClass);
    RECT r{};
    ::GetWindowRect(w, &r);
    ::MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, px(c.place.left));
    EXPECT_EQ(r.top, px(c.place.top));
    if (!c.autoSized) {
      EXPECT_EQ(r.right, px(c.place.left) + px(c.place.right - c.place.left));
      // A combo box's height is the system's for its font.
      if (std::wstring_view(cls) != L"ComboBox") {
        EXPECT_EQ(r.bottom, px(c.place.top) + px(c.place.bottom - c.place.top));
      }
    }
    if (c.caption != nullptr) {
      EXPECT_EQ(qv::win32::TextOf(w), c.caption);
      // No text is cut: a label or check box is as wide as its text at
      // least (a check box's text starts past its box), a button's text
      // fits inside it.
      const std::wstring text = qv::win32::WindowText(w);
      const HDC dc = ::GetDC(w);
      const auto old =
          ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)));
      RECT extent{0, 0, 0, 0};
      ::DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
      ::SelectObject(dc, old);
      ::ReleaseDC(w, dc);
      // The check box's box, as the system measures it at its own DPI.
      const int box = ::MulDiv(::GetSystemMetrics(SM_CXMENUCHECK), dpi, systemDpi);
      const int room = (r.right - r.left) -
                       (std::string_view(c.caption) == "Activar Ejecutar Programa" ? box : 0);
      if (c.control != Quelvar->GroupBoxPrograma) {
        EXPECT_GE(room, extent.right - extent.left) << qv::win32::TextOf(w);
      }
    }
    if (c.fontHeight != 0) {
      LOGFONTW font{};
      const auto hfont = reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0));
      ASSERT_NE(hfont, nullptr);
      ::GetObjectW(hfont, sizeof font, &font);
      EXPECT_EQ(font.lfHeight, -px(c.fontHeight));
      EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    }
    const auto ws = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
    EXPECT_EQ((ws & WS_VISIBLE) == 0, c.hidden);
    EXPECT_EQ((ws & WS_DISABLED) != 0, c.disabled);
  }
}

// Every control where the design data puts it (in the form's client area;
// those of the group box below its top left corner, 5,330), with its
// window class, caption, font height and state, and the window's own place,
// size, border icons and icon. An auto-sized label keeps its top left corner
// and takes the width of its text.
TEST_F(WindowWin32, TheControlsStandWhereTheDesignPutsThem) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  const HWND form = qv::win32::WindowOf(Quelvar);
  // The design's pixels are at 96 DPI: at the screen's (144 in the second
  // run of tools/dev.sh test-windows) every place, size and font is so much
  // larger.
  const int dpi = ScreenDpi();
  std::printf("at %d DPI\n", dpi);
  // The run at another DPI says which it set up (tools/dev.sh test-windows).
  if (const char* expected = std::getenv("QUELVAR_EXPECTED_DPI")) {
    EXPECT_EQ(dpi, std::atoi(expected));
  }

  RECT outer{};
  ::GetWindowRect(form, &outer);
  EXPECT_EQ(outer.left, 192);
  EXPECT_EQ(outer.top, 107);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(form, GWL_STYLE));
  EXPECT_NE(style & WS_CAPTION, 0U);
  EXPECT_NE(style & WS_SYSMENU, 0U);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0U);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0U);
  EXPECT_NE(style & WS_THICKFRAME, 0U);  // sizeable
  const auto icon = reinterpret_cast<HICON>(::SendMessageW(form, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(SM_CXICON));
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);

  ExpectTheDesignsPlaces(form, dpi);
}

// Moved to a monitor of another DPI, the window is told so (WM_DPICHANGED,
// with the place the system suggests): it takes that place and scales every
// control, font and picture to the new DPI, and back again.
TEST_F(WindowWin32, TheWindowFollowsItsMonitorsDpi) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  const HWND form = qv::win32::WindowOf(Quelvar);
  const int dpi = ScreenDpi();
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(form, GWL_STYLE));
  for (const int to : {dpi * 2 / 3, dpi}) {  // smaller first: a larger one may not fit the screen
    SCOPED_TRACE(to);
    RECT suggested{0, 0, ::MulDiv(507, to, 96), ::MulDiv(457, to, 96)};
    ::AdjustWindowRectEx(&suggested, style, FALSE, 0);
    ::OffsetRect(&suggested, 40 - suggested.left, 30 - suggested.top);
    ::SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    ::GetWindowRect(form, &outer);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    ExpectTheDesignsPlaces(form, to);
  }
}

TEST_F(WindowWin32, TheStartButtonFollowsTheFileList) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  app.Terminate();
  app.Run();
  ASSERT_EQ(Quelvar->FileListBox1->Count(), 2);

  const struct {
    std::string dir;
    Names files;
    bool startOn;
  } steps[] = {
      {dir_ / "vacia", {}, false},
      {dir_.path(), {"hoja1.map", "HOJA2.MAP"}, true},
      {dir_ / "vacia", {}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dir);
    Quelvar->DirectoryListBox1->SetDirectory(step.dir);
    EXPECT_EQ(Quelvar->DirectoryListBox1->Directory(), step.dir);
    EXPECT_EQ(Quelvar->FileListBox1->Directory(), step.dir);
    EXPECT_EQ(Items(*Quelvar->FileListBox1), step.files);
    EXPECT_EQ(Quelvar->Button1->Enabled(), step.startOn);
  }
  // Opening an entry as the user does: Enter on the selected one, a
  // double-click (LBN_DBLCLK). Entry 0 is the drive's root.
  const HWND list = qv::win32::WindowOf(Quelvar->DirectoryListBox1);
  const HWND form = qv::win32::WindowOf(Quelvar);
  Quelvar->DirectoryListBox1->SetDirectory(dir_.path());
  const auto last = ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 1;  // "vacia"
  ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(last), 0);
  ::SendMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Quelvar->DirectoryListBox1->Directory(), dir_ / "vacia");
  EXPECT_EQ(Quelvar->FileListBox1->Count(), 0);
  ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(last - 1), 0);  // the folder above
  ::SendMessageW(form, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(list), LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(Quelvar->DirectoryListBox1->Directory(), dir_.path());
  EXPECT_TRUE(Quelvar->Button1->Enabled());
  Quelvar->DirectoryListBox1->SetDirectory(dir_ / "vacia");

  // A folder that is not there: an error, and both lists stay where they were.
  EXPECT_THROW(Quelvar->DirectoryListBox1->SetDirectory(dir_ / "no-hay"), qv::EInOutError);
  EXPECT_EQ(Quelvar->FileListBox1->Directory(), dir_ / "vacia");
}

// A list's client area as the list paints it (WM_PRINTCLIENT), its pixels
// read back.
class Painted {
 public:
  explicit Painted(HWND list) {
    ::GetClientRect(list, &area_);
    const HDC screen = ::GetDC(nullptr);
    dc_ = ::CreateCompatibleDC(screen);
    bitmap_ = ::CreateCompatibleBitmap(screen, area_.right, area_.bottom);
    ::ReleaseDC(nullptr, screen);
    old_ = ::SelectObject(dc_, bitmap_);
    ::FillRect(dc_, &area_, ::GetSysColorBrush(COLOR_WINDOW));
    ::SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_),
                   PRF_CLIENT | PRF_ERASEBKGND);
  }
  Painted(const Painted&) = delete;
  Painted& operator=(const Painted&) = delete;
  ~Painted() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  int Width() const { return area_.right; }
  COLORREF At(int x, int y) const { return ::GetPixel(dc_, x, y); }
  // The darkest channel value in the band [left, right) x [top, bottom).
  int Darkest(int left, int top, int right, int bottom) const {
    int darkest = 255;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const COLORREF c = At(x, y);
        darkest = std::min({darkest, int{GetRValue(c)}, int{GetGValue(c)}, int{GetBValue(c)}});
      }
    }
    return darkest;
  }
  // The rightmost column of the band [0, width) x [top, bottom) with a
  // channel below `dark`; -1 for none.
  int RightmostDark(int top, int bottom, int dark) const {
    for (int x = area_.right - 1; x >= 0; --x) {
      if (Darkest(x, top, x + 1, bottom) < dark) {
        return x;
      }
    }
    return -1;
  }

 private:
  RECT area_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The width of `text` in the font of `control`.
int TextWidth(HWND control, const std::wstring& text) {
  const HDC dc = ::GetDC(control);
  const HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size.cx;
}

std::wstring ListText(HWND list, int index) {
  const auto length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
  ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
  return text;
}

// The file controls draw their entries themselves, a glyph before each text,
// in entries of the design's height; the texts they hold stay the names.
TEST_F(WindowWin32, TheFileControlsDrawTheirEntriesThemselves) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  app.Terminate();
  app.Run();
  ASSERT_EQ(Quelvar->FileListBox1->Count(), 2);
  const HWND files = qv::win32::WindowOf(Quelvar->FileListBox1);
  const HWND dirs = qv::win32::WindowOf(Quelvar->DirectoryListBox1);
  const HWND drives = qv::win32::WindowOf(Quelvar->DriveComboBox1);
  // The design's pixels, at the screen's DPI.
  const int dpi = ScreenDpi();
  const auto px = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
  const int item = px(16);  // an entry's height, and a glyph's size
  const int glyph = px(16);
  const int gap = px(4);  // between a glyph and its text

  for (const HWND list : {files, dirs}) {
    const auto style = ::GetWindowLongPtrW(list, GWL_STYLE);
    EXPECT_EQ(style & (LBS_OWNERDRAWFIXED | LBS_HASSTRINGS), LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
    EXPECT_EQ(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), item);
  }
  const auto comboStyle = ::GetWindowLongPtrW(drives, GWL_STYLE);
  EXPECT_EQ(comboStyle & (CBS_OWNERDRAWFIXED | CBS_HASSTRINGS),
            CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
  // Room for a glyph in the edit field and in the dropped-down list.
  EXPECT_GE(::SendMessageW(drives, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), glyph);
  EXPECT_GE(::SendMessageW(drives, CB_GETITEMHEIGHT, 0, 0), glyph);

  // The texts: the names alone, as the window layer reads them.
  ASSERT_EQ(::SendMessageW(files, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(ListText(files, 0), L"hoja1.map");
  EXPECT_EQ(ListText(files, 1), L"HOJA2.MAP");
  const int dirCount = static_cast<int>(::SendMessageW(dirs, LB_GETCOUNT, 0, 0));
  ASSERT_GE(dirCount, 3);
  const std::string& here = dir_.path();
  EXPECT_EQ(qv::win32::Narrow(ListText(dirs, 0)), here.substr(0, 3));
  EXPECT_EQ(qv::win32::Narrow(ListText(dirs, dirCount - 2)), here.substr(here.rfind('\\') + 1));
  EXPECT_EQ(ListText(dirs, dirCount - 1), L"vacia");
  const auto drive = ::SendMessageW(drives, CB_GETCURSEL, 0, 0);
  ASSERT_GE(drive, 0);
  std::wstring root(static_cast<std::size_t>(::SendMessageW(drives, CB_GETLBTEXTLEN, drive, 0)) + 1,
                    L'\0');
  ::SendMessageW(drives, CB_GETLBTEXT, drive, reinterpret_cast<LPARAM>(root.data()));
  EXPECT_EQ(qv::win32::Narrow(root.c_str()), Quelvar->DriveComboBox1->Drive());

  // Each folder: its glyph, indented a step a level, then its name; the
  // current folder in the highlight colours, the others not.
  {
    const Painted painted(dirs);
    const int right = painted.Width() - 3;
    for (int row = 0; row < dirCount; ++row) {
      SCOPED_TRACE(row);
      const int top = row * item;
      const int left = 2 + px(row * 8);  // the subfolders a level below the current folder
      EXPECT_EQ(painted.At(right, top + item / 2),
                ::GetSysColor(row == dirCount - 2 ? COLOR_HIGHLIGHT : COLOR_WINDOW));
      if (row != dirCount - 2) {
        EXPECT_EQ(painted.Darkest(0, top, left, top + item), 255);             // the indentation
        EXPECT_LT(painted.Darkest(left, top, left + glyph, top + item), 200);  // the glyph
        // The name ends where it ends when it starts after the glyph.
        const int end = left + glyph + gap + TextWidth(dirs, ListText(dirs, row));
        EXPECT_NEAR(painted.RightmostDark(top, top + item, 128), end, px(4));
      }
    }
  }
  // The file list is off: its names greyed, none in the window's text colour.
  {
    const Painted painted(files);
    const COLORREF gray = ::GetSysColor(COLOR_GRAYTEXT);
    const int grayest =
        std::min({int{GetRValue(gray)}, int{GetGValue(gray)}, int{GetBValue(gray)}});
    EXPECT_LT(painted.Darkest(0, 0, painted.Width(), 2 * item), 255);  // something is drawn
    EXPECT_GE(painted.Darkest(0, 0, painted.Width(), 2 * item), grayest - 8);
  }
  // On, they are drawn in the text colour, each after its glyph.
  Quelvar->FileListBox1->SetEnabled(true);
  {
    const Painted painted(files);
    for (const int row : {0, 1}) {
      const int top = row * item;
      EXPECT_LT(painted.Darkest(2, top, 2 + glyph, top + item), 200);
      EXPECT_LT(painted.Darkest(2 + glyph + gap, top, painted.Width(), top + item), 64);
      EXPECT_NEAR(painted.RightmostDark(top, top + item, 128),
                  2 + glyph + gap + TextWidth(files, ListText(files, row)), px(4));
    }
  }
}

// The labels' text colours of the design data, as they are drawn: blue for
// "Parámetros:", pink for the parts of the map's name, the system's for the
// rest.
TEST_F(WindowWin32, LabelsAreDrawnInTheirColours) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  const auto alike = [](COLORREF c, COLORREF want) {
    return std::abs(int{GetRValue(c)} - int{GetRValue(want)}) < 48 &&
           std::abs(int{GetGValue(c)} - int{GetGValue(want)}) < 48 &&
           std::abs(int{GetBValue(c)} - int{GetBValue(want)}) < 48;
  };
  const COLORREF blue = RGB(0, 0, 255);
  const COLORREF pink = RGB(255, 0, 128);
  const COLORREF text = ::GetSysColor(COLOR_BTNTEXT);
  const struct {
    const qv::ui::Label* label;
    COLORREF colour;
  } cases[] = {
      {Quelvar->Label3, blue}, {Quelvar->Label6, pink}, {Quelvar->Label8, pink},
      {Quelvar->Label9, pink}, {Quelvar->Label1, text}, {Quelvar->Label4, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label->Caption());
    const Painted painted(qv::win32::WindowOf(c.label));
    RECT area{};
    ::GetClientRect(qv::win32::WindowOf(c.label), &area);
    int inColour = 0;
    int inOthers = 0;
    for (int y = 0; y < area.bottom; ++y) {
      for (int x = 0; x < area.right; ++x) {
        const COLORREF at = painted.At(x, y);
        inColour += alike(at, c.colour) ? 1 : 0;
        inOthers += (c.colour != blue && alike(at, blue)) || (c.colour != pink && alike(at, pink));
      }
    }
    EXPECT_GT(inColour, 5);
    EXPECT_EQ(inOthers, 0);
  }
}

// The end message and the error box as Windows shows them (MessageBoxW, not
// the tests' dialogs): their captions and texts, read back from the boxes
// on screen, each closed by its OK button.
// The program's manifest asks for the system's controls of today: the
// process draws with Common Controls 6, themed as other programs are. Its
// comctl32.dll is the one of that side-by-side assembly (Wine's reports
// version 5.81 from both, so the assembly is what tells them apart).
TEST_F(WindowWin32, TheControlsAreCommonControls6) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  const HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  wchar_t file[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(controls, file, MAX_PATH), 0U);
  std::string path = qv::win32::Narrow(file);
  std::transform(path.begin(), path.end(), path.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  EXPECT_NE(path.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos)
      << path;
}

TEST_F(WindowWin32, TheBoxesAreTheSystemsOwn) {
  qv::Application app(gArgc, gArgv);
  app.SetTitle("Quelvar de ficheros .map de OziExplorer");
  qv::SetDialogService(nullptr);
  static std::vector<std::string> seen;  // caption, then text, of each box
  seen.clear();
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) {
    const HWND box = ::FindWindowW(L"#32770", nullptr);
    if (box == nullptr) {
      return;
    }
    seen.push_back(qv::win32::TextOf(box));
    seen.push_back(qv::win32::TextOf(::GetDlgItem(box, 0xFFFF)));  // the box's text
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(app.MessageBox("Hecho", "Fin"), qv::MessageResult::Ok);
  app.ShowException(qv::Exception("No se puede iniciar la aplicación"));
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Fin", "Hecho", "Quelvar de ficheros .map de OziExplorer",
                                      "No se puede iniciar la aplicación."}));
}

TEST_F(WindowWin32, ClicksAndClosing) {
  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);

  // A click as the system sends it (BN_CLICKED): the program's button opens
  // the open dialog and takes the path chosen.
  dialogs_.answers.push_back("C:\\prog\\wzzip.exe");
  ::SendMessageW(qv::win32::WindowOf(Quelvar->SpeedButton1), BM_CLICK, 0, 0);
  ASSERT_EQ(dialogs_.opened.size(), 1U);
  EXPECT_EQ(Quelvar->EditPrograma->Text(), "C:\\prog\\wzzip.exe");
  Quelvar->CheckBoxPrograma->Click();
  EXPECT_TRUE(Quelvar->CheckBoxPrograma->Checked());

  // The memo's bytes, one character each, lines split at "\n".
  const std::string bytes = "OziExplorer Map Data File\nhoja1.\xf1\xe9\x81\nZ";
  Quelvar->Memo1->SetText(bytes);
  EXPECT_EQ(Quelvar->Memo1->Text(), bytes);
  wchar_t shown[64] = {};
  ::GetWindowTextW(qv::win32::WindowOf(Quelvar->Memo1), shown, 64);
  EXPECT_EQ(std::wstring(shown), L"OziExplorer Map Data File\r\nhoja1.\u00f1\u00e9\u0081\r\nZ");

  // An error in OnClose: the error box, and the form stays.
  auto close = Quelvar->OnClose;
  Quelvar->OnClose = [] { throw qv::Exception("No se cierra"); };
  Quelvar->Close();
  app.ProcessMessages();
  EXPECT_FALSE(app.Terminated());
  ASSERT_EQ(dialogs_.messages.size(), 1U);
  EXPECT_EQ(dialogs_.messages[0].text, "No se cierra.");
  EXPECT_EQ(dialogs_.messages[0].icon, qv::MessageIcon::Critical);

  // "Salir" closes the main form: the settings are saved, and the
  // application terminates once a loop takes the request.
  Quelvar->OnClose = close;
  Quelvar->Button2->Click();
  EXPECT_FALSE(app.Terminated());
  app.ProcessMessages();
  EXPECT_TRUE(app.Terminated());
  const std::string settings = fixtures::ReadFile(config_ / "Vadelfo.ini");
  EXPECT_NE(settings.find("Programa=C:\\prog\\wzzip.exe"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Activo=1"), std::string::npos) << settings;
  EXPECT_EQ(dialogs_.messages.size(), 1U);
}

// Ctrl+Z typed on the keyboard, as the system takes it in (SendInput), to
// the form `form` in the foreground, and handled there.
void PressCtrlZ(qv::Application& app, HWND form) {
  ::SetForegroundWindow(form);
  INPUT keys[4] = {};
  const WORD vk[4] = {VK_CONTROL, 'Z', 'Z', VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = vk[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  ASSERT_EQ(::SendInput(4, keys, sizeof(INPUT)), 4U);
  // Until the keys have reached the form's thread and been handled.
  for (int i = 0; i < 30 || (i < 500 && ::GetQueueStatus(QS_INPUT) != 0); ++i) {
    app.ProcessMessages();
    ::Sleep(10);
  }
  EXPECT_EQ(::GetForegroundWindow(), form);
}

// Whether the system menu's entry `id` is greyed out, as the menu shows it
// when it opens.
bool Greyed(HWND form, HMENU menu, UINT id) {
  ::SendMessageW(form, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
  return (::GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// The application's loop for a batch's wait for its program, acting once
// in its first call.
class DuringTheBatch final : public qv::MessageLoop {
 public:
  DuringTheBatch(qv::Application& app, std::function<void()> act)
      : app_(app), act_(std::move(act)) {
    qv::SetMessageLoop(this);
  }
  DuringTheBatch(const DuringTheBatch&) = delete;
  DuringTheBatch& operator=(const DuringTheBatch&) = delete;
  ~DuringTheBatch() override { qv::SetMessageLoop(&app_); }
  void ProcessMessages() override {
    app_.ProcessMessages();
    if (act_) {
      std::function<void()> act = std::move(act_);
      act_ = nullptr;
      act();
    }
  }
  bool Terminated() const override { return app_.Terminated(); }

 private:
  qv::Application& app_;
  std::function<void()> act_;
};

}  // namespace

// Undo as a Windows user reaches it: an entry at the end of the window's
// system menu, greyed out while a batch runs, and Ctrl+Z on the keyboard,
// which does nothing during a batch and which a text box keeps for its own
// undo.
TEST_F(WindowWin32, UndoIsInTheSystemMenuAndOnCtrlZ) {
  const fixtures::TempDir state;
  const fixtures::ScopedEnv stateEnv{fixtures::kStateHomeVariable, state.path()};
  const std::string maps = dir_ / "mapas";
  const std::string map = maps + "\\hoja1.map";
  fixtures::MakeDir(maps);
  fixtures::WriteFile(map, fixtures::SampleMap());
  const std::string log = dir_ / "registro";
  const fixtures::ScopedEnv logEnv{recorder::kDirVar, log};
  const fixtures::ScopedEnv sleep{recorder::kSleepVar, "0.3"};
  const fixtures::Recording recording{log};
  const std::string program = dir_ / "graba.exe";
  fixtures::InstallRecorder(program);

  qv::Application app(gArgc, gArgv);
  app.CreateForm(Quelvar);
  // Shown as Run shows it, with the application going on: a terminating
  // one stops an undo before its first map.
  qv::win32::ShowForm(*Quelvar);
  app.ProcessMessages();
  const HWND form = qv::win32::WindowOf(Quelvar);
  const HMENU menu = ::GetSystemMenu(form, FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = ::GetMenuItemCount(menu);
  ASSERT_GE(count, 2);
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 128, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), L"Deshacer el último lote…\tCtrl+Z");
  EXPECT_NE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, 0U);
  const UINT id = ::GetMenuItemID(menu, count - 1);

  // A batch with the program: the entry is greyed out meanwhile and Ctrl+Z
  // asks nothing.
  Quelvar->DirectoryListBox1->SetDirectory(maps);
  Quelvar->EditPrograma->SetText(program);
  Quelvar->CheckBoxPrograma->SetChecked(true);
  bool greyedInTheBatch = false;
  {
    const DuringTheBatch user(app, [&] {
      greyedInTheBatch = Greyed(form, menu, id);
      ::SetFocus(qv::win32::WindowOf(Quelvar->DirectoryListBox1));
      PressCtrlZ(app, form);
    });
    Quelvar->Button1->Click();
  }
  EXPECT_TRUE(greyedInTheBatch);
  EXPECT_FALSE(Greyed(form, menu, id));
  ASSERT_EQ(dialogs_.messages.size(), 1U);
  EXPECT_EQ(dialogs_.messages[0].text, "Hecho\n\nCtrl+Z deshace este lote");
  const std::string relabelled = fixtures::ReadFile(map);
  EXPECT_NE(relabelled, fixtures::SampleMap());

  // In a text box, Ctrl+Z is the box's own.
  ::SetFocus(qv::win32::WindowOf(Quelvar->EditParametros));
  PressCtrlZ(app, form);
  EXPECT_EQ(dialogs_.messages.size(), 1U);

  // Elsewhere it asks; No leaves the batch as it is.
  ::SetFocus(qv::win32::WindowOf(Quelvar->DirectoryListBox1));
  dialogs_.replies.push_back(qv::MessageResult::No);
  PressCtrlZ(app, form);
  ASSERT_EQ(dialogs_.messages.size(), 2U);
  EXPECT_EQ(dialogs_.messages[1].buttons, qv::MessageButtons::YesNo);
  EXPECT_EQ(dialogs_.messages[1].text.rfind("¿Deshacer el lote 1?", 0), 0U);
  EXPECT_EQ(fixtures::ReadFile(map), relabelled);

  // The menu's entry, as the system sends it: Yes, and the map is back.
  ::PostMessageW(form, WM_SYSCOMMAND, id, 0);
  app.ProcessMessages();
  ASSERT_EQ(dialogs_.messages.size(), 4U);
  EXPECT_EQ(dialogs_.messages[3].text, "Deshecho");
  EXPECT_EQ(fixtures::ReadFile(map), fixtures::SampleMap());
}
