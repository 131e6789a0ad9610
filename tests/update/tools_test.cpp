// The release engineers' tools, run as programs against the test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace ostrel::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::bytes_of;
using testing::lines_of;
using testing::make_temp_folder;
using testing::MinisignKey;
using testing::ProcessResult;
using testing::release_key;
using testing::run_process;
using testing::server;
using testing::TestServer;

ProcessResult release_check(std::vector<std::string> args,
                            const std::string& program = OSTREL_RELEASE_CHECK) {
  args.insert(args.begin(), program);
  return run_process(args);
}

// A feed with one signed package under `key`; returns the manifest's address.
std::string publish(const std::string& name, const std::string& package, const std::string& key,
                    const std::string& version = "2.1.0") {
  server().put(name + ".pkg", package);
  const json manifest = {
      {"version", version},
      {"notes", "n"},
      {"platforms",
       {{key,
         {{"url", server().url("/file/" + name + ".pkg")},
          {"signature",
           release_key().sign(bytes_of(package), "timestamp:1\tversion:" + version)}}}}}};
  server().put(name + ".json", manifest.dump());
  return server().url("/file/" + name + ".json");
}

TEST(ReleaseCheck, RecordUpToDateErrorsAndUsage) {
  const std::string feed = publish("feed", "MZ release", "windows-x86_64-nsis");
  const std::string ca = server().ca_file().string();
  const std::string key = release_key().pubkey_text();

  auto found = release_check(
      {"--endpoint", feed, "--pubkey", key, "--bundle-type", "nsis", "--ca-file", ca});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  const json record = json::parse(found.out);
  EXPECT_EQ(record["version"], "2.1.0");
  EXPECT_EQ(record["current_version"], "2.0.3");  // this build's version
  EXPECT_EQ(record["platform_key"], "windows-x86_64-nsis");
  EXPECT_EQ(record["url"], server().url("/file/feed.pkg"));
  EXPECT_EQ(record["notes"], "n");
  EXPECT_TRUE(record["pub_date"].is_null());
  EXPECT_FALSE(record["signature"].get<std::string>().empty());

  auto current = release_check(
      {"--endpoint", feed, "--pubkey", key, "--current-version", "2.1.0", "--ca-file", ca});
  EXPECT_EQ(current.exit_code, 1);
  EXPECT_EQ(current.out, "up to date\n");

  auto missing =
      release_check({"--endpoint", server().url("/status/404"), "--pubkey", key, "--ca-file", ca});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "Could not fetch a valid release JSON from the remote\n");

  // No switch turns certificate checks off: without the test CA the server is not trusted.
  auto untrusted = release_check({"--endpoint", feed, "--pubkey", key});
  EXPECT_EQ(untrusted.exit_code, 2);
  EXPECT_TRUE(untrusted.err.starts_with("request to " + feed + " failed: ")) << untrusted.err;

  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"--endpoint"},
           {"--endpoint", feed, "--insecure"},
           {"--endpoint", feed, "--print-install-command"},
           {"--endpoint", feed, "--bundle-type", "exe"},
           {"--endpoint", feed, "--pubkey", key, "--pubkey", key}}) {
    EXPECT_EQ(release_check(args).exit_code, 64) << json(args).dump();
  }
}

TEST(ReleaseCheck, DownloadAndInstallCommand) {
  const std::string feed = publish("install", "MZ installer bytes", "windows-x86_64-nsis");
  const fs::path key_file = make_temp_folder("ostrel-key") / "key.txt";
  testing::write_file(key_file, release_key().pubkey_text() + "\n");
  const std::vector<std::string> base = {
      "--endpoint",    feed,   "--pubkey-file", key_file.string(),
      "--bundle-type", "nsis", "--ca-file",     server().ca_file().string()};

  auto args = base;
  args.insert(args.end(), {"--download", "--print-install-command", "--relaunch", "--",
                           "/opt/ostrel/ostrel-desktop", "--flag", "C:\\My Folder\\"});
  auto now = release_check(args);
  ASSERT_EQ(now.exit_code, 0) << now.err;
  auto lines = lines_of(now.out);
  ASSERT_EQ(lines.size(), 4u) << now.out;
  EXPECT_EQ(lines[1], "verified 18 bytes");
  EXPECT_TRUE(lines[2].ends_with("/Ostrel-2.1.0-installer.exe")) << lines[2];
  EXPECT_FALSE(fs::exists(lines[2]));  // the temporary staging is gone again
  EXPECT_EQ(lines[3], "/P /UPDATE /R /ARGS --flag \"C:\\My Folder\\\\\"");

  args = base;
  args.insert(args.end(), {"--download", "--print-install-command"});
  auto on_quit = release_check(args);
  ASSERT_EQ(on_quit.exit_code, 0) << on_quit.err;
  EXPECT_EQ(lines_of(on_quit.out).back(), "/P /UPDATE");

  // A package changed after signing is refused with the client's words.
  server().put("install.pkg", "MZ installer bytez");
  args = base;
  args.push_back("--download");
  auto tampered = release_check(args);
  EXPECT_EQ(tampered.exit_code, 2);
  EXPECT_EQ(tampered.err, "The signature verification failed\n");
}

TEST(MarkBundle, PackagedExecutableKnowsItsKind) {
  const std::string feed =
      publish("msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "windows-x86_64-msi");
  const std::vector<std::string> args = {"--endpoint", feed,
                                         "--pubkey",   release_key().pubkey_text(),
                                         "--ca-file",  server().ca_file().string(),
                                         "--download", "--print-install-command"};

  // Never packaged: only the plain key is tried.
  auto unpackaged = release_check(args);
  EXPECT_EQ(unpackaged.exit_code, 2);
  EXPECT_EQ(unpackaged.err,
            "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response "
            "`platforms` object\n");

  const fs::path copy = make_temp_folder("ostrel-mark") / "ostrel-release-check";
  fs::copy_file(OSTREL_RELEASE_CHECK, copy);
  auto marked = run_process({OSTREL_MARK_BUNDLE, copy.string(), "msi"});
  ASSERT_EQ(marked.exit_code, 0) << marked.err;
  ::setenv("SYSTEMROOT", "C:\\Windows", 1);
  auto packaged = release_check(args, copy.string());
  ::unsetenv("SYSTEMROOT");
  ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
  auto lines = lines_of(packaged.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(json::parse(lines[0])["platform_key"], "windows-x86_64-msi");
  EXPECT_EQ(lines[2], "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_TRUE(lines[3].starts_with("/i /")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("/Ostrel-2.1.0-installer.msi /passive /promptrestart"))
      << lines[3];

  const fs::path plain = make_temp_folder("ostrel-mark") / "plain";
  testing::write_file(plain, "no marker here");
  EXPECT_EQ(run_process({OSTREL_MARK_BUNDLE, plain.string(), "msi"}).exit_code, 1);
  EXPECT_EQ(run_process({OSTREL_MARK_BUNDLE, copy.string(), "exe"}).exit_code, 64);
}

}  // namespace
}  // namespace ostrel::update
