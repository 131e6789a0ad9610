// What the update tests share: a real HTTPS server on 127.0.0.1 with a CA made for this run, real
// minisign keys and signatures, and running command-line programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::update_client::testing {

namespace fs = std::filesystem;

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` (searched in PATH) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv);

// A fresh folder under the system temporary folder, removed with the test process.
fs::path make_temp_folder(const std::string& stem);

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const fs::path& path, const std::string& text);
std::string read_file(const fs::path& path);
std::vector<std::uint8_t> bytes_of(const std::string& text);
std::string base64(const std::string& bytes);
// The lines of `text`, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);
// A zip archive made by Python's zipfile from entries {"name", "data", "unix_mode"?,
// "unicode_path"?}; names are stored exactly as given (see make_zip.py).
std::vector<std::uint8_t> zip_of(const std::string& entries_json);

// Started on first use, stopped when the test process ends.
class TestServer {
 public:
  static TestServer& get();
  // "https://127.0.0.1:PORT" + path
  [[nodiscard]] std::string url(const std::string& path) const;
  // A file served at url("/file/" + name).
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  void put(const std::string& name, const std::string& text) const;
  [[nodiscard]] fs::path ca_file() const { return certs_ / "ca.pem"; }
  [[nodiscard]] fs::path other_ca_file() const { return certs_ / "other-ca.pem"; }

 private:
  TestServer();
  fs::path certs_;
  fs::path root_;
  int port_ = 0;
};

// A minisign key pair without password, made by the minisign tool.
class MinisignKey {
 public:
  explicit MinisignKey(const std::string& name);
  // Base64 of the public key file, as the build's key text.
  [[nodiscard]] std::string pubkey_text() const;
  // Base64 of the signature file minisign writes for `package` with `trusted_comment`.
  [[nodiscard]] std::string sign(const std::vector<std::uint8_t>& package,
                                 const std::string& trusted_comment, bool legacy = false) const;
  // The secret key file (made without a password), for tools that sign with minisign themselves.
  [[nodiscard]] fs::path secret_key_file() const { return dir_ / "key.sec"; }

 private:
  fs::path dir_;
};

// The server and the release key of this test process.
const TestServer& server();
const MinisignKey& release_key();

}  // namespace ostrel::update_client::testing
