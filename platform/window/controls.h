// The controls of a form as the program's units see them, whatever toolkit
// draws them. A backend (Qt Widgets on Linux, Win32 on Windows) makes them
// from the form's design data; their events run through qv::Dispatch, so a
// handler's exception reaches the error box and goes no further.
//
// Texts are the program's byte strings (UTF-8 on Linux and Windows alike).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::ui {

// What every control has.
class Control {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
  // Shown, as far as the control itself is concerned: a control that the
  // design data hides stays hidden when its form is shown.
  virtual bool Visible() const = 0;
};

// A push button or a speed button.
class Button : public Control {
 public:
  virtual std::string Caption() const = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  // Clicks the button as the user does: nothing happens while it is off.
  virtual void Click() = 0;

  std::function<void()> OnClick;
};

// A one-line text box.
class Edit : public Control {
 public:
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
};

class CheckBox : public Control {
 public:
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool on) = 0;
  // Clicks the box as the user does: nothing happens while it is off.
  virtual void Click() = 0;
};

// A text, a frame around other controls, a picture: nothing that the
// program's units change.
class Label : public Control {
 public:
  virtual std::string Caption() const = 0;
};
class GroupBox : public Control {};
class Image : public Control {};

// A list of texts.
class ListBox : public Control {
 public:
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;
};

// A multi-line text. Its text is bytes, lines split at "\n"; bytes that are
// no ASCII are shown one character each, so that every byte of a map's
// lines can be shown whatever its encoding.
class Memo : public Control {
 public:
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view bytes) = 0;
  void Clear() { SetText({}); }
};

// The file list: the names of the files of its directory that match its
// mask, in the order the user sees them.
class FileListBox : public Control {
 public:
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;
  virtual std::string Directory() const = 0;
  virtual std::string Mask() const = 0;

  // After every change of the list's contents, also when they stay empty.
  std::function<void()> OnChange;
};

// The directory tree list. The current directory is the one it shows open;
// its file list follows it.
class DirectoryListBox : public Control {
 public:
  virtual std::string Directory() const = 0;
  virtual void SetDirectory(const std::string& dir) = 0;
};

// The drive selector. Its directory list follows the drive chosen.
class DriveComboBox : public Control {
 public:
  virtual std::string Drive() const = 0;
};

// The filter selector. Its file list takes the mask of the filter chosen.
class FilterComboBox : public Control {
 public:
  virtual std::string Mask() const = 0;
};

}  // namespace qv::ui
