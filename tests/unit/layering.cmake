# The layering of the tree, checked on the sources: from the bottom, src/framework, src/config,
# src/windows, then src/bridge and src/updater side by side, src/lib on top; no module includes
# one above it, and the core makes no operating-system or toolkit call of its own (those go
# through src/platform). Run with -DROOT=<source tree>.
set(failures "")

function(check_sources label pattern)
  file(GLOB_RECURSE files ${ARGN})
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel ${ROOT} ${file})
      list(APPEND failures "${rel}: ${label}: ${line}")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_sources("src/config includes a module above it"
  "^#include \"(lib|windows|bridge|updater)/"
  ${ROOT}/src/config/*.cpp ${ROOT}/src/config/*.hpp)
check_sources("src/windows includes a module above it"
  "^#include \"(lib|bridge|updater)/"
  ${ROOT}/src/windows/*.cpp ${ROOT}/src/windows/*.hpp)
check_sources("src/bridge includes a module above it"
  "^#include \"(lib|updater)/"
  ${ROOT}/src/bridge/*.cpp ${ROOT}/src/bridge/*.hpp)
check_sources("src/updater includes a module above it"
  "^#include \"(lib|bridge)/"
  ${ROOT}/src/updater/*.cpp ${ROOT}/src/updater/*.hpp)
check_sources("src/framework includes a core module"
  "^#include \"(config|lib|windows|bridge|updater)/"
  ${ROOT}/src/framework/*.cpp ${ROOT}/src/framework/*.hpp)
set(core_sources)
foreach(dir src/config src/lib src/windows src/bridge src/updater src/framework src/url
        update_client)
  list(APPEND core_sources ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.hpp)
endforeach()
check_sources("the core calls the system or a toolkit itself"
  "^#include <(unistd|fcntl|pthread|spawn|windows|shellapi|dlfcn|signal)\\.h>|^#include <(sys|gtk|gdk|glib|gio|webkit2)/"
  ${core_sources})

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
