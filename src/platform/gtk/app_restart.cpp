// Starting the program again in place of this process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"
#include "os/os.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/process_arguments.hpp"

namespace ostrel::gtk {

// Any thread. The program image is replaced at once, so nothing of this process runs on.
void GtkShellApp::restart() {
  std::fflush(nullptr);
  auto args = own_arguments();
  auto argv = argv_of(args);
  const auto exe = os::executable_path();
  if (!exe) {
    log::error("could not restart: " + exe.error_text());
    os::end_process(EXIT_FAILURE);
  }
  execv(exe->c_str(), argv.data());
  log::error(std::string("could not restart: ") + g_strerror(errno));
  os::end_process(EXIT_FAILURE);
}

}  // namespace ostrel::gtk
