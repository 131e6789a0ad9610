# The Windows build's NuGet packages, restored by scripts/setup from
# packaging/nuget/windows-deps.csproj into the NuGet packages folder. The versions are read from
# that file, so it stays the one place that pins them. For each package NAME it sets
# OSTREL_NUGET_<NAME>_DIR (upper case, dots as underscores) to the package's folder when it is
# there, and leaves it empty when not (no .NET SDK on this machine, or setup not run).
file(READ ${CMAKE_SOURCE_DIR}/packaging/nuget/windows-deps.csproj _ostrel_csproj)
string(REGEX MATCHALL "PackageReference Include=\"[^\"]+\" Version=\"\\[[^]]+\\]\"" _ostrel_refs
       "${_ostrel_csproj}")
if(DEFINED ENV{NUGET_PACKAGES})
  set(OSTREL_NUGET_FOLDER "$ENV{NUGET_PACKAGES}")
else()
  set(OSTREL_NUGET_FOLDER "$ENV{HOME}/.nuget/packages")
endif()
foreach(_ostrel_ref IN LISTS _ostrel_refs)
  string(REGEX REPLACE ".*Include=\"([^\"]+)\" Version=\"\\[([^]]+)\\]\"" "\\1;\\2" _ostrel_pair
         "${_ostrel_ref}")
  list(GET _ostrel_pair 0 _ostrel_name)
  list(GET _ostrel_pair 1 _ostrel_version)
  string(TOLOWER "${_ostrel_name}" _ostrel_folder)
  string(TOUPPER "${_ostrel_name}" _ostrel_var)
  string(REPLACE "." "_" _ostrel_var "${_ostrel_var}")
  set(_ostrel_dir "${OSTREL_NUGET_FOLDER}/${_ostrel_folder}/${_ostrel_version}")
  if(EXISTS "${_ostrel_dir}")
    set(OSTREL_NUGET_${_ostrel_var}_DIR "${_ostrel_dir}")
  else()
    set(OSTREL_NUGET_${_ostrel_var}_DIR "")
    message(STATUS "NuGet package ${_ostrel_name} ${_ostrel_version} is not restored "
                   "(scripts/setup restores it with the .NET SDK)")
  endif()
endforeach()
