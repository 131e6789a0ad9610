# ostrel_access_table(TARGET CONFIG_FILE PERMISSIONS_DIR): resolves the permission sets that the
# build configuration names into the table of page commands, when the program is built, and
# compiles it into TARGET as ostrel::generated::access_table(). Each set grants permissions to
# windows (label globs) on remote pages (URL patterns); "${APPLICATION_HOST}" in a pattern stands
# for the host (and port) of the configuration's "main" window.

# What each permission of the program and of its facilities allows or denies.
set(OSTREL_PERMISSION_allow-show-notification "allow;show_notification")
set(OSTREL_PERMISSION_deny-show-notification "deny;show_notification")
set(OSTREL_PERMISSION_notification:allow-is-permission-granted
    "allow;notification|is_permission_granted")
set(OSTREL_PERMISSION_notification:deny-is-permission-granted
    "deny;notification|is_permission_granted")

function(ostrel_json_list out json)
  set(items)
  string(JSON count LENGTH "${json}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${i})
      list(APPEND items "${item}")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(ostrel_access_table target config_file permissions_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config_file})
  file(READ ${config_file} config)

  # The application host: host and port of the main window's address.
  set(application_host "")
  string(JSON window_count LENGTH "${config}" windows)
  math(EXPR last_window "${window_count} - 1")
  foreach(i RANGE ${last_window})
    string(JSON label GET "${config}" windows ${i} label)
    if(label STREQUAL "main")
      string(JSON main_url GET "${config}" windows ${i} url)
      if(main_url MATCHES "^https://([^/?#@]+)")
        set(application_host "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  if(application_host STREQUAL "")
    message(FATAL_ERROR "${config_file}: the main window needs an https address")
  endif()

  string(JSON sets_json GET "${config}" permissionSets)
  ostrel_json_list(sets "${sets_json}")
  set(rows "")
  foreach(set_name IN LISTS sets)
    set(set_file ${permissions_dir}/${set_name}.json)
    if(NOT EXISTS ${set_file})
      message(FATAL_ERROR "permission set ${set_name}: no ${set_file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${set_file})
    file(READ ${set_file} set_json)
    string(JSON identifier GET "${set_json}" identifier)
    if(NOT identifier STREQUAL set_name)
      message(FATAL_ERROR "${set_file}: identifier \"${identifier}\" is not \"${set_name}\"")
    endif()
    string(JSON windows_json GET "${set_json}" windows)
    ostrel_json_list(window_patterns "${windows_json}")
    string(JSON urls_json GET "${set_json}" remote urls)
    ostrel_json_list(url_patterns "${urls_json}")
    string(JSON permissions_json GET "${set_json}" permissions)
    ostrel_json_list(permissions "${permissions_json}")

    set(allowed)
    set(denied)
    foreach(permission IN LISTS permissions)
      if(NOT DEFINED OSTREL_PERMISSION_${permission})
        message(FATAL_ERROR "${set_file}: unknown permission \"${permission}\"")
      endif()
      list(GET OSTREL_PERMISSION_${permission} 0 effect)
      list(GET OSTREL_PERMISSION_${permission} 1 command)
      list(APPEND ${effect}ed "${command}")
    endforeach()
    if(denied)
      list(REMOVE_ITEM allowed ${denied})
    endif()

    set(window_text "")
    foreach(pattern IN LISTS window_patterns)
      string(APPEND window_text "R\"ostrel(${pattern})ostrel\", ")
    endforeach()
    foreach(command IN LISTS allowed)
      foreach(url IN LISTS url_patterns)
        string(REPLACE "\${APPLICATION_HOST}" "${application_host}" url "${url}")
        string(APPEND rows "      {R\"ostrel(${command})ostrel\", {${window_text}}, "
                           "R\"ostrel(${url})ostrel\"},\n")
      endforeach()
    endforeach()
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated_access_table.cpp)
  set(text "// Generated from the build configuration's permission sets. Do not edit.\n")
  string(APPEND text "#include \"framework/commands.hpp\"\n\n"
                     "namespace ostrel::generated {\n\n"
                     "const fw::AccessTable& access_table() {\n"
                     "  static const fw::AccessTable table{{\n")
  string(APPEND text "${rows}")
  string(ASCII 59 semicolon)  # a literal ';' would split the text as a CMake list
  string(APPEND text "  }}${semicolon}\n  return table${semicolon}\n}\n\n"
                     "}  // namespace ostrel::generated\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
