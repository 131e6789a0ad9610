#include "platform/win32/desktop/toast_click.hpp"

#include <atomic>

#include "platform/win32/desktop/toast_content.hpp"
#include "platform/win32/desktop/winrt_runtime.hpp"

namespace ostrel::win32 {

void ToastClickSink::set(fw::NotificationClickHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ToastClickSink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  handler_ = nullptr;
}

void ToastClickSink::report(const fw::Notification& clicked) {
  fw::NotificationClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    handler = handler_;
  }
  if (handler) handler(fw::NotificationClick{clicked});
}

namespace {

std::optional<std::map<std::string, std::string>> launch_data(IInspectable* args) {
  auto api = winrt::functions();
  if (!args || !api) return std::nullopt;
  winrt::Ref<abi::IToastActivatedEventArgs> activated;
  if (FAILED(args->QueryInterface(abi::kIidToastActivatedEventArgs, activated.put_void()))) {
    return std::nullopt;
  }
  HSTRING arguments = nullptr;
  if (FAILED(activated->get_Arguments(&arguments))) return std::nullopt;
  const std::string text = winrt::text_of(**api, arguments);
  if (arguments) (*api)->WindowsDeleteString(arguments);
  return decode_launch_data(text);
}

class ClickDelegate final : public abi::IToastActivatedHandler {
 public:
  ClickDelegate(std::weak_ptr<ToastClickSink> sink, fw::Notification notification)
      : sink_(std::move(sink)), notification_(std::move(notification)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, abi::kIidToastActivatedHandler) ||
        IsEqualGUID(iid, abi::kIidAgileObject)) {
      *out = static_cast<abi::IToastActivatedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(abi::IToastNotification*, IInspectable* args) override {
    auto sink = sink_.lock();
    if (!sink) return S_OK;
    fw::Notification clicked = notification_;
    if (auto extra = launch_data(args)) clicked.extra = std::move(*extra);
    sink->report(clicked);
    return S_OK;
  }

 private:
  ~ClickDelegate() = default;
  std::atomic<ULONG> references_{1};
  std::weak_ptr<ToastClickSink> sink_;
  fw::Notification notification_;
};

}  // namespace

abi::IToastActivatedHandler* make_click_delegate(std::weak_ptr<ToastClickSink> sink,
                                                 fw::Notification notification) {
  return new ClickDelegate(std::move(sink), std::move(notification));
}

}  // namespace ostrel::win32
