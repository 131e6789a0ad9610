// The body of a response, held in memory that follows the bytes that have arrived: an announced
// length only sets aside address space, and pages are committed as bytes come, so a server that
// announces a gigabyte and sends a hundred bytes costs a hundred bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::update {

class BodyBuffer {
 public:
  BodyBuffer();
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // The announced length (already checked against the limit). Sets aside address space for it
  // when nothing has arrived yet; commits no memory.
  void expect(std::uint64_t length);
  void append(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The whole body as one array; the buffer is empty afterwards.
  std::vector<std::uint8_t> take();

 private:
  class Chunk;
  void commit_ahead();

  // Bytes up to the announced length, written in place.
  std::vector<std::uint8_t> main_;
  std::size_t committed_ = 0;  // bytes of main_ whose pages are faulted in
  // Bytes without (or beyond) an announced length, in fixed-size mappings released as they are
  // copied out, so the body is never held twice.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::uint64_t size_ = 0;
};

}  // namespace ostrel::update
