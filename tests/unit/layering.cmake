# The layering of the tree, checked on the sources. From the bottom: src/common; src/url; the OS
# layer src/os; src/framework; src/config; src/windows; src/bridge and src/updater side by side;
# src/lib on top. No module includes one above it; the core makes no operating-system or toolkit
# call of its own (those go through src/os and a backend under src/platform/); the core and the
# framework include no backend, and a backend includes no core module. The libraries enforce the
# same picture when they link (cmake/modules.cmake). Run with -DROOT=<source tree>.
set(failures "")

# check_sources(LABEL PATTERN FILE...): every line of the files that matches PATTERN is a failure.
function(check_sources label pattern)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel ${ROOT} ${file})
      list(APPEND failures "${rel}: ${label}: ${line}")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The sources of the given folders (not of their subfolders).
function(sources_of out)
  set(globs)
  foreach(dir IN LISTS ARGN)
    list(APPEND globs ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.hpp)
  endforeach()
  file(GLOB files ${globs})
  set(${out} ${files} PARENT_SCOPE)
endfunction()

set(core src/config src/lib src/windows src/bridge src/updater)

sources_of(common_sources src/common)
check_sources("src/common includes a module above it"
  "^#include \"(url|os|framework|config|lib|windows|bridge|updater|platform|update_client)/"
  ${common_sources})
sources_of(url_sources src/url)
check_sources("src/url includes a module above it"
  "^#include \"(os|framework|config|lib|windows|bridge|updater|platform|update_client)/"
  ${url_sources})
sources_of(os_sources src/os)
check_sources("src/os includes a module above it"
  "^#include \"(url|framework|config|lib|windows|bridge|updater|platform|update_client)/"
  ${os_sources})
sources_of(framework_sources src/framework)
check_sources("src/framework includes the OS layer, a backend or a core module"
  "^#include \"(os|platform|config|lib|windows|bridge|updater|update_client)/"
  ${framework_sources})
sources_of(config_sources src/config)
check_sources("src/config includes a module above it"
  "^#include \"(lib|windows|bridge|updater)/"
  ${config_sources})
sources_of(windows_sources src/windows)
check_sources("src/windows includes a module above it"
  "^#include \"(lib|bridge|updater)/"
  ${windows_sources})
sources_of(bridge_sources src/bridge)
check_sources("src/bridge includes a module above it"
  "^#include \"(lib|updater)/"
  ${bridge_sources})
sources_of(updater_sources src/updater)
check_sources("src/updater includes a module above it"
  "^#include \"(lib|bridge)/"
  ${updater_sources})
# The update client's library (its tools, in a folder of their own, are programs on top).
sources_of(update_client_sources update_client)
check_sources("update_client includes the shell's framework, core or a backend"
  "^#include \"(framework|platform|config|lib|windows|bridge|updater)/"
  ${update_client_sources})

sources_of(core_sources ${core})
check_sources("the core includes a backend"
  "^#include \"platform/"
  ${core_sources})
file(GLOB_RECURSE backend_sources ${ROOT}/src/platform/*.cpp ${ROOT}/src/platform/*.hpp)
check_sources("a backend includes a core module"
  "^#include \"(config|lib|windows|bridge|updater|update_client)/"
  ${backend_sources})

sources_of(portable_sources ${core} src/framework src/url update_client update_client/tools)
# The update client's HTTP transports are adapters behind its transport seam, each over one
# system's HTTP library (libcurl on Linux, WinHTTP on Windows), like the backends.
list(FILTER portable_sources EXCLUDE REGEX "/update_client/http_winhttp\\.cpp$")
check_sources("the core calls the system or a toolkit itself"
  "^#include <(unistd|fcntl|pthread|spawn|windows|shellapi|dlfcn|signal)\\.h>|^#include <(sys|gtk|gdk|glib|gio|webkit2)/"
  ${portable_sources})

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
