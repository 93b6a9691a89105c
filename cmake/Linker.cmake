# A fast linker where the toolchain finds one (Debian: mold, else lld). Some
# 200 test programs each link the whole static library; with the default
# linker those links are a good part of a build on a small machine.
# ZQRX_LINKER=default keeps the toolchain's own.
include(CheckLinkerFlag)
set(ZQRX_LINKER "auto" CACHE STRING "Linker: auto (mold, then lld), mold, lld or default")
set(zqrx_linker_choice "")
if(ZQRX_LINKER STREQUAL "auto")
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" ZQRX_HAVE_LD_${candidate})
    if(ZQRX_HAVE_LD_${candidate})
      set(zqrx_linker_choice ${candidate})
      break()
    endif()
  endforeach()
elseif(ZQRX_LINKER MATCHES "^(mold|lld)$")
  check_linker_flag(CXX "-fuse-ld=${ZQRX_LINKER}" ZQRX_HAVE_LD_${ZQRX_LINKER})
  if(NOT ZQRX_HAVE_LD_${ZQRX_LINKER})
    message(FATAL_ERROR "ZQRX_LINKER=${ZQRX_LINKER}: the toolchain cannot link with it")
  endif()
  set(zqrx_linker_choice ${ZQRX_LINKER})
elseif(NOT ZQRX_LINKER STREQUAL "default")
  message(FATAL_ERROR "ZQRX_LINKER must be auto, mold, lld or default")
endif()
if(zqrx_linker_choice)
  add_link_options(-fuse-ld=${zqrx_linker_choice})
  # Ninja already runs links side by side; a linker that spreads each one over
  # every core only adds CPU time.
  if(zqrx_linker_choice STREQUAL "mold")
    add_link_options(-Wl,--no-threads)
  else()
    add_link_options(-Wl,--threads=1)
  endif()
  message(STATUS "Linker: ${zqrx_linker_choice}")
endif()

# Thin static archives: an archive names its objects instead of copying them.
# The archives here are only linked inside their own build tree (nothing
# installs them), and the copies cost a test tree some 200 MB.
execute_process(COMMAND ${CMAKE_AR} --help OUTPUT_VARIABLE zqrx_ar_help ERROR_QUIET)
if(zqrx_ar_help MATCHES "--thin")
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qc <TARGET> --thin <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> q <TARGET> --thin <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
