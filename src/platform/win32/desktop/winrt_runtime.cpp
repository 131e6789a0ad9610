#include "platform/win32/desktop/winrt_runtime.hpp"

#include "common/text.hpp"
#include "os/wide_text.hpp"

namespace ostrel::win32::winrt {
namespace {

struct Loaded {
  Functions api;
  std::string missing;  // the first function not found, or the library itself
};

template <class F>
bool load(HMODULE module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return slot != nullptr;
}

Loaded load_all() {
  Loaded loaded;
  HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!combase) {
    loaded.missing = "combase.dll";
    return loaded;
  }
  Functions& api = loaded.api;
  const std::pair<const char*, bool> required[] = {
      {"RoInitialize", load(combase, "RoInitialize", api.RoInitialize)},
      {"RoUninitialize", load(combase, "RoUninitialize", api.RoUninitialize)},
      {"RoGetActivationFactory",
       load(combase, "RoGetActivationFactory", api.RoGetActivationFactory)},
      {"RoActivateInstance", load(combase, "RoActivateInstance", api.RoActivateInstance)},
      {"WindowsCreateString", load(combase, "WindowsCreateString", api.WindowsCreateString)},
      {"WindowsDeleteString", load(combase, "WindowsDeleteString", api.WindowsDeleteString)},
      {"WindowsGetStringRawBuffer",
       load(combase, "WindowsGetStringRawBuffer", api.WindowsGetStringRawBuffer)},
  };
  for (const auto& [name, found] : required) {
    if (!found) {
      loaded.missing = std::string("combase.dll's ") + name;
      return loaded;
    }
  }
  if (!load(combase, "CoIncrementMTAUsage", api.CoIncrementMTAUsage) ||
      !load(combase, "CoDecrementMTAUsage", api.CoDecrementMTAUsage)) {
    api.CoIncrementMTAUsage = nullptr;
    api.CoDecrementMTAUsage = nullptr;
  }
  return loaded;
}

}  // namespace

Result<const Functions*> functions() {
  static const Loaded loaded = load_all();  // the library stays loaded for the process
  if (!loaded.missing.empty()) {
    return make_error("the Windows Runtime is not available: " + loaded.missing + " is missing");
  }
  return &loaded.api;
}

String::~String() {
  if (handle_) api_->WindowsDeleteString(handle_);
}

Result<String> String::make(const Functions& api, std::string_view utf8) {
  const std::wstring wide = os::wide(utf8);
  HSTRING handle = nullptr;
  const HRESULT hr =
      api.WindowsCreateString(wide.c_str(), static_cast<UINT32>(wide.size()), &handle);
  if (FAILED(hr)) return failure("WindowsCreateString failed", hr);
  return String(&api, handle);
}

std::string text_of(const Functions& api, HSTRING string) {
  if (!string) return {};
  UINT32 length = 0;
  const wchar_t* raw = api.WindowsGetStringRawBuffer(string, &length);
  return raw ? os::narrow(std::wstring_view(raw, length)) : std::string();
}

Error failure(std::string_view what, HRESULT result) {
  return make_error(std::string(what) + ": " + hex_code(result));
}

}  // namespace ostrel::win32::winrt
