# stelvane_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder, with a stelvane:: alias; the folder's parent is the include root,
# so headers are included as "base/numtext.h".
function(stelvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(stelvane::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# stelvane_add_test(name SOURCES ... LIBS ... [LABELS ...] [WINDOWED] [TIMEOUT seconds]
#                   [ASAN_OPTIONS options])
# One GoogleTest executable, its cases registered with CTest one by one. Tests that need a
# display (WINDOWED) get the label "windowed"; scripts/test runs them under Xvfb. TIMEOUT (300 s
# when not given) is stretched by STELVANE2_TEST_TIMEOUT_SCALE under a sanitizer. ASAN_OPTIONS
# are added to the environment's when built with the address sanitizer.
function(stelvane_add_test name)
  cmake_parse_arguments(ARG "WINDOWED" "TIMEOUT;ASAN_OPTIONS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} stelvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # A test executable's sources build as one translation unit, and its own code needs no more
  # than -O1: the code under test is in the libraries, built with the project's optimisation.
  # This halves the test suite's build on a small machine.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${name} PRIVATE -O1)
  set(labels ${ARG_LABELS})
  if(ARG_WINDOWED)
    list(APPEND labels windowed)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${STELVANE2_TEST_TIMEOUT_SCALE}")
  set(props TIMEOUT ${timeout})
  if(ARG_ASAN_OPTIONS AND STELVANE2_SANITIZE STREQUAL "address")
    list(APPEND props ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::${ARG_ASAN_OPTIONS}")
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  # Windowed tests share one virtual display: one at a time, so no test's window is exposed (and
  # redrawn) by another test's window opening or closing over it.
  if(ARG_WINDOWED)
    list(APPEND props RESOURCE_LOCK virtual_display)
  endif()
  math(EXPR discovery_timeout "60 * ${STELVANE2_TEST_TIMEOUT_SCALE}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT ${discovery_timeout})
endfunction()

# stelvane_add_bench(name SOURCES ... LIBS ...): a benchmark driver, built with the project and
# never run by the test command.
function(stelvane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
