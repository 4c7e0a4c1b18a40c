# fw_library(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]): one library
# per subsystem folder, built from the .cpp files of that folder (not its
# subfolders). A folder without sources yet gives an interface library, so that
# dependants link already.
function(fw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Headers and forms are listed too, so AUTOMOC/AUTOUIC see every one.
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# fw_test(<name> [LOADS_WEBENGINE] [LOADS_SANE] [TIMEOUT <seconds>] [SANE_CANCEL_TESTS <gtest filter>]
#         [DEPS <targets...>]):
# one test program per subsystem, from the .cpp files of its folder under tests/.
# LOADS_WEBENGINE tells the sanitizer options that the web engine runs in it
# (or in a program it starts), LOADS_SANE that it opens SANE backends; TIMEOUT is
# each test's limit (300 s unless set); SANE_CANCEL_TESTS names the tests that read
# from SANE's test backend (labelled sane_cancel, see below).
function(fw_test name)
  cmake_parse_arguments(ARG "LOADS_WEBENGINE;LOADS_SANE" "TIMEOUT;SANE_CANCEL_TESTS" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(envsrcs ${PROJECT_SOURCE_DIR}/tests/common/testenv.cpp)
  if(FW_SANITIZE)
    list(APPEND envsrcs ${PROJECT_SOURCE_DIR}/tests/common/sanitizeroptions.cpp)
  endif()
  add_executable(${name} ${srcs} ${envsrcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The test environment is set inside the program (testenv.cpp, and the
  # sanitizers' options), so a test program run by hand behaves as under ctest.
  set(defs "FW_TEST_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"" "FW_TEST_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  if(ARG_LOADS_WEBENGINE)
    list(APPEND defs FW_SANITIZE_WEBENGINE)
  endif()
  if(ARG_LOADS_SANE)
    list(APPEND defs FW_SANITIZE_SANE)
  endif()
  set_source_files_properties(${envsrcs} TARGET_DIRECTORY ${name} PROPERTIES COMPILE_DEFINITIONS "${defs}")
  if(ARG_SANE_CANCEL_TESTS)
    # The tests (a gtest filter) that read from SANE's test backend, whose
    # reader thread's cancel now and then hangs: labelled, so that
    # scripts/test.sh runs them once more after a time-out, and only them.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_SANE_CANCEL_TESTS}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS sane_cancel)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${ARG_SANE_CANCEL_TESTS}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# fw_bench(<name> <source> [DEPS <targets...>]): one benchmark program.
function(fw_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The sample lab is found from any folder a benchmark is started in.
  target_compile_definitions(${name} PRIVATE FW_SOURCE_TREE="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
