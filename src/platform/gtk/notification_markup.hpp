// Notification servers that advertise "body-markup" read the body as markup (links, images); a
// page's text must show as written there, so the three characters markup gives meaning to are
// written as entities. Servers without markup get the text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::gtk {

inline std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ostrel::gtk
