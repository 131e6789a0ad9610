#include "config/permissions.hpp"

namespace ostrel {
namespace generated {
const fw::AccessTable& access_table();
}

const fw::AccessTable& resolved_access_table() {
  return generated::access_table();
}

}  // namespace ostrel
