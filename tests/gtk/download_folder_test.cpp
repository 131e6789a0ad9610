// Which folder downloads go to: the user-dirs file's XDG_DOWNLOAD_DIR, else the environment's,
// else ~/Downloads; the home folder itself (a folder switched off) and relative values count as
// unset.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/gtk/downloads.hpp"

namespace ostrel::gtk {
namespace {

struct FolderCase {
  const char* user_dirs;
  std::optional<std::string> environment;
  std::string folder;
};

TEST(DownloadFolder, UserDirsThenEnvironmentThenDownloadsInHome) {
  const FolderCase cases[] = {
      {"/home/ana/Saved", std::nullopt, "/home/ana/Saved"},
      {"/home/ana/Saved", "/home/ana/Env", "/home/ana/Saved"},
      {nullptr, "/home/ana/Env", "/home/ana/Env"},
      {nullptr, std::nullopt, "/home/ana/Downloads"},
      {"/home/ana", std::nullopt, "/home/ana/Downloads"},
      {"/home/ana/", "/home/ana/Env", "/home/ana/Env"},
      {"/home/ana/./", std::nullopt, "/home/ana/Downloads"},
      {nullptr, "/home/ana", "/home/ana/Downloads"},
      {nullptr, "relative/dir", "/home/ana/Downloads"},
      {"", "", "/home/ana/Downloads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_download_folder(c.user_dirs, c.environment, "/home/ana").string(), c.folder)
        << (c.user_dirs ? c.user_dirs : "(unset)") << " / " << c.environment.value_or("(unset)");
  }
}

}  // namespace
}  // namespace ostrel::gtk
