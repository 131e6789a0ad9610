// The process's own command line, for a later start's hand-over and for a restart.
#pragma once

#include <string>
#include <vector>

namespace ostrel::gtk {

// The process's own arguments, as the system has them: the entry operation takes none.
std::vector<std::string> own_arguments();

// argv-style view of `args`, valid while `args` lives.
std::vector<char*> argv_of(std::vector<std::string>& args);

}  // namespace ostrel::gtk
