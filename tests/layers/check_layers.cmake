# The layering check (cmake -DSOURCE_DIR=<repo> -DMANIFEST=<layers.txt> -P check_layers.cmake).
#
# The library's layers call one way: the platform layer under the device layer under the families
# and the diagnostics library, with the host seam as the only way down to a backend. The check
# resolves every #include of every file in src/, adapters/, tool/, host/ and sim/ the way the
# compiler would (the file's own folder, then the targets' include folders) and fails when
#   - a platform-layer file includes anything but platform-layer headers and the host seam
#     (host/include): the device layer is reached only through hwaupcalls.h, which is the
#     platform layer's own header;
#   - a device-layer file includes a diagnostics or tool header;
#   - a file of src/, adapters/ or tool/ includes anything from sim/ or from host/ beyond the seam;
#   - a file of host/ includes a library header, or a file of sim/ a library or host header;
#   - a C++ file in those folders, or a file one of them includes, is in no target's file list (so
#     that no file escapes the check);
#   - a target links a layer above its own (platform, device, adapters, diagnostics, tool from the
#     bottom), or a host or simulator target links the library;
#   - a file of base/ includes anything of the repository outside base/, or a base target links a
#     target of the repository. base/ holds small components under every layer (the frame CRCs), which
#     any file may include and any target link: they are what the library and the simulated machine
#     both need and must not each keep a copy of, so they depend on nothing but the standard library.
# An include that names no file of the repository (a standard or system header) is not looked at.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED MANIFEST)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repo> -DMANIFEST=<layers.txt> -P check_layers.cmake")
endif()

# ---- the manifest: which layer each listed file belongs to, and the include folders ----------------

