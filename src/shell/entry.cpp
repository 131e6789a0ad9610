// The program's entry operation.
#include "shell/app_shell.hpp"

namespace ostrel {

void run(fw::Backend& backend) {
  const BuildConfig& config = build_config();
  run_app(backend, assemble(config), build_context(config));
}

}  // namespace ostrel
