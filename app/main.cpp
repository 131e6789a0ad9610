#include "framework/assembly.hpp"
#include "shell/app_shell.hpp"

int main() {
  // The platform's backend is the one this program links (the GTK one on Linux).
  ostrel::run(*ostrel::fw::make_platform_backend());
}
