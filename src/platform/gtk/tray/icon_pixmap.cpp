/*
 * Turns the tray icon's RGBA bytes into ARGB and wraps them as the D-Bus value that hosts read.
 */
#include "platform/gtk/tray/icon_pixmap.hpp"

#include <string>

namespace ostrel::gtk::tray {

Result<std::vector<std::uint8_t>> to_argb32(const fw::Icon& icon) {
  // An exact size lets the loop below read four bytes at a time without passing the end; 16x16
  // needs 1024 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return make_error("the tray icon is not " + std::to_string(icon.width) + "x" +
                      std::to_string(icon.height) + " RGBA pixels (" +
                      std::to_string(icon.rgba.size()) + " bytes)");
  }
  std::vector<std::uint8_t> argb(icon.rgba.size());
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Alpha moves to the front: 10 20 30 FF becomes FF 10 20 30.
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  return argb;
}

GVariant* pixmap_variant(const std::optional<fw::Icon>& icon,
                         const std::vector<std::uint8_t>& argb) {
  GVariantBuilder images;
  // The explicit type keeps the array valid when no image is added.
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
    g_variant_builder_add(&images, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&images);
}

}  // namespace ostrel::gtk::tray
