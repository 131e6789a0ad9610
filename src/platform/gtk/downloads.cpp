#include "platform/gtk/downloads.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/result.hpp"
#include "framework/notification.hpp"
#include "os/file_names.hpp"
#include "os/os.hpp"
#include "os/reserved_file.hpp"
#include "platform/gtk/desktop_notifications.hpp"
#include "platform/gtk/file_manager.hpp"

namespace ostrel::gtk {
namespace {

namespace fs = std::filesystem;

// The private folder the engine writes a download in, beside the finished files; hidden in file
// managers.
constexpr const char* kWorkFolderPrefix = ".ostrel-download-";

// Posting a notification waits for the notification server (kNotificationServerBound at most),
// which the main thread must never do: the notices are posted on a thread of their own
// ("download notice"), one at a time, in order. Started with the first notice.
class NoticeQueue {
 public:
  NoticeQueue() = default;
  // Main thread: waits for the notice being posted, drops the rest.
  ~NoticeQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      waiting_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  NoticeQueue(const NoticeQueue&) = delete;
  NoticeQueue& operator=(const NoticeQueue&) = delete;

  // Main thread.
  void post(std::function<void()> notice) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(notice));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

 private:
  // The "download notice" thread.
  void run() {
    os::name_this_thread("download notice");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      auto notice = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      notice();
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

fs::path download_folder() {
  const char* home = g_get_home_dir();
  return choose_download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD),
                                os::environment_value("XDG_DOWNLOAD_DIR"), home ? home : "/");
}

bool is_same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

struct Downloads::Shared {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus;
  DesktopNotifications* notifications = nullptr;
  NoticeQueue notices;

  // Main thread: the notice of a download's end.
  void tell(std::string title, std::string body, std::optional<fs::path> shown_on_click) {
    if (notifications == nullptr) return;
    DesktopNotifications::OwnClick on_click;
    if (shown_on_click) {
      // The click arrives on the main thread, where the file manager is asked.
      std::shared_ptr<GDBusConnection> click_bus(
          bus ? G_DBUS_CONNECTION(g_object_ref(bus.get())) : nullptr, [](GDBusConnection* b) {
            if (b) g_object_unref(b);
          });
      on_click = [click_bus, file = *shown_on_click] {
        show_in_file_manager(click_bus.get(), file);
      };
    }
    fw::Notification notification;
    notification.title = std::move(title);
    notification.body = std::move(body);
    notices.post([this, notification = std::move(notification), on_click = std::move(on_click)] {
      if (auto shown = notifications->show_own(notification, "Show in folder", on_click); !shown) {
        log::error("download notification failed: " + shown.error_text());
      }
    });
  }
};

namespace {

// One download, from its start to its end; freed with the engine's download object. Main thread.
struct Transfer {
  std::weak_ptr<Downloads::Shared> shared;
  std::string name = "download";  // the safe name asked for
  bool named = false;             // whether the engine has suggested one
  std::optional<os::ReservedFile> reserved;
  fs::path work;            // our private folder, empty until made
  fs::path partial;         // where the engine writes
  std::string own_failure;  // why we stopped it, when we did
  bool ended = false;

  ~Transfer() { clean_up(); }

  // Everything of ours but a file put in place: the reservation's empty file, the private folder
  // with what the engine left in it.
  void clean_up() {
    reserved.reset();
    if (!work.empty()) {
      std::error_code ignored;
      fs::remove_all(work, ignored);
      work.clear();
    }
  }

  Status prepare(const std::string& suggested) {
    name = os::safe_file_name(suggested);
    named = true;
    const fs::path folder = download_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      return make_error("could not create the download folder " + folder.string() + ": " +
                        ec.message());
    }
    auto taken = os::ReservedFile::reserve(folder, name);
    if (!taken) return taken.error();
    reserved.emplace(std::move(*taken));
    auto made = os::create_private_folder(folder, kWorkFolderPrefix);
    if (!made) return made.error();
    work = *made;
    partial = work / reserved->path().filename();
    return {};
  }

