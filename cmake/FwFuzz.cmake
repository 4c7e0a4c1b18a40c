# The fuzzing build (scripts/fuzz.sh): clang with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer. Every library is built with coverage
# instrumentation; only the fuzz targets link libFuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FW_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
set(FW_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${FW_FUZZ_SANITIZE})
add_link_options(${FW_FUZZ_SANITIZE})

# fw_fuzz(<name> DEPS <targets...>): tests/fuzz/<name>.cpp as a libFuzzer program.
function(fw_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fw_fuzz_all ${name})
endfunction()
