# osprane_component(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Declares the static library osprane_<name> from every .cpp file under the
# component's folder (subfolders included) except *_test.cpp and testing/,
# and, when tests are on, the GoogleTest binary osprane_<name>_test from the
# *_test.cpp files, registered with ctest as the test <name>, linked with
# the library osprane_<name>_fixtures of the .cpp files under testing/.
#
# With OSPRANE_UNITY on, each of these compiles in batches of files, so the
# files of one target share anonymous namespaces and file-level names: two
# files defining the same helper fail to compile, and a helper named like
# another of a different signature becomes an overload of it.
# scripts/check-batches compiles every target as one batch to show all
# such clashes at once, whatever the batches are today.
#
# Headers under a folder named internal/ are the component's own: the
# build fails when another component includes one (osprane_check_includes).
# Everything else in the folder is the component's public interface.

# Runs cmake/check_includes.cmake over the .h and .cpp files under `dir`
# whenever one of them changes, before `target` (when there is one) is
# built. `owner` is the component the files belong to (empty for folders
# that are no component).
function(osprane_check_includes target owner dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.h" "${dir}/*.cpp")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DOWNER=${owner}" "-DDIR=${dir}" "-DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src"
            "-DSTAMP=${stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake"
    COMMENT "Checking that ${dir} includes no other component's internal headers"
    VERBATIM)
  add_custom_target(${target}_includes ALL DEPENDS "${stamp}")
  if(TARGET ${target})
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()

# Compiles the target's sources in batches when OSPRANE_UNITY is on. A
# batch takes files in order until it holds OSPRANE_UNITY_BATCH files or
# the next file would take it past OSPRANE_UNITY_BYTES of source: a batch's
# compile time grows with its source size, and a few long batches at the
# end of a build would leave the other cores idle. A source file that
# cannot share a batch (it includes C headers whose macros would leak into
# the files after it) sets SKIP_UNITY_BUILD_INCLUSION.
function(osprane_batch target)
  if(NOT OSPRANE_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(group 0)
  set(files 0)
  set(bytes 0)
  foreach(src IN LISTS sources)
    file(SIZE "${src}" size)
    math(EXPR after "${bytes} + ${size}")
    if(files GREATER_EQUAL OSPRANE_UNITY_BATCH OR (files GREATER 0 AND after GREATER OSPRANE_UNITY_BYTES))
      math(EXPR group "${group} + 1")
      set(files 0)
      set(bytes 0)
    endif()
    math(EXPR files "${files} + 1")
    math(EXPR bytes "${bytes} + ${size}")
    set_property(SOURCE "${src}" PROPERTY UNITY_GROUP "${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes the batched .cpp files for headers and warns when a type
  # there uses a file's anonymous namespace, which in a .cpp is the point.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(osprane_component name)
  cmake_parse_arguments(C "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(sources)
  set(tests)
  foreach(src IN LISTS all_sources)
    # Test support code under testing/ goes into the test binary only; the
    # shared one in base/testing is the separate library osprane_testing.
    if(src MATCHES "/src/base/testing/")
      continue()
    elseif(src MATCHES "_test\\.cpp$" OR src MATCHES "/testing/")
      list(APPEND tests ${src})
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(NOT sources)
    # A component with headers only still gets a library to link against.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/osprane_${name}_stub.cpp")
    file(WRITE "${stub}" "// no compiled sources\n")
    set(sources "${stub}")
  endif()
  add_library(osprane_${name} STATIC ${sources})
  target_include_directories(osprane_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(osprane_${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  osprane_batch(osprane_${name})
  osprane_check_includes(osprane_${name} ${name} "${CMAKE_CURRENT_SOURCE_DIR}")
  if(OSPRANE_TESTS AND tests)
    set(test_cases ${tests})
    list(FILTER test_cases INCLUDE REGEX "_test\\.cpp$")
    set(fixtures ${tests})
    list(FILTER fixtures EXCLUDE REGEX "_test\\.cpp$")
    add_executable(osprane_${name}_test ${test_cases})
    # The test cases themselves run once and do little arithmetic, while
    # optimising them under the sanitizers costs half of their compile time;
    # the code under test (libraries and the testing/ fixture encoders, a
    # library of their own for that reason) keeps the build's optimisation.
    target_compile_options(osprane_${name}_test PRIVATE -O0)
    osprane_batch(osprane_${name}_test)
    if(fixtures)
      add_library(osprane_${name}_fixtures STATIC ${fixtures})
      target_link_libraries(osprane_${name}_fixtures PUBLIC osprane_${name} ${C_TEST_DEPS})
      osprane_batch(osprane_${name}_fixtures)
      target_link_libraries(osprane_${name}_test PRIVATE osprane_${name}_fixtures)
    endif()
    target_link_libraries(osprane_${name}_test PRIVATE osprane_${name} osprane_testing ${C_TEST_DEPS}
                          GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND osprane_${name}_test --gtest_brief=1)
    # ctest starts the costliest tests first; without timings from an earlier
    # run, the number of test files stands in for the cost, so that a
    # two-core run does not end with one core waiting on the largest binary.
    list(LENGTH test_cases cost)
    set_tests_properties(${name} PROPERTIES COST ${cost}
      ENVIRONMENT "OSPRANE_SHARED_DATA=${OSPRANE_SHARED_DATA_DIR};OSPRANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
