// Resizing an RGBA image for an icon slot. Pure pixel work, no system calls.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/tray.hpp"

namespace ostrel::win32 {

// `icon` at `width` x `height`: each target pixel is the alpha-weighted mean of the source
// pixels it covers (so transparent pixels lend no colour to the edges). An icon of that size
// already is returned as it is; an empty or inconsistent icon gives an empty one.
fw::Icon resized(const fw::Icon& icon, int width, int height);

}  // namespace ostrel::win32
