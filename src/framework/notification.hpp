// Native notifications and the two-button question.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ostrel::fw {

struct Notification {
  std::optional<std::string> title;
  std::string body;
  std::map<std::string, std::string> extra;  // extra values handed back on a click
};

struct NotificationClick {
  std::optional<Notification> data;  // absent when the platform could not give it back
};

// Called on a thread of the facility's choosing.
using NotificationClickHandler = std::function<void(const NotificationClick&)>;

struct Question {
  enum class Kind { info, warning, error };
  std::string title;
  std::string text;
  Kind kind = Kind::info;
  std::string accept_label;
  std::string decline_label;
  std::optional<std::string> owner_label;  // window the question belongs to, when there is one
};

struct DialogAnswer {
  // The label of the button the user pressed; none when the question was dismissed without one
  // (Escape, the window's close button).
  std::optional<std::string> button;
};

// Called once with the user's answer, on a thread of the facility's choosing.
using DialogAnswerHandler = std::function<void(const DialogAnswer&)>;

}  // namespace ostrel::fw
