# Helpers shared by the layer CMakeLists files.

# kestrup_glob(<out-var> <dir> [RECURSE]) lists the C++ sources of a folder, so that adding a
# file to a layer needs no CMake change.
function(kestrup_glob out dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB files CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library that may be empty while its layer is still growing.
function(kestrup_layer_library name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
