#include "platform/win32/desktop/icon_pixels.hpp"

#include <algorithm>

namespace ostrel::win32 {

fw::Icon resized(const fw::Icon& icon, int width, int height) {
  const bool consistent = icon.width > 0 && icon.height > 0 &&
                          icon.rgba.size() == static_cast<std::size_t>(icon.width) *
                                                  static_cast<std::size_t>(icon.height) * 4;
  if (!consistent || width <= 0 || height <= 0) return {};
  if (icon.width == width && icon.height == height) return icon;
  fw::Icon out{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const int y0 = y * icon.height / height;
    const int y1 = std::max(y0 + 1, (y + 1) * icon.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * icon.width / width;
      const int x1 = std::max(x0 + 1, (x + 1) * icon.width / width);
      std::uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const auto* p = &icon.rgba[(static_cast<std::size_t>(sy) * icon.width + sx) * 4];
          r += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          b += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++count;
        }
      }
      auto* q = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      if (a > 0) {
        q[0] = static_cast<std::uint8_t>((r + a / 2) / a);
        q[1] = static_cast<std::uint8_t>((g + a / 2) / a);
        q[2] = static_cast<std::uint8_t>((b + a / 2) / a);
      }
      q[3] = static_cast<std::uint8_t>((a + count / 2) / count);
    }
  }
  return out;
}

}  // namespace ostrel::win32
