#include "update_client/body_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ostrel::update {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Pages are faulted in this far ahead of the last byte that arrived, in one call, instead of one
// fault per page inside the copy.
constexpr std::size_t kCommitAhead = std::size_t{8} << 20;
// Below this an announced length is simply reserved: nothing to gain from the page work.
constexpr std::uint64_t kLargeBody = std::uint64_t{8} << 20;

std::uintptr_t page_size() {
  static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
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
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
  }
  ~Chunk() {
    if (mapped_ > 0) ::munmap(data_ + (kSize - mapped_), mapped_);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  [[nodiscard]] bool full() const { return used_ == kSize; }
  // Copies as much of `bytes` as fits; returns how much did.
  std::size_t fill(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), kSize - used_);
    std::memcpy(data_ + used_, bytes.data(), n);
    used_ += n;
    return n;
  }
  // Appends the content to `out`, a piece at a time, returning each piece to the system as soon
  // as it is copied.
  void move_to(std::vector<std::uint8_t>& out) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < used_; at += kPiece) {
      const std::size_t n = std::min(kPiece, used_ - at);
      out.insert(out.end(), data_ + at, data_ + at + n);
      ::munmap(data_ + at, kPiece);
      mapped_ -= kPiece;
    }
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t used_ = 0;
  std::size_t mapped_ = kSize;
};

BodyBuffer::BodyBuffer() = default;
BodyBuffer::~BodyBuffer() = default;

void BodyBuffer::expect(std::uint64_t length) {
  if (size_ != 0 || length <= main_.capacity()) return;
  // Address space only: no page of it is touched until bytes arrive.
  main_.reserve(static_cast<std::size_t>(length));
  committed_ = 0;
  if (length < kLargeBody) return;
  // Large pages make each fault cover 2 MiB; the buffer is faulted in as it fills.
  const auto begin = reinterpret_cast<std::uintptr_t>(main_.data());
  const std::uintptr_t first = round_up(begin, kHugePage);
  const std::uintptr_t last = round_down(begin + main_.capacity(), kHugePage);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void BodyBuffer::commit_ahead() {
  if (main_.capacity() < kLargeBody || committed_ >= main_.capacity()) return;
  if (main_.size() + kCommitAhead / 2 < committed_) return;
  const std::size_t target = std::min(main_.capacity(), main_.size() + kCommitAhead);
  const auto base = reinterpret_cast<std::uintptr_t>(main_.data());
  const std::uintptr_t from = round_up(base + committed_, page_size());
  const std::uintptr_t to = round_down(base + target, page_size());
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  committed_ = target;
}

void BodyBuffer::append(std::span<const std::uint8_t> bytes) {
  size_ += bytes.size();
  if (chunks_.empty()) {
    const std::size_t fits = std::min(bytes.size(), main_.capacity() - main_.size());
    if (fits > 0) {
      commit_ahead();
      main_.insert(main_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fits));
      bytes = bytes.subspan(fits);
    }
  }
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back()->full()) chunks_.push_back(std::make_unique<Chunk>());
    bytes = bytes.subspan(chunks_.back()->fill(bytes));
  }
}

std::vector<std::uint8_t> BodyBuffer::take() {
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
  committed_ = 0;
  size_ = 0;
  return out;
}

}  // namespace ostrel::update
