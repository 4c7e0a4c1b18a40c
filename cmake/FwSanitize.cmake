# FW_SANITIZE: the sanitizers every target is built and linked with, as given
# to -fsanitize ("address,undefined" or "thread"; empty for none). The first
# report ends the program, so a test fails on it.
#
# ThreadSanitizer builds only what links no Qt: Qt is not built with it, so
# its reports from inside Qt would be noise. FW_QT_FREE_ONLY is then on.
set(FW_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread; empty for none)")

set(FW_SANITIZE_THREAD OFF)
if(FW_SANITIZE)
  string(REPLACE "," ";" _fw_sanitizers "${FW_SANITIZE}")
  foreach(s IN LISTS _fw_sanitizers)
    if(NOT s MATCHES "^(address|undefined|leak|thread)$")
      message(FATAL_ERROR "FW_SANITIZE: unknown sanitizer '${s}'")
    endif()
  endforeach()
  if("thread" IN_LIST _fw_sanitizers)
    set(FW_SANITIZE_THREAD ON)
  endif()
  # -O1 after the build type's -O2: the sanitizers' instrumented code builds in
  # about two thirds of the time and still runs fast.
  add_compile_options(-fsanitize=${FW_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=${FW_SANITIZE})
  # GCC's flow analysis sees the sanitizers' checks and warns of values "maybe
  # used uninitialized" inside the standard library (std::regex, std::function);
  # the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

option(FW_QT_FREE_ONLY "Build only the libraries, programs and tests that link no Qt" ${FW_SANITIZE_THREAD})
if(FW_SANITIZE_THREAD AND NOT FW_QT_FREE_ONLY)
  message(FATAL_ERROR "FW_SANITIZE=thread builds only the Qt-free targets (FW_QT_FREE_ONLY=ON)")
endif()

# The folders (below the top and below tests/) that link no Qt.
set(FW_QT_FREE_DIRS platform core/shared core_shared delivery/engine service tools)
if(FW_QT_FREE_ONLY)
  message(STATUS "Only the folders without Qt are built: ${FW_QT_FREE_DIRS} (benchmarks off)")
endif()
