// The Qt widgets behind the window's controls, for the tests that look at
// what Qt draws (places, fonts, colours) or drive the widgets as a user does.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "UnitQuelvar.h"
#include "filecontrols.h"
#include "form.h"
#include "qtform.h"

// The overload is picked at compile time from the declared type of the pointer, so a test passes
// the control by its own type. The pointer to const still gives a widget that can be changed,
// which lets a test click or type through it. Being inline, these functions can be defined in a
// header that several test sources include.
inline qv::Form* QW(const qv::ui::Form* form) {
  return qv::qt::WidgetOf(form);
}
// The result is the common Qt button base, enough for click(), text() and isEnabled() without
// tying a test to a concrete button class.
inline QAbstractButton* QW(const qv::ui::Button* c) {
  return qv::qt::WidgetOf<QAbstractButton>(c);
}
inline QCheckBox* QW(const qv::ui::CheckBox* c) {
  return qv::qt::WidgetOf<QCheckBox>(c);
}
inline QLineEdit* QW(const qv::ui::Edit* c) {
  return qv::qt::WidgetOf<QLineEdit>(c);
}
inline qv::Label* QW(const qv::ui::Label* c) {
  return qv::qt::WidgetOf<qv::Label>(c);
}
// An image comes back as a plain QLabel, whereas a label comes back as qv::Label.
inline QLabel* QW(const qv::ui::Image* c) {
  return qv::qt::WidgetOf<QLabel>(c);
}
inline QGroupBox* QW(const qv::ui::GroupBox* c) {
  return qv::qt::WidgetOf<QGroupBox>(c);
}
inline qv::ListBox* QW(const qv::ui::ListBox* c) {
  return qv::qt::WidgetOf<qv::ListBox>(c);
}
inline qv::Memo* QW(const qv::ui::Memo* c) {
  return qv::qt::WidgetOf<qv::Memo>(c);
}
inline qv::FileListBox* QW(const qv::ui::FileListBox* c) {
  return qv::qt::WidgetOf<qv::FileListBox>(c);
}
inline qv::DirectoryListBox* QW(const qv::ui::DirectoryListBox* c) {
  return qv::qt::WidgetOf<qv::DirectoryListBox>(c);
}
inline qv::DriveComboBox* QW(const qv::ui::DriveComboBox* c) {
  return qv::qt::WidgetOf<qv::DriveComboBox>(c);
}
inline qv::FilterComboBox* QW(const qv::ui::FilterComboBox* c) {
  return qv::qt::WidgetOf<qv::FilterComboBox>(c);
}
