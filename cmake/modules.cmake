# The shell is built as one static library per module, and each links only the modules it may
# use (the picture is in CONTRIBUTING.md). The link checks make the linker hold to it: a call into
# a module that a library does not link is an undefined reference, and the build fails.

# ostrel_link_checked(TARGET): TARGET gets a link check (ostrel_add_link_checks).
function(ostrel_link_checked target)
  set_property(GLOBAL APPEND PROPERTY OSTREL_LINK_CHECKED ${target})
endfunction()

# ostrel_module(TARGET [PUBLIC lib...] [PRIVATE lib...]): the static library TARGET of every .cpp
# file in the calling folder (a file added or renamed there needs no edit here), linking the
# given libraries only, with a link check.
function(ostrel_module target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
