#include "os/shared_library.hpp"

#include <dlfcn.h>

namespace ostrel::os {

Result<SharedLibrary> SharedLibrary::load(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return make_error("could not load " + soname + ": " + (why ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  dlerror();  // clears an earlier error, so that a null symbol is told from a missing one
  void* address = dlsym(handle_, name);
  if (const char* why = dlerror()) {
    return make_error(soname_ + " has no " + name + ": " + why);
  }
  return address;
}

}  // namespace ostrel::os
