// What every OS shares of ending the process: flush the standard streams, then end without the
// clean-up that would run under other threads.
#include <cstdio>
#include <cstdlib>

#include "os/os.hpp"

namespace ostrel::os {

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace ostrel::os
