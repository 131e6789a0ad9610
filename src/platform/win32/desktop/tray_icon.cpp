#include "platform/win32/desktop/tray_icon.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "common/log.hpp"
#include "os/wide_text.hpp"
#include "platform/win32/desktop/icon_pixels.hpp"

namespace ostrel::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"OstrelTrayIcon";
constexpr WORD kProgramIconResource = 32512;

bool register_window_class(WNDPROC procedure) {
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = procedure;
  klass.hInstance = GetModuleHandleW(nullptr);
  klass.lpszClassName = kWindowClass;
  return RegisterClassExW(&klass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A 32-bit icon with straight alpha; the mask is unused but required.
HICON icon_from(const fw::Icon& source, int width, int height) {
  const fw::Icon image = resized(source, width, height);
  if (image.rgba.empty()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down rows, as the RGBA image has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];  // blue
    out[i + 1] = image.rgba[i + 1];  // green
    out[i + 2] = image.rgba[i + 0];  // red
    out[i + 3] = image.rgba[i + 3];  // alpha
  }
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  if (mask) DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// Menu texts show '&' as written, not as an access-key marker.
std::wstring menu_text(const std::string& text) {
  std::wstring out;
  for (wchar_t c : os::wide(text)) {
    out.push_back(c);
    if (c == L'&') out.push_back(L'&');
  }
  return out;
}

}  // namespace

HMENU make_popup_menu(const std::vector<fw::MenuEntry>& entries) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const auto* item = std::get_if<fw::MenuItem>(&entries[i])) {
      const UINT flags = MF_STRING | (item->enabled ? MF_ENABLED : MF_GRAYED);
      AppendMenuW(menu, flags, i + 1, menu_text(item->text).c_str());
    } else {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
  }
  return menu;
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
  if (!register_window_class(&TrayIcon::window_proc)) {
    return make_error("the tray icon's window class could not be registered: system error " +
                      std::to_string(GetLastError()));
  }
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(options)));
  // A hidden top-level window rather than a message-only one: the taskbar's restart is announced
  // by a broadcast, which message-only windows do not receive.
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), tray.get());
  if (!tray->window_) {
    return make_error("the tray icon's window could not be created: system error " +
                      std::to_string(GetLastError()));
  }
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated process would otherwise not hear the announcement from a normal one.
  if (tray->taskbar_created_) {
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  const int width = GetSystemMetrics(SM_CXSMICON);
  const int height = GetSystemMetrics(SM_CYSMICON);
  if (tray->options_.icon) {
    tray->icon_ = icon_from(*tray->options_.icon, width, height);
  } else {
    tray->icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                                                width, height, LR_DEFAULTCOLOR));
  }
  if (!tray->add()) {
    return make_error("the notification area did not take the tray icon");
  }
  return tray;
}

TrayIcon::~TrayIcon() {
  if (window_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (icon_) DestroyIcon(icon_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  // The tooltip holds 127 characters; a pair of surrogates is not split.
  std::wstring tip = os::wide(options_.tooltip);
  constexpr std::size_t kTipRoom = sizeof data.szTip / sizeof data.szTip[0] - 1;
  if (tip.size() > kTipRoom) {
    tip.resize(kTipRoom);
    if (tip.back() >= 0xD800 && tip.back() <= 0xDBFF) tip.pop_back();
  }
  wcsncpy(data.szTip, tip.c_str(), kTipRoom);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

void TrayIcon::show_menu(int x, int y) {
  HMENU menu = make_popup_menu(options_.menu);
  if (!menu) return;
  // As Microsoft documents for notification-area menus: the window comes to the foreground first,
  // so that the menu closes when the user clicks elsewhere, and a posted message after it makes
  // the next menu open properly. The choice arrives as WM_COMMAND.
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK TrayIcon::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->window_ == window) return self->handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    // Version 4: the event in the low word of lparam, the anchor point in wparam.
    switch (LOWORD(lparam)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (options_.menu_on_left_click) {
          show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        } else if (options_.on_click) {
          options_.on_click(fw::MouseButton::left);
        }
        break;
      case WM_CONTEXTMENU:
        show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        break;
      default:
        break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const std::size_t command = LOWORD(wparam);
    if (command >= 1 && command <= options_.menu.size()) {
      if (const auto* item = std::get_if<fw::MenuItem>(&options_.menu[command - 1])) {
        if (options_.on_menu && item->enabled) options_.on_menu(item->id);
      }
    }
    return 0;
  }
  if (taskbar_created_ && message == taskbar_created_) {
    if (!add()) log::error("the tray icon could not be shown again after the taskbar restarted");
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace ostrel::win32
