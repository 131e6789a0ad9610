// The Windows Runtime interfaces of toast notifications, as their binary interface: each method
// in its vtable slot after IInspectable's, with the interface identifiers Microsoft publishes for
// Windows.UI.Notifications and Windows.Data.Xml.Dom. Only the methods used here are given names
// worth calling; the others hold their slots.
#pragma once

#include <windows.h>
// After windows.h:
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace ostrel::win32::abi {

// Windows.Data.Xml.Dom.IXmlDocument: passed along, never called.
struct IXmlDocument : IInspectable {};
inline constexpr GUID kIidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file,
                                                    IInspectable** operation) = 0;
};
inline constexpr GUID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};

// Windows.UI.Notifications.IToastNotification
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** time) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IUnknown* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IUnknown* handler,
                                               EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};
inline constexpr GUID kIidToastNotification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** toast) = 0;
};
inline constexpr GUID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};

// Windows.UI.Notifications.NotificationSetting
enum NotificationSetting : int { kNotificationSettingEnabled = 0 };

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(int* setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** list) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** content) = 0;
};
inline constexpr GUID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

// Windows.UI.Notifications.IToastActivatedEventArgs
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};
inline constexpr GUID kIidToastActivatedEventArgs = {
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};

// Windows.Foundation.TypedEventHandler<ToastNotification, Object>, the Activated event's
// delegate. Its identifier is the one the Windows Runtime derives for that instance of the
// generic delegate (a name-based UUID of its type signature).
struct IToastActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};
inline constexpr GUID kIidToastActivatedHandler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};

// IAgileObject: the delegate may be called from any thread.
inline constexpr GUID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

inline constexpr const char* kToastNotificationManagerClass =
    "Windows.UI.Notifications.ToastNotificationManager";
inline constexpr const char* kToastNotificationClass = "Windows.UI.Notifications.ToastNotification";
inline constexpr const char* kXmlDocumentClass = "Windows.Data.Xml.Dom.XmlDocument";

}  // namespace ostrel::win32::abi
