// The download: one GET into memory, then the signature decides whether the bytes are returned.
// A prehashed signature signs the package's hash, so the package is hashed while it downloads and
// the signature is checked as soon as the last byte is in; a legacy signature signs the bytes
// themselves and is checked over the whole package afterwards.
//
// Threads: download_update runs on its caller's thread; for a prehashed signature one helper
// thread (the "hasher") hashes the stored bytes behind the transfer and ends before the call
// returns.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "update_client/http.hpp"
#include "update_client/update_client.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update_client {
namespace {

// Hashes the package's stored pieces in order, on the hasher thread when one can be started, so
// the hash costs the transfer no time; otherwise right away on the calling thread.
class StreamingHasher {
 public:
  static constexpr std::size_t kBatch = std::size_t{1} << 20;

  StreamingHasher() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~StreamingHasher() { stop(); }
  StreamingHasher(const StreamingHasher&) = delete;
  StreamingHasher& operator=(const StreamingHasher&) = delete;

  // Called on the transfer's thread; `piece` stays valid until stop() has returned.
  void add(std::span<const std::uint8_t> piece) {
    if (!thread_.joinable()) {
      hasher_.update(piece);
      return;
    }
    bool wake = false;
    {
      std::lock_guard guard(lock_);
      if (!pending_.empty() && pending_.back().data() + pending_.back().size() == piece.data()) {
        pending_.back() = {pending_.back().data(), pending_.back().size() + piece.size()};
      } else {
        pending_.push_back(piece);
      }
      pending_bytes_ += piece.size();
      // A sleeping hasher is woken once a batch has gathered, not for every piece: a wake-up per
      // TLS record costs more than the hashing it schedules.
      wake = idle_ && pending_bytes_ >= kBatch;
      if (wake) idle_ = false;
    }
    if (wake) wake_.notify_one();
  }

  // Waits until every piece is hashed.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  PackageDigest finish() {
    stop();
    return hasher_.finish();
  }

 private:
  // The hasher thread: takes the oldest piece, hashes it outside the lock.
  void run() {
    while (true) {
      std::span<const std::uint8_t> piece;
      {
        std::unique_lock guard(lock_);
        if (pending_.empty() || (!done_ && pending_bytes_ < kBatch)) {
          idle_ = true;
          wake_.wait(guard, [this] { return done_ || !idle_; });
          idle_ = false;
        }
        if (pending_.empty()) return;
        piece = pending_.front();
        pending_.pop_front();
        pending_bytes_ -= piece.size();
      }
      hasher_.update(piece);
    }
  }

  PackageHasher hasher_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::span<const std::uint8_t>> pending_;
  std::size_t pending_bytes_ = 0;
  bool idle_ = false;  // the hasher waits for a batch
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::vector<std::uint8_t>> download_update(const UpdateRecord& update) {
  std::optional<StreamingHasher> hasher;
  BodyObserver observer;
  if (is_prehashed_signature(update.signature)) {
    hasher.emplace();
    observer.stored = [&hasher](std::span<const std::uint8_t> piece) { hasher->add(piece); };
    observer.finished = [&hasher] { hasher->stop(); };
  }
  auto response = http_get(update.url, update.request, "application/octet-stream", observer);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return make_error("`Download request failed with status: " + status_text(response->status) +
                      "`");
  }
  std::optional<PackageDigest> digest;
  if (hasher) digest = hasher->finish();
  const VerifyRequest verify{update.installer.pubkey, update.signature, update.version,
                             update.installer.require_signed_version};
  if (auto verified = verify_package(response->body, verify, digest ? &*digest : nullptr);
      !verified) {
    return verified.error();
  }
  return std::move(response->body);
}

}  // namespace ostrel::update_client
