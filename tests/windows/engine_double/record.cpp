#include "record.hpp"

#include <windows.h>

#include <mutex>

#include "text.hpp"

namespace ostrel::engine_double {
namespace {

struct RecordFile {
  std::mutex lock;
  bool opened = false;
  HANDLE file = INVALID_HANDLE_VALUE;
};

RecordFile& record_file() {
  static RecordFile* file = new RecordFile;  // never destroyed: threads may write until exit
  return *file;
}

}  // namespace

void record(const nlohmann::json& line) {
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto& out = record_file();
  std::lock_guard guard(out.lock);
  if (!out.opened) {
    out.opened = true;
    if (const auto path = environment_variable(L"OSTREL_ENGINE_DOUBLE_LOG");
        path && !path->empty()) {
      out.file = CreateFileW(windows_path(*path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  if (out.file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // WriteFile goes straight to the file: a reader sees the line at once.
  WriteFile(out.file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

nlohmann::json call_line(int view, const char* call) {
  nlohmann::json line = nlohmann::json::object();
  if (view > 0) line["view"] = view;
  line["call"] = call;
  return line;
}

nlohmann::json event_line(int view, const char* event) {
  nlohmann::json line = nlohmann::json::object();
  if (view > 0) line["view"] = view;
  line["event"] = event;
  return line;
}

void record_error(const std::string& text) {
  record({{"error", text}});
}

}  // namespace ostrel::engine_double
