// Linux: anonymous mappings and madvise hints.
#include <sys/mman.h>
#include <unistd.h>

#include "os/memory.hpp"

namespace ostrel::os {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map_pages(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_pages(void* at, std::size_t size) {
  ::munmap(at, size);
}

void prefer_large_pages(void* at, std::size_t size) {
  ::madvise(at, size, MADV_HUGEPAGE);
}

void populate_pages(void* at, std::size_t size) {
  // Older kernels refuse the request (EINVAL): the pages are then faulted in by the copy itself.
  ::madvise(at, size, MADV_POPULATE_WRITE);
}

}  // namespace ostrel::os
