// The few Windows Runtime functions the toasts need, loaded from combase.dll at run time (the
// toolchain has no import library for them), with small owning handles for strings and
// interfaces.
#pragma once

#include <windows.h>
// After windows.h:
#include <hstring.h>
#include <inspectable.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace ostrel::win32::winrt {

struct Functions {
  HRESULT(WINAPI* RoInitialize)(int init_type) = nullptr;
  void(WINAPI* RoUninitialize)() = nullptr;
  HRESULT(WINAPI* RoGetActivationFactory)(HSTRING class_id, REFIID iid, void** factory) = nullptr;
  HRESULT(WINAPI* RoActivateInstance)(HSTRING class_id, IInspectable** instance) = nullptr;
  HRESULT(WINAPI* WindowsCreateString)
  (const wchar_t* text, UINT32 length, HSTRING* string) = nullptr;
  HRESULT(WINAPI* WindowsDeleteString)(HSTRING string) = nullptr;
  const wchar_t*(WINAPI* WindowsGetStringRawBuffer)(HSTRING string, UINT32* length) = nullptr;
  // Optional: keeps the multithreaded apartment alive while toasts may still be clicked.
  HRESULT(WINAPI* CoIncrementMTAUsage)(void** cookie) = nullptr;
  HRESULT(WINAPI* CoDecrementMTAUsage)(void* cookie) = nullptr;
};

inline constexpr int kMultithreaded = 1;  // RO_INIT_MULTITHREADED

// Any thread. Loaded once for the process; an error names what is missing.
Result<const Functions*> functions();

// An owned HSTRING.
class String {
 public:
  String() = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  String(String&& other) noexcept
      : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  String& operator=(String&&) = delete;
  ~String();
  static Result<String> make(const Functions& api, std::string_view utf8);
  [[nodiscard]] HSTRING get() const { return handle_; }

 private:
  String(const Functions* api, HSTRING handle) : api_(api), handle_(handle) {}
  const Functions* api_ = nullptr;
  HSTRING handle_ = nullptr;
};

// UTF-8 text of an HSTRING (empty for null).
std::string text_of(const Functions& api, HSTRING string);

// An owned interface pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // takes over one reference
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// "what failed" + ": " + the HRESULT in hex.
Error failure(std::string_view what, HRESULT result);

}  // namespace ostrel::win32::winrt
