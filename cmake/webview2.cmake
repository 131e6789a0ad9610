# The WebView2 SDK's headers for the Windows build, from the NuGet package scripts/setup restores.
# ostrel_webview2_sdk: an interface target with the SDK's include folder. The SDK's header names
# Windows' event-token header in its original case, which MinGW-w64 spells in lower case; a
# one-line header made in the build folder bridges the two on a case-sensitive file system.
# OSTREL_WEBVIEW2_LOADER_DLL: the SDK's x64 loader, copied beside the program.
if(TARGET ostrel_webview2_sdk)
  return()
endif()
include(${CMAKE_SOURCE_DIR}/cmake/nuget_packages.cmake)
if(NOT OSTREL_NUGET_MICROSOFT_WEB_WEBVIEW2_DIR)
  message(FATAL_ERROR "the WebView2 SDK is not restored: run scripts/setup (it needs dotnet)")
endif()
set(_ostrel_wv2 ${OSTREL_NUGET_MICROSOFT_WEB_WEBVIEW2_DIR}/build/native)
set(_ostrel_wv2_bridge ${CMAKE_BINARY_DIR}/webview2-bridge)
file(MAKE_DIRECTORY ${_ostrel_wv2_bridge})
# Written only when it differs, so that a new configure run does not rebuild what includes it.
file(CONFIGURE OUTPUT ${_ostrel_wv2_bridge}/EventToken.h CONTENT "#include <eventtoken.h>\n")
add_library(ostrel_webview2_sdk INTERFACE)
target_include_directories(ostrel_webview2_sdk SYSTEM INTERFACE ${_ostrel_wv2_bridge}
                                                                ${_ostrel_wv2}/include)
# The generated header carries MSVC pragmas that GCC does not know.
target_compile_options(ostrel_webview2_sdk INTERFACE -Wno-unknown-pragmas)
set(OSTREL_WEBVIEW2_LOADER_DLL ${_ostrel_wv2}/x64/WebView2Loader.dll CACHE INTERNAL "")
