# The shell is built as one static library per module, and each links only the modules it may
# use (the picture is in CONTRIBUTING.md). The link checks make the linker hold to it: a call into
# a module that a library does not link is an undefined reference, and the build fails.

# ostrel_link_checked(TARGET): TARGET gets a link check (ostrel_add_link_checks).
function(ostrel_link_checked target)
  set_property(GLOBAL APPEND PROPERTY OSTREL_LINK_CHECKED ${target})
endfunction()

# ostrel_sources_of_this_os(VAR FILE...): the files that build for this system. A file named
# *_linux.cpp builds on Linux only and one named *_win32.cpp on Windows only; every other file
# builds on both. (Not *_windows.cpp: in this tree "windows" also means the application's
# windows, as in src/app_windows/app_windows.cpp.)
function(ostrel_sources_of_this_os var)
  set(files ${ARGN})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# ostrel_module(TARGET [SOURCES file...] [PUBLIC lib...] [PRIVATE lib...]): the static library
# TARGET, with src/ as its include root and the project's warnings, linking the given libraries
# only, with a link check. Its sources are every .cpp file of the calling folder (a file added or
# renamed there needs no edit here), or the SOURCES given, for a folder that holds more than one
# library. Either way a file for one system only is named for it (ostrel_sources_of_this_os).
function(ostrel_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_module(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  ostrel_sources_of_this_os(sources ${sources})
  if(NOT sources)
    message(FATAL_ERROR "ostrel_module(${target}): no sources for this system")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  ostrel_link_checked(${target})
endfunction()

# ostrel_add_link_checks(): for each checked library a program that links every object of it
# (the whole archive, not only what a program happens to call) with nothing but the libraries it
# links itself. Call once, after every library is defined; the checks are part of the build.
function(ostrel_add_link_checks)
  set(main ${CMAKE_BINARY_DIR}/link_check_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  get_property(targets GLOBAL PROPERTY OSTREL_LINK_CHECKED)
  foreach(target IN LISTS targets)
    add_executable(link_check.${target} ${main})
    target_link_libraries(link_check.${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  endforeach()
endfunction()
