// A file name taken in a folder for a file the shell is about to write there (a download), and
// the private folder it is written in meanwhile. Linux only: the Windows engine saves its own
// downloads.
//
// The name is taken by creating an empty file with exclusive creation, so no other writer (a
// second download of the same name, another program) can take it too; the finished file is then
// renamed onto it, which replaces the empty file in one step. Nothing here ever replaces or
// removes a file it did not create.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace ostrel::os {

class ReservedFile {
 public:
  // How many numbered names are tried before giving up.
  static constexpr unsigned kMaxNumber = 9999;

  // Creates the first free one of `name`, "name (1)", "name (2)", ... (file_names.hpp) in
  // `folder`, as an empty file. `name` must be a safe file name.
  static Result<ReservedFile> reserve(const std::filesystem::path& folder, std::string_view name);

  ReservedFile(ReservedFile&& other) noexcept;
  ReservedFile& operator=(ReservedFile&&) = delete;
  // Gives the name up when nothing was put in place.
  ~ReservedFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Renames `complete` (on the same file system) onto the reserved name. Fails, leaving both as
  // they are, when the name no longer holds the empty file this created (someone removed or
  // replaced it meanwhile).
  Status put_in_place(const std::filesystem::path& complete);

  // Removes the empty file, when the name still holds it.
  void give_up();

 private:
  ReservedFile(std::filesystem::path path, std::uint64_t device, std::uint64_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}
  [[nodiscard]] bool still_ours() const;

  std::filesystem::path path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool settled_ = false;  // put in place or given up
};

// A new folder in `parent`, readable by the user only, named `prefix` and a random part: a place
// no one else writes in.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix);

}  // namespace ostrel::os
