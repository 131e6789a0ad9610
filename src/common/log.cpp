#include "common/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/text.hpp"

namespace ostrel::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

void write_std(Stream stream, std::string_view line) {
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), f);
  // Lines must reach a redirected stream at once: nothing else shows what the shell is doing.
  std::fflush(f);
}

}  // namespace

void raw(Stream stream, std::string_view text) {
  // Lines carry outside text (page arguments, addresses, servers' error texts): whatever it holds,
  // it must not end the line early or start another that looks like the shell's own.
  const std::string line = one_line(text);
  Sink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(stream, line);
  } else {
    write_std(stream, line);
  }
}

void info(std::string_view text) {
  raw(Stream::out, std::string(kPrefix).append(text));
}

void error(std::string_view text) {
  raw(Stream::err, std::string(kPrefix).append(text));
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink old = std::move(current_sink());
  current_sink() = std::move(sink);
  return old;
}

}  // namespace ostrel::log