  // The finished file onto its name. A name someone else changed meanwhile is given up for the
  // next free one.
  Result<fs::path> put_in_place() {
    std::error_code ec;
    if (!fs::is_regular_file(partial, ec)) return make_error("the engine wrote no file");
    auto placed = reserved->put_in_place(partial);
    if (!placed) {
      auto again = os::ReservedFile::reserve(reserved->path().parent_path(), name);
      if (!again) return again.error();
      reserved.emplace(std::move(*again));
      placed = reserved->put_in_place(partial);
      if (!placed) return placed.error();
    }
    return reserved->path();
  }

  void finished(const fs::path& file) {
    ended = true;
    log::info("download finished: " + file.string());
    if (auto s = shared.lock()) s->tell("Download finished", file.filename().string(), file);
  }

  void failed(const std::string& reason) {
    ended = true;
    clean_up();
    log::error("download failed: " + name + ": " + reason);
    if (auto s = shared.lock()) s->tell("Download failed", name + ": " + reason, std::nullopt);
  }
};

// The name a download that failed before it was given one goes by: the last part of its address.
std::string name_from_request(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  GUri* uri = address ? g_uri_parse(address, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (uri == nullptr) return os::safe_file_name("");
  const std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  gchar* last = g_uri_unescape_string(path.substr(path.rfind('/') + 1).c_str(), nullptr);
  std::string name = os::safe_file_name(last ? last : "");
  g_free(last);
  return name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  Status prepared = transfer->prepare(suggested ? suggested : "");
  gchar* uri = nullptr;
  if (prepared) {
    uri = g_filename_to_uri(transfer->partial.c_str(), nullptr, nullptr);
    if (uri == nullptr) prepared = make_error("the download folder's name is not valid");
  }
  if (!prepared) {
    // The engine reports the stop as a failure; ours is the reason told.
    transfer->own_failure = prepared.error_text();
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->ended) return;
  if (!transfer->named) transfer->name = name_from_request(download);
  std::string reason = transfer->own_failure;
  if (reason.empty() &&
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    reason = "the download was stopped";
  }
  if (reason.empty()) reason = error && error->message ? error->message : "unknown error";
  transfer->failed(reason);
}

// The engine says "finished" after "failed" too: only a download that did not fail is put in
// place.
void on_finished(WebKitDownload*, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->ended) return;
  if (!transfer->reserved) {
    transfer->failed("the download had no destination");
    return;
  }
  auto placed = transfer->put_in_place();
  if (!placed) {
    transfer->failed(placed.error_text());
    return;
  }
  transfer->clean_up();
  transfer->finished(*placed);
}

}  // namespace

fs::path choose_download_folder(const char* user_dirs_value,
                                const std::optional<std::string>& environment_value,
                                const fs::path& home) {
  for (const std::optional<std::string>& value :
       {user_dirs_value ? std::optional<std::string>(user_dirs_value) : std::nullopt,
        environment_value}) {
    if (!value || value->empty()) continue;
    const fs::path folder(*value);
    if (folder.is_absolute() && !is_same_folder(folder, home)) return folder;
  }
  return home / "Downloads";
}

Downloads::Downloads(WebKitWebContext* context, GDBusConnection* bus,
                     DesktopNotifications* notifications)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))), shared_(std::make_shared<Shared>()) {
  if (bus) shared_->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  shared_->notifications = notifications;
  started_handler_ =
      g_signal_connect(context_, "download-started", G_CALLBACK(&on_download_started), this);
}

Downloads::~Downloads() {
  g_signal_handler_disconnect(context_, started_handler_);
  g_object_unref(context_);
  // Downloads still running go on without telling anyone (their handlers hold only a weak
  // reference); their files are still put in place or cleaned up.
  shared_.reset();
}

// Main thread. The transfer lives as long as the engine's download object.
void Downloads::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* transfer = new Transfer;
  transfer->shared = static_cast<Downloads*>(self)->shared_;
  g_object_set_data_full(G_OBJECT(download), "ostrel-download-transfer", transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), transfer);
}

}  // namespace ostrel::gtk
