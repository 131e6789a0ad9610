// Windows: committed virtual memory. Large pages need a privilege the program does not hold, and
// committed memory is faulted in cheaply on first touch, so both hints do nothing.
#include <windows.h>

#include "os/memory.hpp"

namespace ostrel::os {

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

void* map_pages(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_pages(void* at, std::size_t size) {
  // Part of a mapping can only be decommitted: the memory goes back, the address range stays
  // reserved (address space, not memory).
  VirtualFree(at, size, MEM_DECOMMIT);
}

void prefer_large_pages(void*, std::size_t) {}

void populate_pages(void*, std::size_t) {}

}  // namespace ostrel::os
