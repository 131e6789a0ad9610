#include "update_client/body_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "os/memory.hpp"

namespace ostrel::update_client {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Pages are faulted in ahead of the bytes that arrived by as much as has arrived, between 2 MiB and
// 16 MiB: what a lying length can cost beyond the bytes that came.
constexpr std::size_t kCommitAhead = std::size_t{16} << 20;
constexpr std::size_t kWakeStep = std::size_t{1} << 20;
std::size_t ahead(std::size_t arrived) {
  return std::min(kCommitAhead, std::max(std::size_t{2} << 20, arrived));
}
// Below this an announced length is simply reserved: nothing to gain from the page work.
constexpr std::uint64_t kLargeBody = std::uint64_t{8} << 20;

std::uintptr_t page_size() {
  return static_cast<std::uintptr_t>(os::page_size());
}

void* address(std::uintptr_t at) {
  return reinterpret_cast<void*>(at);
}

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t to) {
  return (v + to - 1) & ~(to - 1);
}
std::uintptr_t round_down(std::uintptr_t v, std::uintptr_t to) {
  return v & ~(to - 1);
}

}  // namespace

// One anonymous mapping; its front can be handed back to the system once it has been copied out.
class BodyBuffer::Chunk {
 public:
  static constexpr std::size_t kSize = std::size_t{4} << 20;

  Chunk() {
    void* p = os::map_pages(kSize);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
  }
  ~Chunk() {
    if (mapped_ > 0) os::unmap_pages(data_ + (kSize - mapped_), mapped_);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  [[nodiscard]] bool full() const { return used_ == kSize; }
  // Copies as much of `bytes` as fits; returns where the copied part now lies.
  std::span<const std::uint8_t> fill(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), kSize - used_);
    std::memcpy(data_ + used_, bytes.data(), n);
    used_ += n;
    return {data_ + used_ - n, n};
  }
  // Appends the content to `out`, a piece at a time, returning each piece to the system as soon
  // as it is copied.
  void move_to(std::vector<std::uint8_t>& out) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < used_; at += kPiece) {
      const std::size_t n = std::min(kPiece, used_ - at);
      out.insert(out.end(), data_ + at, data_ + at + n);
      os::unmap_pages(data_ + at, kPiece);
      mapped_ -= kPiece;
    }
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t used_ = 0;
  std::size_t mapped_ = kSize;
};

BodyBuffer::BodyBuffer() = default;
BodyBuffer::~BodyBuffer() {
  stop_prefault();
}

void BodyBuffer::expect(std::uint64_t length) {
  if (size_ != 0 || length <= main_.capacity()) return;
  stop_prefault();
  // Address space only: no page of it is touched until bytes arrive.
  main_.reserve(static_cast<std::size_t>(length));
  if (length < kLargeBody) return;
  // Large pages make each fault cover 2 MiB, and the prefault thread takes them ahead of the copy.
  const auto begin = reinterpret_cast<std::uintptr_t>(main_.data());
  const std::uintptr_t first = round_up(begin, kHugePage);
  const std::uintptr_t last = round_down(begin + main_.capacity(), kHugePage);
  if (last > first) os::prefer_large_pages(address(first), last - first);
  start_prefault();
}

void BodyBuffer::start_prefault() {
  prefault_stop_ = false;
  arrived_.store(0, std::memory_order_relaxed);
  try {
    prefault_ = std::thread([this] { prefault_loop(); });
  } catch (const std::system_error&) {
    // Without the helper the pages are faulted in by the copy itself.
  }
}

void BodyBuffer::stop_prefault() {
  if (!prefault_.joinable()) return;
  {
    std::lock_guard guard(prefault_lock_);
    prefault_stop_ = true;
  }
  prefault_wake_.notify_one();
  prefault_.join();
}

// Runs on the prefault thread: keeps the pages up to kCommitAhead past the arrived bytes faulted
// in. It only asks the kernel to populate address space that main_ owns and never moves while the
// thread runs; it reads and writes no byte of the body.
void BodyBuffer::prefault_loop() {
  const auto base = reinterpret_cast<std::uintptr_t>(main_.data());
  const std::size_t capacity = main_.capacity();
  std::size_t committed = 0;
  while (committed < capacity) {
    std::size_t target = 0;
    {
      std::unique_lock guard(prefault_lock_);
      prefault_wake_.wait(guard, [&] {
        const std::size_t arrived = arrived_.load(std::memory_order_relaxed);
        return prefault_stop_ || (arrived > 0 && arrived + ahead(arrived) / 2 > committed);
      });
      if (prefault_stop_) return;
      const std::size_t arrived = arrived_.load(std::memory_order_relaxed);
      target = std::min(capacity, arrived + ahead(arrived));
    }
    const std::uintptr_t from = round_up(base + committed, page_size());
    const std::uintptr_t to = target == capacity ? round_down(base + target, page_size())
                                                 : round_down(base + target, kHugePage);
    if (to > from) os::populate_pages(address(from), to - from);
    committed = std::max(committed, static_cast<std::size_t>(to - base));
    if (target == capacity) return;
  }
}

void BodyBuffer::append(std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& stored) {
  size_ += bytes.size();
  if (chunks_.empty()) {
    const std::size_t fits = std::min(bytes.size(), main_.capacity() - main_.size());
    if (fits > 0) {
      const std::size_t at = main_.size();
      main_.insert(main_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fits));
      if (prefault_.joinable()) {
        const std::size_t before = arrived_.load(std::memory_order_relaxed);
        arrived_.store(main_.size(), std::memory_order_relaxed);
        // Woken once per half window, not once per write.
        if (before / kWakeStep != main_.size() / kWakeStep) prefault_wake_.notify_one();
      }
      if (stored) stored({main_.data() + at, fits});
      bytes = bytes.subspan(fits);
    }
  }
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back()->full()) chunks_.push_back(std::make_unique<Chunk>());
    const std::span<const std::uint8_t> piece = chunks_.back()->fill(bytes);
    if (stored) stored(piece);
    bytes = bytes.subspan(piece.size());
  }
}

std::vector<std::uint8_t> BodyBuffer::take() {
  stop_prefault();
  std::vector<std::uint8_t> out;
  if (chunks_.empty()) {
    out = std::move(main_);
  } else {
    out.reserve(static_cast<std::size_t>(size_));
    out.insert(out.end(), main_.begin(), main_.end());
    main_ = {};
    for (auto& chunk : chunks_) {
      chunk->move_to(out);
      chunk.reset();
    }
  }
  main_ = {};
  chunks_.clear();
  size_ = 0;
  return out;
}

}  // namespace ostrel::update_client
