// The instance guard without a session bus: a client that connects and then says nothing, drips
// its message or floods the socket never holds up the first instance's main loop, and a second
// start that behaves still hands its arguments over while such a client hangs on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "platform/gtk/socket_guard.hpp"
#include "turn_loop.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::gtk::SocketGuard;
using ostrel::testing::eventually;
using ostrel::testing::turn_loop;

constexpr const char* kIdentifier = "localhost.ostrel.SocketGuardTest";

enum class Manner { silent, dripping, flooding };

// A client that connects to the guard's socket and misbehaves in `manner` for up to 20 seconds,
// or until the guard closes the connection or the test stops it.
class RudeClient {
 public:
  RudeClient(const std::string& socket_path, Manner manner) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected_) return;
    thread_ = std::thread([this, manner] {
      const auto end = std::chrono::steady_clock::now() + 20s;
      const std::string chunk(manner == Manner::flooding ? 65536 : 1, 'x');
      while (!stop_ && std::chrono::steady_clock::now() < end && !cut_off()) {
        if (manner != Manner::silent &&
            send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN) {
          cut_off_ = true;
        }
        std::this_thread::sleep_for(manner == Manner::flooding ? 1ms : 100ms);
      }
    });
  }
  ~RudeClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool connected() const { return connected_; }
  // The guard has answered or closed the connection.
  bool cut_off() {
    if (cut_off_) return true;
    char byte = 0;
    const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) cut_off_ = true;
    return cut_off_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_off_{false};
  std::thread thread_;
};

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

TEST(SocketGuard, RudeClientsNeverHoldUpTheFirstInstance) {
  std::vector<Handover> received;
  auto guard = SocketGuard::acquire(
      kIdentifier, {"ostrel-desktop"},
      [&received](const std::vector<std::string>& args, const std::string& cwd) {
        received.push_back({args, cwd});
      });
  ASSERT_TRUE(guard.ok()) << guard.error_text();
  ASSERT_NE(guard.value(), nullptr) << "another instance holds the guard";
  const std::string socket_path =
      std::string(g_get_user_runtime_dir()) + "/" + kIdentifier + ".socket";
  const std::string cwd = std::filesystem::current_path().string();

  const struct {
    const char* name;
    Manner manner;
  } cases[] = {
      {"silent", Manner::silent}, {"dripping", Manner::dripping}, {"flooding", Manner::flooding}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RudeClient rude(socket_path, c.manner);
    ASSERT_TRUE(rude.connected());

    // A second start, on a thread of its own since it waits for the answer.
    const std::vector<std::string> args{"ostrel-desktop", "--case", c.name};
    std::atomic<int> second_start{-1};  // -1 running, 0 handed over, 1 became first, 2 failed
    std::thread second([&] {
      auto later = SocketGuard::acquire(kIdentifier, args, {});
      second_start = !later.ok() ? 2 : later.value() ? 1 : 0;
    });
    const auto handed_over = [&] {
      for (const auto& h : received) {
        if (h.args == args && h.cwd == cwd) return true;
      }
      return false;
    };
    EXPECT_TRUE(eventually([&] { return handed_over() && second_start != -1; }, 10s, turn_loop))
        << "the second start's arguments did not arrive while a " << c.name << " client hung on";
    // The rude client is cut off in bounded time, whatever it does.
    EXPECT_TRUE(eventually([&] { return rude.cut_off(); }, 10s, turn_loop));
    eventually([&] { return second_start != -1; }, 20s, turn_loop);
    second.join();
    EXPECT_EQ(second_start, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The guard's lock and socket live in a runtime folder of this run's own.
  char folder[] = "/tmp/ostrel-socket-guard-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_RUNTIME_DIR", folder, 1);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
