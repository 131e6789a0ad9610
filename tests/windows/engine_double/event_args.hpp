// The arguments of the events the double fires, as the host reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "com.hpp"

namespace ostrel::engine_double {

class NavigationStartingArgs final
    : public ComObject<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, std::uint64_t navigation_id);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_initiated_;
  std::uint64_t navigation_id_;
  bool cancel_ = false;
};

class NavigationCompletedArgs final
    : public ComObject<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  // `http_status`: the document's answer (0: none came).
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id,
                          int http_status);
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override;

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t navigation_id_;
  int http_status_;
};

class ProcessFailedArgs final
    : public ComObject<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContentLoadingArgs final
    : public ComObject<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(bool error_page, std::uint64_t id) : error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

 private:
  bool error_page_;
  std::uint64_t id_;
};

class SourceChangedArgs final
    : public ComObject<SourceChangedArgs, ICoreWebView2SourceChangedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override;
};

// Arguments of the events whose arguments carry nothing (DocumentTitleChanged, focus changes,
// WindowCloseRequested).
class NoArgs final : public ComObject<NoArgs, IUnknown> {};

class WebMessageArgs final
    : public ComObject<WebMessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `as_string`: the message when the page posted a string; nothing for any other value.
  WebMessageArgs(std::wstring source, std::wstring as_json, std::optional<std::wstring> as_string);
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

 private:
  std::wstring source_;
  std::wstring as_json_;
  std::optional<std::wstring> as_string_;
};

// The host decides a new window when its handlers have returned, or, when one took a deferral,
// when the last deferral completes. `decided` runs once, on the UI thread.
class NewWindowArgs final
    : public ComObject<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user_initiated,
                std::function<void(const NewWindowArgs&)> decided);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override;

  // UI thread.
  void handlers_returned();
  void deferral_completed();

  const std::wstring& uri() const { return uri_; }
  bool handled() const { return handled_; }
  ICoreWebView2* new_window() const { return new_window_.get(); }

 private:
  void decide_when_ready();
  std::wstring uri_;
  bool user_initiated_;
  std::function<void(const NewWindowArgs&)> decided_;
  Ref<ICoreWebView2> new_window_;
  bool handled_ = false;
  int open_deferrals_ = 0;
  bool handlers_returned_ = false;
};

class Deferral final : public ComObject<Deferral, ICoreWebView2Deferral> {
 public:
  explicit Deferral(Ref<NewWindowArgs> args) : args_(std::move(args)) {}
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  Ref<NewWindowArgs> args_;
};

}  // namespace ostrel::engine_double
