// The one way the shell writes diagnostic lines: informational lines to standard output, failures
// to standard error, each one whole line. Tests swap the sink to read what was written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::log {

enum class Stream { out, err };

// Receives each finished line (without its line break). Called from any thread, one line at a
// time.
using Sink = std::function<void(Stream, std::string_view line)>;

inline constexpr std::string_view kPrefix = "[Ostrel Desktop] ";

// "[Ostrel Desktop] " + text, on standard output.
void info(std::string_view text);
// "[Ostrel Desktop] " + text, on standard error.
void error(std::string_view text);
// A line written as given, control characters escaped as for every line (a few start-up lines
// carry no prefix).
void raw(Stream stream, std::string_view line);

// Replaces the sink; an empty function restores the standard streams. Returns the previous one.
Sink set_sink(Sink sink);

}  // namespace ostrel::log
