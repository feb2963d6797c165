# Each library exposes only its own headers. Its public headers (those outside an internal/
# folder) are linked into an include root of its own under the build tree, at their paths in the
# source tree, so they are still included as "base/numtext.h"; its internal headers go into a
# second root that only the library itself sees. A library that includes a header of another
# library it does not link finds no such file, so an include against the layers fails to compile.
function(stelvane_expose_headers name)
  set(public_root ${PROJECT_BINARY_DIR}/include/${name})
  set(internal_root ${PROJECT_BINARY_DIR}/include-internal/${name})
  foreach(src ${ARGN})
    if(NOT src MATCHES "\\.(h|hxx)$")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(rel MATCHES "(^|/)internal/")
      set(root ${internal_root})
    else()
      set(root ${public_root})
    endif()
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${abs} ${root}/${rel} SYMBOLIC)
  endforeach()
endfunction()

# stelvane_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder, with a stelvane:: alias and its own include roots (above).
function(stelvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(stelvane::${name} ALIAS ${name})
  file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include/${name} ${PROJECT_BINARY_DIR}/include-internal/${name})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/${name} ${PROJECT_BINARY_DIR}/include-internal/${name})
  stelvane_expose_headers(${name} ${ARG_SOURCES})
  target_include_directories(${name}
    PUBLIC ${PROJECT_BINARY_DIR}/include/${name}
    PRIVATE ${PROJECT_BINARY_DIR}/include-internal/${name})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# stelvane_add_header_library(name HEADERS ... [LIBS ...]): the same for a library of headers only.
function(stelvane_add_header_library name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} INTERFACE)
  add_library(stelvane::${name} ALIAS ${name})
  file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/${name})
  stelvane_expose_headers(${name} ${ARG_HEADERS})
  target_sources(${name} INTERFACE ${ARG_HEADERS})
  target_include_directories(${name} INTERFACE ${PROJECT_BINARY_DIR}/include/${name})
  target_link_libraries(${name} INTERFACE ${ARG_LIBS})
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
