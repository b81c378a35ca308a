// The Win32 side of the program's forms: the design tables that the build
// makes from a form's design data (tools/ui2win32.py), the window made from
// such a table with its native controls, and the way back from a form or a
// control to its window.
#pragma once

#include <memory>

#include "core/win32/win32.h"
#include "window/controls.h"
#include "window/form.h"

namespace qv::win32 {

enum class ControlKind {
  Label,             // a text (STATIC)
  Image,             // a picture of the resources (STATIC with an icon)
  Button,            // a push button
  SpeedButton,       // a flat button with a picture beside its text, no tab stop
  CheckBox,          // a check box
  Edit,              // a one-line text box
  Memo,              // a multi-line text box
  GroupBox,          // a frame with a title
  ListBox,           // a list of texts
  DriveComboBox,     // the drive selector
  FilterComboBox,    // the filter selector
  DirectoryListBox,  // the directory tree list
  FileListBox,       // the file list
};

// One control of a form's design. Places are in the form's client area,
// also for the controls of a group box.
struct ControlDesign {
  ControlKind kind = ControlKind::Label;
  const char* name = "";
  const char* parent = "";  // the control it lies in; "" for the form itself
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  const char* caption = "";  // the text, the title or the button's caption (UTF-8)
  const char* hint = "";     // the tool tip
  int fontHeight = 0;        // as CreateFontW takes it; 0 for the form's font
  int color = -1;            // the text's COLORREF; -1 for the system's
  bool visible = true;
  bool enabled = true;
  bool autoSize = false;  // a label that sizes itself to its text
  const char* const* items = nullptr;
  int itemCount = 0;
  const char* link = "";    // the linked control: a drive box's directory list, a file list
  const char* mask = "";    // a file list's mask
  const char* filter = "";  // a filter box's entries, "description|mask|..."
  int itemHeight = 0;       // a list's item height; 0 for the system's
  bool wantReturns = true;  // a memo takes Enter as input
  bool multiSelect = false;
  bool scrollBars = false;   // a memo's scroll bars, always shown
  bool wrap = true;          // a memo's lines wrap at its width
  const char* picture = "";  // the icon's resource, as LoadImageW takes it ("#2")
  int pictureSize = 0;       // a button's picture's size; 0 for the control's own
  int tabOrder = -1;         // the place in the tab order; -1 for no tab stop
};

// A form's design: its window and controls.
struct FormDesign {
  const char* name = "";
  const char* caption = "";
  int x = 0;  // the window's place on the screen
  int y = 0;
  int width = 0;  // the client area's size
  int height = 0;
  bool maximizeButton = true;
  const char* fontName = "";
  int fontHeight = 0;
  const char* icon = "";  // the window's icon's resource, as LoadImageW takes it
  const ControlDesign* controls = nullptr;
  int controlCount = 0;
};

// The window of `design` for `owner`, hidden, with its controls.
std::unique_ptr<ui::FormImpl> MakeForm(ui::Form& owner, const FormDesign& design);

// Runs the form's OnCreate (Application::CreateForm).
void CreateForm(ui::Form& form);
// Fills the file controls when first shown, shows the form and activates it;
// its OnActivate runs when it first takes the focus.
void ShowForm(ui::Form& form);
// True for the window of one of the program's forms.
bool IsFormWindow(HWND window);
// Runs the command of the form's window `form` whose key `msg` presses (see
// ui::FormCommand); false when it presses none.
bool CommandKey(HWND form, const MSG& msg);

// The windows behind a form and a control (nullptr for nullptr).
HWND WindowOf(const ui::Form* form);
HWND WindowOf(const ui::Control* control);

// Texts of the program (UTF-8) as a window shows them, and back.
std::wstring WindowText(HWND window);
std::string TextOf(HWND window);
void SetTextOf(HWND window, std::string_view utf8);

}  // namespace qv::win32
