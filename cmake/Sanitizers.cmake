# One sanitizer flavour per build tree, applied to everything in it. Sanitizer
# trees keep line tables only: their reports need file and line, and the full
# debug information of every test program would not fit a small disk.
if(NOT ZQRX_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()
if(ZQRX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZQRX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZQRX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZQRX_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(ZQRX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZQRX_FUZZ needs clang (CXX=clang++)")
  endif()
  # Our own code is instrumented for coverage; the fuzz targets add the driver.
  # Line tables only: a crash report keeps its files and lines (inlined frames
  # too); the instrumentation does not depend on the debug level.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()
