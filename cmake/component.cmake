# osprane_component(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Declares the static library osprane_<name> from every .cpp file under the
# component's folder (subfolders included) except *_test.cpp and testing/,
# and, when tests are on, the GoogleTest binary osprane_<name>_test from the
# *_test.cpp files and testing/ sources, registered with ctest as the test
# <name>.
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
  osprane_check_includes(osprane_${name} ${name} "${CMAKE_CURRENT_SOURCE_DIR}")
  if(OSPRANE_TESTS AND tests)
    add_executable(osprane_${name}_test ${tests})
    # The test cases themselves run once and do little arithmetic, while
    # optimising them under the sanitizers costs half of their compile time;
    # the code under test (libraries and testing/ fixture encoders) keeps
    # the build's optimisation.
    set(test_cases ${tests})
    list(FILTER test_cases INCLUDE REGEX "_test\\.cpp$")
    set_source_files_properties(${test_cases} PROPERTIES COMPILE_OPTIONS -O0)
    target_link_libraries(osprane_${name}_test PRIVATE osprane_${name} osprane_testing ${C_TEST_DEPS}
                          GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND osprane_${name}_test --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "OSPRANE_SHARED_DATA=${OSPRANE_SHARED_DATA_DIR};OSPRANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
