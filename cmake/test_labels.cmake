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
