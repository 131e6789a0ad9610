#include "event_args.hpp"

#include "text.hpp"
#include "ui_thread.hpp"

namespace ostrel::engine_double {
namespace {

HRESULT give(bool value, BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

HRESULT give(std::uint64_t value, UINT64* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user_initiated,
                                               std::uint64_t navigation_id)
    : uri_(std::move(uri)), user_initiated_(user_initiated), navigation_id_(navigation_id) {}
HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  return give_string(uri_, uri);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
  return give(user_initiated_, value);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
  return give(false, value);
}
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) {
  return E_NOTIMPL;
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
  return give(cancel_, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  cancel_ = cancel != FALSE;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  return give(navigation_id_, id);
}

NavigationCompletedArgs::NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                                 std::uint64_t id, int http_status)
    : success_(success), status_(status), navigation_id_(id), http_status_(http_status) {}
HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* value) {
  if (!value) return E_POINTER;
  *value = http_status_;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* value) {
  return give(success_, value);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) {
  if (!value) return E_POINTER;
  *value = status_;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
  return give(navigation_id_, id);
}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) {
  return give(error_page_, value);
}
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* id) {
  return give(id_, id);
}

HRESULT SourceChangedArgs::get_IsNewDocument(BOOL* value) {
  return give(true, value);
}

WebMessageArgs::WebMessageArgs(std::wstring source, std::wstring as_json,
                               std::optional<std::wstring> as_string)
    : source_(std::move(source)), as_json_(std::move(as_json)), as_string_(std::move(as_string)) {}
HRESULT WebMessageArgs::get_Source(LPWSTR* value) {
  return give_string(source_, value);
}
HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* value) {
  return give_string(as_json_, value);
}
HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  // A message that is not a string has no string form.
  if (!as_string_) return E_INVALIDARG;
  return give_string(*as_string_, value);
}

NewWindowArgs::NewWindowArgs(std::wstring uri, bool user_initiated,
                             std::function<void(const NewWindowArgs&)> decided)
    : uri_(std::move(uri)), user_initiated_(user_initiated), decided_(std::move(decided)) {}
HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  return give_string(uri_, uri);
}
HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* view) {
  new_window_ = Ref<ICoreWebView2>(view);
  return S_OK;
}
HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** view) {
  if (!view) return E_POINTER;
  *view = new_window_.get();
  if (*view) (*view)->AddRef();
  return S_OK;
}
HRESULT NewWindowArgs::put_Handled(BOOL handled) {
  handled_ = handled != FALSE;
  return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* handled) {
  return give(handled_, handled);
}
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* value) {
  return give(user_initiated_, value);
}
HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (!deferral) return E_POINTER;
  ++open_deferrals_;
  auto made = make<Deferral>(Ref<NewWindowArgs>(this));
  made->AddRef();  // the host's reference
  *deferral = made.get();
  return S_OK;
}
HRESULT NewWindowArgs::get_WindowFeatures(ICoreWebView2WindowFeatures**) {
  return E_NOTIMPL;
}

void NewWindowArgs::handlers_returned() {
  handlers_returned_ = true;
  decide_when_ready();
}

void NewWindowArgs::deferral_completed() {
  --open_deferrals_;
  decide_when_ready();
}

void NewWindowArgs::decide_when_ready() {
  if (!handlers_returned_ || open_deferrals_ > 0 || !decided_) return;
  auto decided = std::move(decided_);
  decided_ = nullptr;
  decided(*this);
}

HRESULT Deferral::Complete() {
  if (!args_) return S_OK;  // a second Complete changes nothing
  // The host may complete from any thread; the decision is taken on the UI thread.
  post_to_ui([args = std::move(args_)] { args->deferral_completed(); });
  return S_OK;
}

}  // namespace ostrel::engine_double
