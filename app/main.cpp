#include "lib/app_shell.hpp"

int main() {
  ostrel::run();
}
