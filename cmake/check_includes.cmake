# Fails when a file includes a header from another component's internal/
# folder: a component's headers outside internal/ are what other components
# may include, those inside are its own. Run by the build (cmake -P) over
# the .h and .cpp files under the folder of one component, or of a folder
# that is no component (OWNER empty):
#   cmake -DOWNER=<component> -DDIR=<folder> -DSOURCE_ROOT=<src> -DSTAMP=<file> -P check_includes.cmake
# An include names its component by its first folder ("meta/internal/x.h");
# a path without one is relative to the including file and stays in its
# component.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files "${DIR}/*.h" "${DIR}/*.cpp")
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*internal/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" path "${line}")
    if(NOT path MATCHES "(^|/)internal/")
      continue()
    endif()
    set(owner "${OWNER}")
    if(path MATCHES "^\\.\\./" OR path MATCHES "/\\.\\./")
      set(owner "")  # reaching out of the folder: never another's internals
    elseif(path MATCHES "^([a-z0-9_]+)/")
      set(first "${CMAKE_MATCH_1}")
      if(IS_DIRECTORY "${SOURCE_ROOT}/${first}")
        set(owner "${first}")
      endif()
    endif()
    if(owner STREQUAL "" OR NOT owner STREQUAL OWNER)
      string(APPEND failures "  ${file}: #include \"${path}\"\n")
    endif()
  endforeach()
endforeach()

if(failures)
  if(OWNER)
    set(who "component ${OWNER}")
  else()
    set(who "${DIR}")
  endif()
  message(FATAL_ERROR "${who}: includes of another component's internal headers:\n${failures}"
          "Include that component's public headers, or move what is shared out of its internal/ folder.")
endif()
file(TOUCH "${STAMP}")
