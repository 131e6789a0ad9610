# Helpers for the test suites.

# gtest_discover_tests writes the LABELS of its PROPERTIES as separate words, so a second label
# turns into a property name and is lost. ostrel_label_discovered_tests(TARGET LABEL...) gives
# every test discovered from TARGET all the labels; call it after gtest_discover_tests.
function(ostrel_label_discovered_tests target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}"
       "foreach(test IN LISTS ${target}_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# ostrel_quiet_session_bus(VAR NAME): writes NAME-session-bus.conf for `dbus-run-session
# --config-file`, a session bus that starts nothing on demand (an empty service folder: no desktop
# portal, no accessibility bus), and sets VAR to its path.
function(ostrel_quiet_session_bus var name)
  set(SERVICE_DIR ${CMAKE_CURRENT_BINARY_DIR}/${name}-bus-services)
  set(RUNTIME_DIR /tmp)
  file(MAKE_DIRECTORY ${SERVICE_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/tests/e2e/session-bus.conf.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}-session-bus.conf @ONLY)
  set(${var} ${CMAKE_CURRENT_BINARY_DIR}/${name}-session-bus.conf PARENT_SCOPE)
endfunction()

# ostrel_discover_python_tests(PREFIX FILE [RUNNER cmd...] [LABELS label...] [TIMEOUT seconds]
#                              [ENVIRONMENT VAR=value...] [FIXTURES_REQUIRED fixture...]):
# one CTest test PREFIX.<method> per unittest method of FILE, each running
# `RUNNER /usr/bin/python3 FILE -v Class.method` with SKIP_RETURN_CODE 77 and the given properties,
# so that a skipped method shows as that test skipped. The methods are listed each time CTest
# starts (tests/support/list_python_tests.py): a new method needs no change here. A file that
# cannot be listed gives one failing test, PREFIX.listing, that shows why.
function(ostrel_discover_python_tests prefix file)
  cmake_parse_arguments(arg "" "TIMEOUT" "RUNNER;LABELS;ENVIRONMENT;FIXTURES_REQUIRED" ${ARGN})
  set(python /usr/bin/python3)
  set(lister ${PROJECT_SOURCE_DIR}/tests/support/list_python_tests.py)
  set(properties "SKIP_RETURN_CODE 77")
  foreach(property LABELS TIMEOUT ENVIRONMENT FIXTURES_REQUIRED)
    if(DEFINED arg_${property})
      string(APPEND properties " ${property} [==[${arg_${property}}]==]")
    endif()
  endforeach()
  set(runner "")
  foreach(word IN LISTS arg_RUNNER)
    string(APPEND runner " [==[${word}]==]")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${prefix}_python_tests.cmake")
  file(WRITE "${script}"
       "execute_process(COMMAND [==[${python}]==] [==[${lister}]==] [==[${file}]==]\n"
       "                OUTPUT_VARIABLE ids RESULT_VARIABLE status ERROR_QUIET)\n"
       "if(NOT status EQUAL 0)\n"
       "  add_test([==[${prefix}.listing]==]\n"
       "           [==[${python}]==] [==[${lister}]==] [==[${file}]==])\n"
       "  set_tests_properties([==[${prefix}.listing]==] PROPERTIES ${properties})\n"
       "else()\n"
       "  string(STRIP \"\${ids}\" ids)\n"
       "  string(REPLACE \"\\n\" \";\" ids \"\${ids}\")\n"
       "  foreach(id IN LISTS ids)\n"
       "    string(REGEX REPLACE \"^.*\\\\.\" \"\" method \"\${id}\")\n"
       "    add_test(\"${prefix}.\${method}\"${runner} [==[${python}]==] [==[${file}]==] -v \${id})\n"
       "    set_tests_properties(\"${prefix}.\${method}\" PROPERTIES ${properties})\n"
       "  endforeach()\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
