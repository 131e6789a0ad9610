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

namespace ostrel::update {
namespace {

// Hashes the package's stored pieces in order, on the hasher thread when one can be started, so
// the hash costs the transfer no time; otherwise right away on the calling thread.
class StreamingHasher {
 public:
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
    {
      std::lock_guard guard(lock_);
      if (!pending_.empty() && pending_.back().data() + pending_.back().size() == piece.data()) {
        pending_.back() = {pending_.back().data(), pending_.back().size() + piece.size()};
      } else {
        pending_.push_back(piece);
      }
    }
    wake_.notify_one();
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
        wake_.wait(guard, [this] { return done_ || !pending_.empty(); });
        if (pending_.empty()) return;
        piece = pending_.front();
        pending_.pop_front();
      }
      hasher_.update(piece);
    }
  }

  PackageHasher hasher_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::span<const std::uint8_t>> pending_;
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

}  // namespace ostrel::update
