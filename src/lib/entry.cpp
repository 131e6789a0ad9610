// The program's entry operation, kept apart so tests can link the rest without a platform.
#include "lib/app_shell.hpp"

namespace ostrel {

void run() {
  auto backend = fw::make_platform_backend();
  const BuildConfig& config = build_config();
  run_app(*backend, assemble(config), build_context(config));
}

}  // namespace ostrel