file(STRINGS "${MANIFEST}" entries)
set(roots "")
set(listed "")
set(links "")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" " " space)
  string(SUBSTRING "${entry}" 0 ${space} layer)
  math(EXPR start "${space} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  if(layer STREQUAL "root")
    list(APPEND roots "${path}")
  elseif(layer STREQUAL "target")
    string(REPLACE " " ";" fields "${path}")
    list(GET fields 0 target_layer)
    list(GET fields 1 target_name)
    set("T_${target_name}" "${target_layer}")
  elseif(layer STREQUAL "link")
    list(APPEND links "${path}")
  else()
    set("L_${path}" "${layer}")
    list(APPEND listed "${path}")
  endif()
endforeach()

# The layer of a file of the repository: its target's, or by folder for the seam and unlisted files.
function(layer_of path out)
  if(DEFINED "L_${path}")
    set(${out} "${L_${path}}" PARENT_SCOPE)
  elseif(path MATCHES "^${SOURCE_DIR}/host/include/")
    set(${out} "seam" PARENT_SCOPE)
  elseif(path MATCHES "^${SOURCE_DIR}/host/")
    set(${out} "host" PARENT_SCOPE)
  elseif(path MATCHES "^${SOURCE_DIR}/sim/")
    set(${out} "sim" PARENT_SCOPE)
  elseif(path MATCHES "^${SOURCE_DIR}/base/")
    set(${out} "base" PARENT_SCOPE)
  else()
    set(${out} "unlisted" PARENT_SCOPE)
  endif()
endfunction()

# Every header of host/ and sim/, for includes that name one without a folder on the include path.
file(GLOB_RECURSE below_seam LIST_DIRECTORIES false "${SOURCE_DIR}/host/*.h" "${SOURCE_DIR}/sim/*.h")

# The file an include names: the including file's folder, then the include folders; failing those,
# a header of host/ or sim/ whose path ends in the name (found even when its folder is not on the
# library's include path, since adding that folder is the mistake to catch). Empty when none.
function(resolve_include from name out)
  cmake_path(GET from PARENT_PATH dir)
  foreach(base IN ITEMS "${dir}" ${roots})
    set(candidate "${base}/${name}")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      cmake_path(NORMAL_PATH candidate)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  foreach(header IN LISTS below_seam)
    string(LENGTH "/${name}" tail)
    string(LENGTH "${header}" length)
    if(length GREATER tail)
      math(EXPR cut "${length} - ${tail}")
      string(SUBSTRING "${header}" ${cut} -1 end)
      if(end STREQUAL "/${name}")
        set(${out} "${header}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(library_layers platform device diagnostics adapters tool)
set(failures "")

# ---- every C++ file of the checked folders is in a target's list --------------------------------------

file(GLOB_RECURSE present LIST_DIRECTORIES false
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/adapters/*.cpp" "${SOURCE_DIR}/adapters/*.h"
     "${SOURCE_DIR}/tool/*.cpp" "${SOURCE_DIR}/tool/*.h" "${SOURCE_DIR}/host/*.cpp" "${SOURCE_DIR}/host/*.h"
     "${SOURCE_DIR}/sim/*.cpp" "${SOURCE_DIR}/sim/*.h" "${SOURCE_DIR}/base/*.cpp" "${SOURCE_DIR}/base/*.h")
foreach(path IN LISTS present)
  if(NOT DEFINED "L_${path}" AND NOT path MATCHES "^${SOURCE_DIR}/host/include/")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
    list(APPEND failures "${shown} is in no target's file list (add it to the list of its layer)")
  endif()
endforeach()

# ---- the links between targets --------------------------------------------------------------------------

set(rank_platform 1)
set(rank_device 2)
set(rank_adapters 3)
set(rank_diagnostics 4)
set(rank_tool 5)
foreach(link IN LISTS links)
  string(REPLACE " " ";" fields "${link}")
  list(GET fields 0 from_layer)
  list(GET fields 1 from_target)
  list(GET fields 2 library)
  if(NOT DEFINED "T_${library}")
    continue()
  endif()
  set(to_layer "${T_${library}}")
  if(from_layer STREQUAL "base")
    list(APPEND failures "${from_target} (base) links ${library} (${to_layer}): a base component links nothing of the repository")
  elseif(to_layer STREQUAL "base")
    # under every layer
  elseif(DEFINED rank_${from_layer} AND DEFINED rank_${to_layer})
    if(rank_${to_layer} GREATER rank_${from_layer})
      list(APPEND failures "${from_target} (${from_layer}) links ${library} (${to_layer}): no target links a layer above its own")
    endif()
  elseif(DEFINED rank_${to_layer})
    list(APPEND failures "${from_target} (${from_layer}) links ${library} (${to_layer}): host and simulator never link the library")
  endif()
endforeach()

# ---- the includes ------------------------------------------------------------------------------------

set(checked 0)
foreach(path IN LISTS present)
  layer_of("${path}" from_layer)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
  file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  math(EXPR checked "${checked} + 1")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    resolve_include("${path}" "${name}" target)
    if(target STREQUAL "")
      continue()
    endif()
    layer_of("${target}" to_layer)
    set(wrong "")
    if(from_layer STREQUAL "base" AND NOT to_layer STREQUAL "base")
      set(wrong "a base component includes nothing of the repository beyond base/")
    elseif(to_layer STREQUAL "base")
      # base/ is under every layer
    elseif(to_layer STREQUAL "unlisted" AND NOT target MATCHES "\\.(cpp|h)$")
      # An included table or fragment (.def, .inc) belongs to a layer like a header does; unlisted
      # .cpp and .h files are reported above.
      set(wrong "it is in no target's file list (add it to the list of its layer)")
    elseif(from_layer STREQUAL "platform" AND NOT to_layer STREQUAL "platform" AND NOT to_layer STREQUAL "seam")
      set(wrong "a platform-layer file may include only platform-layer headers and the host seam")
    elseif(from_layer STREQUAL "device" AND (to_layer STREQUAL "diagnostics" OR to_layer STREQUAL "tool"))
      set(wrong "the device layer is under the diagnostics library and the tool")
    elseif(from_layer IN_LIST library_layers AND (to_layer STREQUAL "sim" OR to_layer STREQUAL "host"))
      set(wrong "library and tool code reach the machine only through the host seam")
    elseif(from_layer STREQUAL "host" AND (to_layer IN_LIST library_layers OR to_layer STREQUAL "unlisted"))
      set(wrong "the host backend never includes library headers")
    elseif(from_layer STREQUAL "sim" AND NOT to_layer STREQUAL "sim")
      set(wrong "the simulated machine includes neither library nor host headers")
    endif()
    if(wrong)
      file(RELATIVE_PATH target_shown "${SOURCE_DIR}" "${target}")
      list(APPEND failures "${shown} (${from_layer}) includes \"${name}\" = ${target_shown} (${to_layer}): ${wrong}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(LENGTH failures count)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "layering: ${count} problem(s):\n  ${text}")
endif()
message(STATUS "layering: ${checked} files checked, no include or link crosses a layer the wrong way")
