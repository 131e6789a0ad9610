// The body of a response, held in memory that follows the bytes that have arrived: an announced
// length only sets aside address space, and pages are committed as bytes come, so a server that
// announces a gigabyte and sends a hundred bytes costs a hundred bytes (and the window below).
//
// Threads: used by one thread, the one running the transfer. For a large announced body it starts
// one helper thread (the "prefault" thread) that faults pages in a bounded window (at most 16 MiB)
// ahead of the bytes that have arrived, so the first touch of memory overlaps the network; it ends
// before take() returns or the buffer is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace ostrel::update_client {

class BodyBuffer {
 public:
  BodyBuffer();
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // The announced length (already checked against the limit). Sets aside address space for it
  // when nothing has arrived yet; commits no memory.
  void expect(std::uint64_t length);
  // Stores `bytes`; `stored` sees them where they now lie (one or two pieces), in memory that stays
  // valid and unchanged until take().
  void append(std::span<const std::uint8_t> bytes,
              const std::function<void(std::span<const std::uint8_t>)>& stored = {});
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The whole body as one array; the buffer is empty afterwards.
  std::vector<std::uint8_t> take();

 private:
  class Chunk;
  void start_prefault();
  void stop_prefault();
  void prefault_loop();

  // Bytes up to the announced length, written in place.
  std::vector<std::uint8_t> main_;
  // The prefault thread and what it is told: how many bytes have arrived, and when to stop.
  std::thread prefault_;
  std::mutex prefault_lock_;
  std::condition_variable prefault_wake_;
  std::atomic<std::size_t> arrived_{0};
  bool prefault_stop_ = false;
  // Bytes without (or beyond) an announced length, in fixed-size mappings released as they are
  // copied out, so the body is never held twice.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::uint64_t size_ = 0;
};

}  // namespace ostrel::update_client
