/*
 * Fetches the process's arguments, putting in a program name when there are none, and builds a
 * null-terminated argv that points into the caller's strings.
 */
#include "platform/gtk/process_arguments.hpp"

#include "os/os.hpp"

namespace ostrel::gtk {

std::vector<std::string> own_arguments() {
  std::vector<std::string> args = os::process_arguments();
  if (args.empty()) args.emplace_back("ostrel-desktop");
  return args;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace ostrel::gtk
