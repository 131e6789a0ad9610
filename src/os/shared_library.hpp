// A shared library loaded while the program runs, for a library most starts never need: loading it
// with the program would add its whole dependency tree to every start. Linux only.
#pragma once

#include <string>

#include "common/result.hpp"

namespace ostrel::os {

class SharedLibrary {
 public:
  // Loads `soname` ("libcurl.so.4") with every symbol bound now, kept out of the program's own
  // symbol lookups. The library stays loaded until the process ends: nothing unloads it, so a
  // function taken from it stays valid. Any thread.
  static Result<SharedLibrary> load(const std::string& soname);

  // The address of `name`, or an error that names the library and the symbol.
  [[nodiscard]] Result<void*> symbol(const char* name) const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;
  std::string soname_;
};

}  // namespace ostrel::os
