#include "platform/win32/app_icon.hpp"

#include <windows.h>

namespace ostrel::win32 {

std::optional<fw::Icon> program_icon() {
  int size = GetSystemMetrics(SM_CXICON);
  if (size <= 0) size = 32;
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
  if (!icon) return std::nullopt;
  ICONINFO info{};
  const bool have_info = GetIconInfo(icon, &info) != FALSE;
  std::optional<fw::Icon> out;
  if (have_info && info.hbmColor) {
    BITMAPINFO bitmap{};
    bitmap.bmiHeader.biSize = sizeof bitmap.bmiHeader;
    bitmap.bmiHeader.biWidth = size;
    bitmap.bmiHeader.biHeight = -size;  // top row first
    bitmap.bmiHeader.biPlanes = 1;
    bitmap.bmiHeader.biBitCount = 32;
    bitmap.bmiHeader.biCompression = BI_RGB;
    fw::Icon image{size, size,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), image.rgba.data(), &bitmap,
                  DIB_RGB_COLORS) == size) {
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        std::swap(image.rgba[i], image.rgba[i + 2]);  // BGRA to RGBA
      }
      out = std::move(image);
    }
    ReleaseDC(nullptr, screen);
  }
  if (have_info) {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return out;
}

}  // namespace ostrel::win32
