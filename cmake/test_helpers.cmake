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
