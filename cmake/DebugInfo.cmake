# Debug information is compressed where the toolchain can: each test program
# carries the library's debug sections, and three build trees of them must fit
# on a small disk.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-gz")
set(CMAKE_REQUIRED_LINK_OPTIONS "-gz")
check_cxx_source_compiles("int main() { return 0; }" ZQRX_HAVE_GZ)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(ZQRX_HAVE_GZ)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
