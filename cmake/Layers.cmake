# Helpers for the test and benchmark CMakeLists files. Library, tool, host and simulator targets list
# their files explicitly; test folders are globbed, so that adding a test file needs no CMake change.

# kestrup_glob(<out-var> <dir> [RECURSE]) lists the C++ sources of a folder.
function(kestrup_glob out dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB files CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library that may be empty while its folder is still growing.
function(kestrup_layer_library name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
