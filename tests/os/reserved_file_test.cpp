// Taking a file name for a download: the first free numbered name, taken once however many ask at
// the same time, and the finished file put in its place without touching anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "os/reserved_file.hpp"

namespace ostrel::os {
namespace {

namespace fs = std::filesystem;

class ReservedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = temp_folder();
    ASSERT_TRUE(temp.ok()) << temp.error_text();
    std::random_device random;
    folder_ = *temp / ("ostrel-reserved-test-" + std::to_string(random()));
    ASSERT_TRUE(create_new_folder(folder_).value());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path folder_;
};

TEST_F(ReservedFileTest, TakesTheFirstFreeNameAndLeavesTakenOnesAlone) {
  write(folder_ / "orders.csv", "mine");
  write(folder_ / "orders (1).csv", "mine too");
  // A link counts as taken, and is not followed.
  fs::create_symlink(folder_ / "elsewhere.csv", folder_ / "orders (2).csv");
  auto reserved = ReservedFile::reserve(folder_, "orders.csv");
  ASSERT_TRUE(reserved.ok()) << reserved.error_text();
  EXPECT_EQ(reserved->path(), folder_ / "orders (3).csv");
  EXPECT_TRUE(fs::is_regular_file(reserved->path()));
  EXPECT_EQ(fs::file_size(reserved->path()), 0u);
  EXPECT_EQ(read(folder_ / "orders.csv"), "mine");
  EXPECT_EQ(read(folder_ / "orders (1).csv"), "mine too");
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.csv"));
}

TEST_F(ReservedFileTest, ManyReservationsOfOneNameAtOnceGetAsManyNames) {
  constexpr int kCount = 16;
  std::vector<std::optional<ReservedFile>> taken(kCount);
  std::vector<std::string> errors(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      auto reserved = ReservedFile::reserve(folder_, "report.csv");
      if (reserved) {
        taken[i].emplace(std::move(*reserved));
      } else {
        errors[i] = reserved.error_text();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<fs::path> names;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(taken[i]) << errors[i];
    names.insert(taken[i]->path());
  }
  EXPECT_EQ(names.size(), std::size_t{kCount});
  EXPECT_TRUE(names.contains(folder_ / "report.csv"));
  EXPECT_TRUE(names.contains(folder_ / ("report (" + std::to_string(kCount - 1) + ").csv")));
}

TEST_F(ReservedFileTest, TheFinishedFileReplacesOnlyItsOwnEmptyFile) {
  const fs::path work = create_private_folder(folder_, ".work-").value();
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(work.filename().string().rfind(".work-", 0), 0u);
  EXPECT_NE(create_private_folder(folder_, ".work-").value(), work);

  {
    auto reserved = ReservedFile::reserve(folder_, "a.txt").value();
    write(work / "a.txt", "complete");
    ASSERT_TRUE(reserved.put_in_place(work / "a.txt").ok());
    EXPECT_EQ(read(folder_ / "a.txt"), "complete");
    EXPECT_FALSE(fs::exists(work / "a.txt"));
  }
  // Put in place, the file stays when the reservation goes.
  EXPECT_EQ(read(folder_ / "a.txt"), "complete");

  {
    // Given up (or dropped) before anything was put in place, the empty file goes.
    auto dropped = ReservedFile::reserve(folder_, "b.txt").value();
    auto given_up = ReservedFile::reserve(folder_, "c.txt").value();
    given_up.give_up();
    EXPECT_FALSE(fs::exists(folder_ / "c.txt"));
  }
  EXPECT_FALSE(fs::exists(folder_ / "b.txt"));

  // Someone else wrote at the reserved name meanwhile: nothing of theirs is replaced or removed.
  auto reserved = ReservedFile::reserve(folder_, "d.txt").value();
  fs::remove(reserved.path());
  write(reserved.path(), "theirs");
  write(work / "d.txt", "ours");
  EXPECT_FALSE(reserved.put_in_place(work / "d.txt").ok());
  reserved.give_up();
  EXPECT_EQ(read(folder_ / "d.txt"), "theirs");
  EXPECT_EQ(read(work / "d.txt"), "ours");
}

}  // namespace
}  // namespace ostrel::os
