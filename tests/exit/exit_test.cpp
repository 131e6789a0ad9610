// How the process ends: with the right status and lines, in every way it can end, while another
// thread is still at work, and without running static destructors or exit handlers under it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ostrel::testing::eventually;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One run of the exiting shell, its output in files of its own.
class Shell {
 public:
  Shell(const fs::path& dir, const std::string& name, const std::vector<std::string>& args)
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    std::vector<std::string> all{OSTREL_EXITING_SHELL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    started_ = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&files);
  }

  [[nodiscard]] bool started() const { return started_; }
  // The exit status; -1 when it did not exit normally (a signal, a crash).
  int wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  [[nodiscard]] std::string out() const { return read_all(out_); }
  [[nodiscard]] std::string err() const { return read_all(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool started_ = false;
};

class Exit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-exit-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // An identifier of this test run's own, so that no other instance answers for it.
  [[nodiscard]] static std::string identifier(const std::string& name) {
    return "localhost.ostrel.exit" + name + ".p" + std::to_string(getpid());
  }
  static void expect_no_clean_up_ran(const Shell& shell) {
    EXPECT_EQ(shell.err().find("static destructors ran"), std::string::npos) << shell.err();
    EXPECT_EQ(shell.err().find("exit handlers ran"), std::string::npos) << shell.err();
  }
  fs::path dir_;
};

TEST_F(Exit, EndsWithTheRightStatusAndLineWhileAThreadWorks) {
  struct Case {
    std::string scenario;
    std::string identifier;
    int status;
    std::string error_line;  // empty: none expected
  };
  const std::vector<Case> cases = {
      {"setup-fails", identifier("setup"), 1, "Failed to setup app: the tray could not be built\n"},
      {"exit", identifier("asked"), 3, ""},
      {"exit", "not an identifier", 1,
       "error while building the Ostrel desktop app: \"not an identifier\" is not a valid "
       "application identifier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario + " " + c.identifier);
    Shell shell(dir_, c.scenario, {c.scenario, c.identifier});
    ASSERT_TRUE(shell.started());
    EXPECT_EQ(shell.wait(), c.status) << shell.err();
    if (c.error_line.empty()) {
      EXPECT_EQ(shell.err(), "");
    } else {
      EXPECT_EQ(shell.err(), c.error_line);
    }
    EXPECT_NE(shell.out().find("[Ostrel Desktop] still working\n"), std::string::npos);
    expect_no_clean_up_ran(shell);
  }
}

TEST_F(Exit, ASecondStartEndsWithZeroAfterHandingOver) {
  const std::string id = identifier("second");
  Shell first(dir_, "first", {"wait", id});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] {
    return first.out().find("[Ostrel Desktop] ready\n") != std::string::npos;
  })) << first.err();

  Shell second(dir_, "second", {"wait", id});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out().find("ready"), std::string::npos) << "the second start set up a shell";
  EXPECT_EQ(second.err(), "");
  expect_no_clean_up_ran(second);

  // The running instance got the handover: its second-launch callback asks it to exit.
  EXPECT_EQ(first.wait(), 0) << first.err();
  expect_no_clean_up_ran(first);
}

}  // namespace
