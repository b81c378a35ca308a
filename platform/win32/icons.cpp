// The pictures of the Win32 form: the icons of the resources, the shell's
// small stock icons of the file controls, and those controls' entries,
// drawn as the system draws its own.
#include "nativeform.h"

// After windows.h, which nativeform.h brings.
#include <objbase.h>

namespace qv::win32 {

namespace {

constexpr int kGlyphGap = 4;  // between a glyph and its text

// `glyph` at half strength over the window's colour, for a disabled control.
void DrawFadedGlyph(HDC dc, int x, int y, HICON glyph) {
  const int glyphSize = Px(kGlyph);
  const HDC memory = ::CreateCompatibleDC(dc);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, glyphSize, glyphSize);
  if (memory == nullptr || bitmap == nullptr) {
    if (memory != nullptr) {
      ::DeleteDC(memory);
    }
    if (bitmap != nullptr) {
      ::DeleteObject(bitmap);
    }
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(glyph), 0, x, y, glyphSize,
                 glyphSize, DST_ICON | DSS_DISABLED);
    return;
  }
  const auto old = ::SelectObject(memory, bitmap);
  RECT all{0, 0, glyphSize, glyphSize};
  ::FillRect(memory, &all, ::GetSysColorBrush(COLOR_WINDOW));
  ::DrawIconEx(memory, 0, 0, glyph, glyphSize, glyphSize, 0, nullptr, DI_NORMAL);
  const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ::GdiAlphaBlend(dc, x, y, glyphSize, glyphSize, memory, 0, 0, glyphSize, glyphSize, half);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
}

// Where the system keeps no stock icons of its own (Wine answers without
// one), the small icon the shell shows for the same kind of entry: for a
// folder or a file without an application by its attributes alone, for a
// drive by its root.
HICON ShellIconOf(SHSTOCKICONID id, std::wstring_view drive) {
  std::wstring name;
  DWORD attributes = 0;
  UINT flags = SHGFI_ICON | SHGFI_SMALLICON;
  switch (id) {
    case SIID_FOLDEROPEN:
      flags |= SHGFI_OPENICON;
      [[fallthrough]];
    case SIID_FOLDER:
      name = L"carpeta";
      attributes = FILE_ATTRIBUTE_DIRECTORY;
      flags |= SHGFI_USEFILEATTRIBUTES;
      break;
    case SIID_DOCNOASSOC:
      name = L"fichero";  // no extension, so no application
      attributes = FILE_ATTRIBUTE_NORMAL;
      flags |= SHGFI_USEFILEATTRIBUTES;
      break;
    default:
      if (drive.empty()) {
        return nullptr;
      }
      name = drive;
      break;
  }
  // The shell wants COM on the thread that asks it.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHFILEINFOW info{};
  const bool found = ::SHGetFileInfoW(name.c_str(), attributes, &info, sizeof info, flags) != 0;
  if (SUCCEEDED(com)) {
    ::CoUninitialize();
  }
  return found ? info.hIcon : nullptr;
}

}  // namespace

// One entry of a file control as the system's own draw theirs: `glyph`, when
// there is one, `indent` pixels in, then `text`; the selection in the
// highlight colours, a disabled control greyed, the focus rectangle.
void DrawEntry(const DRAWITEMSTRUCT& item, HICON glyph, std::wstring_view text, int indent) {
  const int glyphSize = Px(kGlyph);
  const HDC dc = item.hDC;
  const RECT& rc = item.rcItem;
  const bool disabled =
      (item.itemState & ODS_DISABLED) != 0 || ::IsWindowEnabled(item.hwndItem) == FALSE;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  int back = COLOR_WINDOW;
  int fore = COLOR_WINDOWTEXT;
  if (disabled) {
    back = selected ? COLOR_BTNFACE : COLOR_WINDOW;
    fore = COLOR_GRAYTEXT;
  } else if (selected) {
    back = COLOR_HIGHLIGHT;
    fore = COLOR_HIGHLIGHTTEXT;
  }
  ::FillRect(dc, &rc, ::GetSysColorBrush(back));
  int x = rc.left + 2 + indent;
  if (glyph != nullptr) {
    const int y = rc.top + (rc.bottom - rc.top - glyphSize) / 2;
    if (disabled) {
      DrawFadedGlyph(dc, x, y, glyph);
    } else {
      ::DrawIconEx(dc, x, y, glyph, glyphSize, glyphSize, 0, nullptr, DI_NORMAL);
    }
    x += glyphSize + Px(kGlyphGap);
  }
  RECT band{x, rc.top, rc.right - 1, rc.bottom};
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(fore));
  ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &band,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    ::DrawFocusRect(dc, &rc);
  }
}

HICON LoadIconOf(const char* name, int size) {
  if (*name == '\0') {
    return nullptr;
  }
  // Shared: the system frees them with the program.
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), Wide(name).c_str(),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

HICON Win32Form::StockIcon(SHSTOCKICONID id, std::wstring_view drive) {
  if (auto it = stockIcons_.find(id); it != stockIcons_.end()) {
    return it->second;
  }
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof info;
  HICON icon = nullptr;
  if (SUCCEEDED(::SHGetStockIconInfo(id, SHGSI_ICON | SHGSI_SMALLICON, &info))) {
    icon = info.hIcon;
  }
  if (icon == nullptr) {
    icon = ShellIconOf(id, drive);
  }
  stockIcons_.emplace(id, icon);  // also none: asked once
  return icon;
}

}  // namespace qv::win32
