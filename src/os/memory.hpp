// Memory taken from the system a mapping at a time, with hints about how it will be used, for
// buffers that follow what arrives instead of what was announced (the update client's bodies).
// The hints are only hints: where the system lacks one, it does nothing.
#pragma once

#include <cstddef>

namespace ostrel::os {

// The size of the system's memory pages.
std::size_t page_size();

// `size` bytes of fresh zeroed read-write memory; null when the system has none to give.
void* map_pages(std::size_t size);
// Hands pages back: [at, at + size) must lie in one mapping of map_pages, on page boundaries.
void unmap_pages(void* at, std::size_t size);

// Asks for [at, at + size) to be backed by large pages (fewer faults on a long copy).
void prefer_large_pages(void* at, std::size_t size);
// Faults [at, at + size) in now, writable, so that a later first touch costs nothing.
void populate_pages(void* at, std::size_t size);

}  // namespace ostrel::os
