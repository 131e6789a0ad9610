// A shell on the GTK backend whose setup does what the test asks, with a thread that keeps writing
// lines while the process ends. What the test reads: the exit status, the lines, and whether the
// clean-up that must never run under live threads (static destructors, exit handlers) ran.
//
//   exiting-shell SCENARIO IDENTIFIER
//   setup-fails: the setup routine fails; exit: the setup asks to exit with 3; wait: the setup
//   writes "ready" and the shell runs until a second start reaches it, then exits with 0.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "framework/assembly.hpp"
#include "os/os.hpp"
#include "shell/app_shell.hpp"

namespace {

void say(const char* text) {
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, std::strlen(text));
}

struct TornDown {
  ~TornDown() { say("static destructors ran\n"); }
};
TornDown torn_down;

// Runs on a detached thread named "busy" until the process ends, using the logging state that
// static destructors would tear down. Returns once the thread has written its first line.
void keep_working() {
  auto first_line = std::make_shared<std::promise<void>>();
  auto written = first_line->get_future();
  auto started = ostrel::os::start_thread("busy", [first_line] {
    ostrel::log::info("still working");
    first_line->set_value();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ostrel::log::info("still working");
    }
  });
  if (!started) std::abort();
  written.wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::atexit([] { say("exit handlers ran\n"); });
  const std::string scenario = argv[1];
  keep_working();

  ostrel::fw::AppBuilder builder;
  builder.instance_guard([](ostrel::fw::App& app, const auto&, const auto&) { app.exit(0); });
  builder.setup([scenario](ostrel::fw::App& app) -> ostrel::Status {
    if (scenario == "setup-fails") return ostrel::make_error("the tray could not be built");
    if (scenario == "exit") app.exit(3);
    if (scenario == "wait") ostrel::log::info("ready");
    return {};
  });
  ostrel::fw::BuildContext context;
  context.identifier = argv[2];
  context.product_name = "Exiting shell";
  auto backend = ostrel::fw::make_platform_backend();
  ostrel::run_app(*backend, std::move(builder), std::move(context));
}
