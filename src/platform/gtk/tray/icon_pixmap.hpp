// The icon in the form a StatusNotifierItem carries it: a(iiay), each image 32-bit ARGB in
// network byte order.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "framework/tray.hpp"

namespace ostrel::gtk::tray {

// RGBA rows to ARGB rows (A, R, G, B bytes per pixel). Fails when the size does not match the
// pixel data.
Result<std::vector<std::uint8_t>> to_argb32(const fw::Icon& icon);

// A floating a(iiay) value: one image when `icon` is given, none otherwise.
GVariant* pixmap_variant(const std::optional<fw::Icon>& icon,
                         const std::vector<std::uint8_t>& argb);

}  // namespace ostrel::gtk::tray
