# The layering check (cmake -DSOURCE_DIR=<repo> -DMANIFEST=<layers.txt> [-DNM=<nm>
# -DARCHIVE_<target>=<archive>...] -P check_layers.cmake).
#
# The library's layers call one way: the platform layer under the device layer under the families
# and the diagnostics library, with the host seam as the only way down to a backend. A family module
# (adapters/moduleN/) is a unit of its own across those layers: its glue and shared code build into
# the adapters library, its diagnostics binding (the module's diag/ folder) into the diagnostics
# library, and it shows the rest of the library one header, moduleN.h. A shared unit of adapters/ (a
# folder that is no module: adapters/extphy/, the external-PHY drivers several families install) builds
# into the adapters library too; every module may use it, and it uses no module.
#
# Includes. The check resolves every #include of every file in src/, adapters/, tool/, host/ and sim/
# the way the compiler would (the file's own folder, then the targets' include folders) and fails when
#   - a platform-layer file includes anything but platform-layer headers and the host seam
#     (host/include): the device layer is reached only through hwaupcalls.h, which is the
#     platform layer's own header;
#   - a device-layer file includes a diagnostics or tool header, or any header of adapters/ (the
#     device layer's names in the modules are declared in its own hwamodule_i.h);
#   - a module's glue or shared code includes a diagnostics header (only the module's diagnostics files
#     sit in the diagnostics layer);
#   - a file outside module N includes a header of adapters/moduleN/ other than moduleN.h. The module's
#     own tests (tests/unit/adapters/moduleN/) and the family's helpers in tests/support listed below
#     may: they test or drive the module's internals. The tests are checked for this rule alone;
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
#
# MAC types. Glue and diagnostics code never order library MAC types or family module numbers (<, >, <=,
# >= or a case range): a kind of chip is a flag or a column of the family's capability table, and a type
# is compared with == only where one chip is meant (see the section below).
#
# Register wrappers. A module reaches its registers through the device layer's register helpers and
# spells no second one: a function private to a file of adapters/ (static, or in an unnamed namespace)
# that only hands a register offset it was given to those helpers (a read, a write, a read-modify-write of
# its own) is refused (see the section below).
#
# Calls. The program links the platform, device and adapters libraries as one rescanning group
# (hwa_library, src/CMakeLists.txt), which resolves a name wherever it is defined, so the include rules
# alone do not stop a call up the layers (a declaration written by hand reaches anything). With the
# archives given, the check reads every object's defined and undefined names (nm), finds for each name
# an object needs the object of the library that defines it, attributes both to their layer and module
# by their source file (an object compiled from a unity group by all of its sources, which must be one
# unit's), and fails when
#   - an object of one module uses a name defined in another module;
#   - an object uses a name of a layer above its own, or code outside a module uses a name defined in a
#     module, unless the edge is one of the declared calls below.
# Names defined weakly (inline functions, template instances) are everyone's and not looked at.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED MANIFEST)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repo> -DMANIFEST=<layers.txt> [-DNM=<nm> -DARCHIVE_<target>=<archive>...] -P check_layers.cmake")
endif()

# ---- the declared crossings ------------------------------------------------------------------------------

# Helpers in tests/support tied to one family, which may include that module's internals: the
# diagnostics nodes on gigabit ports, the gigabit profiles and the 40-gigabit boards' roles by device id.
# "<module> <path regex, from the root>".
set(family_test_helpers
  "module0 tests/support/diag_nodes\\.(cpp|h)"
  "module0 tests/support/gbe_profiles\\.(cpp|h)"
  "module5 tests/support/quillo_board\\.cpp")

# The calls that may cross a layer upwards or reach into a module from outside it. Each is
#   declare_call(<name of the crossing> FROM <unit regex> FILES <source regex, from the root>
#                TO <unit regex> SYMBOLS <name regex>... DECLARED_IN <header glob>...)
# Units are "platform", "device", "adapters/moduleN", "adapters/<shared unit>", "diagnostics",
# "diagnostics/moduleN" and "tool".
# A symbol regex matches the name without its parameter types (a namespace is "ns::"). Every symbol
# regex must be declared in one of the headers (the check looks for it there), so that the list and
# the code cannot drift apart.
set(declared_calls "")
macro(declare_call name)
  cmake_parse_arguments(arg "" "FROM;FILES;TO" "SYMBOLS;DECLARED_IN" ${ARGN})
  list(APPEND declared_calls "${name}")
  set("C_${name}_from" "${arg_FROM}")
  set("C_${name}_files" "${arg_FILES}")
  set("C_${name}_to" "${arg_TO}")
  set("C_${name}_symbols" "${arg_SYMBOLS}")
  set("C_${name}_headers" "${arg_DECLARED_IN}")
endmacro()

# The platform layer's two upcalls: library start empties the device layer's handle table, and the
# bus layer asks the owning module to describe an enumerated virtual function.
declare_call(platform-upcalls FROM "platform" FILES "src/.*" TO "device"
             SYMBOLS _HwaClearAdapterHandleTable _HwaGetModuleInterface
             DECLARED_IN src/hwaupcalls.h)
# The module registry compiles in every module's interface and family records.
declare_call(module-registry FROM "device" FILES "src/hwamodule\\.cpp" TO "adapters/module[0-9]+"
             SYMBOLS "_HwaModule[0-9]Interface" "_HwaModule[0-9]Family"
             DECLARED_IN src/hwamodule_i.h)
# The diagnostics binding stubs ask each module's device test, and call the family's diagnostics fill.
declare_call(diagnostics-binding FROM "diagnostics" FILES "src/tevofamily\\.cpp"
             TO "(adapters|diagnostics)/module[0-9]+"
             SYMBOLS "_HwaModule[0-9]IsDeviceSupported" "_Tevo[A-Z][a-z]+InitializeFunctionTable"
             DECLARED_IN "adapters/module*/module*.h" src/tevofamily.h)

# ---- the manifest: which layer each listed file belongs to, and the include folders ----------------

file(STRINGS "${MANIFEST}" entries)
set(roots "")
set(listed "")
set(links "")
set(archived "")
set(batches "")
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
  elseif(layer STREQUAL "member")
    string(FIND "${path}" " " space)
    string(SUBSTRING "${path}" 0 ${space} member_target)
    math(EXPR start "${space} + 1")
    string(SUBSTRING "${path}" ${start} -1 source)
    cmake_path(GET source FILENAME object)
    if(DEFINED "M_${member_target}_${object}.o")
      list(APPEND duplicate_members "${member_target} ${object}")
    endif()
    set("M_${member_target}_${object}.o" "${source}")
    list(APPEND "S_${member_target}" "${source}")
    list(APPEND archived "${member_target}")
  elseif(layer STREQUAL "batch")
    # "<target> <object> <source>": a source compiled with others into one object (a unity batch)
    string(REPLACE " " ";" fields "${path}")
    list(GET fields 0 member_target)
    list(GET fields 1 object)
    string(LENGTH "${member_target} ${object} " start)
    string(SUBSTRING "${path}" ${start} -1 source)
    if(NOT DEFINED "M_${member_target}_${object}.o")
      list(APPEND batches "${member_target} ${object}.o")
    endif()
    list(APPEND "M_${member_target}_${object}.o" "${source}")
    list(APPEND "S_${member_target}" "${source}")
    list(APPEND archived "${member_target}")
  else()
    set("L_${path}" "${layer}")
    list(APPEND listed "${path}")
  endif()
endforeach()
list(REMOVE_DUPLICATES archived)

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
  elseif(path MATCHES "^${SOURCE_DIR}/tests/")
    set(${out} "tests" PARENT_SCOPE)
  elseif(path MATCHES "^${SOURCE_DIR}/base/")
    set(${out} "base" PARENT_SCOPE)
  else()
    set(${out} "unlisted" PARENT_SCOPE)
  endif()
endfunction()

# The family module a file of the repository belongs to ("module3"), empty outside adapters/moduleN/.
function(module_of path out)
  if(path MATCHES "^${SOURCE_DIR}/adapters/(module[0-9]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Every header of host/ and sim/ by each tail of its path ("B_hwasim/types.h", "B_types.h"), for includes
# that name one without a folder on the include path; the first header found keeps a tail.
file(GLOB_RECURSE below_seam LIST_DIRECTORIES false "${SOURCE_DIR}/host/*.h" "${SOURCE_DIR}/sim/*.h")
foreach(header IN LISTS below_seam)
  file(RELATIVE_PATH tail "${SOURCE_DIR}" "${header}")
  while(tail MATCHES "/(.+)$")
    set(tail "${CMAKE_MATCH_1}")
    if(NOT DEFINED "B_${tail}")
      set("B_${tail}" "${header}")
    endif()
  endwhile()
endforeach()

# The file an include names: the including file's folder, then the include folders; failing those (and
# when asked to), a header of host/ or sim/ whose path ends in the name (found even when its folder is
# not on the library's include path, since adding that folder is the mistake to catch). Empty when none.
function(resolve_include from name search_below_seam out)
  cmake_path(GET from PARENT_PATH dir)
  foreach(base IN ITEMS "${dir}" ${roots})
    set(candidate "${base}/${name}")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      cmake_path(NORMAL_PATH candidate)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(search_below_seam AND DEFINED "B_${name}")
    set(${out} "${B_${name}}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Why an include of a module's header from a file is wrong; empty when it is not. Outside module N
# only moduleN.h may be included, except by the module's own tests and the family's test helpers.
function(module_privacy from target out)
  set(${out} "" PARENT_SCOPE)
  module_of("${target}" to_module)
  if(to_module STREQUAL "" OR target STREQUAL "${SOURCE_DIR}/adapters/${to_module}/${to_module}.h")
    return()
  endif()
  module_of("${from}" from_module)
  if(from_module STREQUAL to_module OR from MATCHES "^${SOURCE_DIR}/tests/unit/adapters/${to_module}/")
    return()
  endif()
  file(RELATIVE_PATH from_shown "${SOURCE_DIR}" "${from}")
  foreach(helper IN LISTS family_test_helpers)
    string(REPLACE " " ";" helper "${helper}")
    list(GET helper 0 helper_module)
    list(GET helper 1 helper_path)
    if(helper_module STREQUAL to_module AND from_shown MATCHES "^${helper_path}$")
      return()
    endif()
  endforeach()
  set(${out} "${to_module}'s headers other than ${to_module}.h are private to the module (its own tests and the family's helpers in tests/support excepted)" PARENT_SCOPE)
endfunction()

set(library_layers platform device diagnostics adapters tool)
set(failures "")
foreach(duplicate IN LISTS duplicate_members)
  list(APPEND failures "two sources of ${duplicate} share a file name: their archive cannot tell their objects apart")
endforeach()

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

# ---- where a module keeps its diagnostics ------------------------------------------------------------------

# A module's diagnostics binding lives in its diag/ folder and nowhere else, so that the folder a file
# sits in tells which layer it is: diag/ is diagnostics-layer code (it may use the glue and the shared
# code), the rest of the module is under it.
foreach(path IN LISTS listed)
  if(NOT path MATCHES "^${SOURCE_DIR}/adapters/module[0-9]+/")
    continue()
  endif()
  layer_of("${path}" layer)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
  if(path MATCHES "^${SOURCE_DIR}/adapters/module[0-9]+/diag/" AND NOT layer STREQUAL "diagnostics")
    list(APPEND failures "${shown} (${layer}): a module's diag/ folder holds its diagnostics binding only")
  elseif(NOT path MATCHES "^${SOURCE_DIR}/adapters/module[0-9]+/diag/" AND layer STREQUAL "diagnostics")
    list(APPEND failures "${shown}: a module's diagnostics code sits in the module's diag/ folder")
  endif()
endforeach()

# ---- MAC types are told apart by equality ------------------------------------------------------------------

# A library MAC type (src/hwamactypes.h) names one chip; what a kind of chip can do is a flag or a column
# of the family's capability table. So glue and diagnostics code compare a MAC type only with == or !=
# (or a switch case), never with <, >, <= or >= and never as a range (case A ... B), and the same holds
# for the family module numbers in a MAC type's upper half. The capability tables themselves
# (<prefix>_mactypes.cpp) order and range the types they describe. A comparison is recognised by a MAC-type
# or module name on either side of an ordinal operator with spaces around it, as the tree's format writes
# it (a template argument list, Is<HWA_KELTO_MAC_G125>, has none).
file(READ "${SOURCE_DIR}/src/hwamactypes.h" mactypes_text)
string(REGEX MATCHALL "(HWA_[A-Z0-9]+_MAC_[A-Z0-9_]+)[ ]*=|#define (HWA_[A-Z0-9]+_MODULE) " mac_type_defs
       "${mactypes_text}")
set(mac_type_names "")
foreach(def IN LISTS mac_type_defs)
  string(REGEX REPLACE "^(#define )?(HWA_[A-Z0-9_]+).*$" "\\2" def "${def}")
  list(APPEND mac_type_names "${def}")
endforeach()
list(REMOVE_DUPLICATES mac_type_names)
list(LENGTH mac_type_names mac_type_count)
if(mac_type_count LESS 10)
  list(APPEND failures "src/hwamactypes.h names ${mac_type_count} MAC types and modules: the check cannot find them")
endif()
list(JOIN mac_type_names "|" mac_types)
set(ordinal "(<|>|<=|>=)")
foreach(path IN LISTS listed)
  layer_of("${path}" layer)
  if(NOT (layer STREQUAL "adapters" OR layer STREQUAL "diagnostics") OR path MATCHES "_mactypes\\.(cpp|h)$"
     OR NOT path MATCHES "\\.(cpp|h)$")
    continue()
  endif()
  # Every name is HWA_<family>_MAC_<chip> or HWA_<family>_MODULE: that short pattern picks the lines the
  # long alternation of every name would, at a fraction of its cost; the checks below name them exactly.
  file(STRINGS "${path}" lines REGEX "HWA_[A-Z0-9]+_(MAC_|MODULE)")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "(${mac_types})[ ]*${ordinal}[ ]" OR
       code MATCHES "[ ]${ordinal}[ ]+(\\(u32\\)|static_cast<u32>\\()?(${mac_types})([^A-Za-z0-9_]|$)" OR
       code MATCHES "case[ ]+(${mac_types})[ ]*\\.\\.\\.")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
      # A statement's semicolon would split the message in two (CMake lists).
      string(REPLACE "\\;" "" code "${code}")
      string(REPLACE ";" "" code "${code}")
      string(STRIP "${code}" code)
      list(APPEND failures "${shown} (${layer}): \"${code}\" orders MAC types or family modules: compare one chip with == or read the capability table")
    endif()
  endforeach()
endforeach()

# ---- no file-local register wrappers -------------------------------------------------------------------------

# The device layer's register helpers (_HwaReadMacReg, _HwaWriteMacReg, _HwaModifyMacReg and the device
# API's register calls) are the one spelling of a register access in the modules: a function private to a
# file of adapters/ (static, or in an unnamed namespace) that takes a register offset only to hand it to
# them is a second one, and a read-modify-write written that way is where a write after a failed read
# creeps back. Such a wrapper is recognised by its body: the register calls with one of the function's own
# parameters as the offset, besides them no call, and no store but to its own locals. A helper that names
# its register, or does more than the access (counts, prints, waits), is no wrapper. The definition's head
# is one line ending in "{", as the tree's format writes a short one.
string(ASCII 1 semicolon_mark)
string(ASCII 2 open_bracket_mark)
string(ASCII 3 close_bracket_mark)
set(register_call "_?Hwa(Read|Write|Modify)MacReg(ister)?[A-Za-z0-9]*")
set(identifier "[A-Za-z_][A-Za-z0-9_]*")
set(not_calls "if|for|while|switch|return|sizeof|alignof|static_cast|reinterpret_cast|const_cast|decltype")
set(definition_head
    "^(static[ ]+)?(inline[ ]+)?(constexpr[ ]+)?(const[ ]+)?${identifier}[ ]*[*&]*[ ]+[*&]*(${identifier})\\(([^()]*)\\)[ ]*{$")
foreach(path IN LISTS listed)
  if(NOT path MATCHES "^${SOURCE_DIR}/adapters/.*\\.(cpp|h)$")
    continue()
  endif()
  file(READ "${path}" text)
  if(NOT text MATCHES "${register_call}")
    continue()
  endif()
  # One list item per line: the source's semicolons and square brackets would split or join the items.
  string(REPLACE ";" "${semicolon_mark}" text "${text}")
  string(REPLACE "[" "${open_bracket_mark}" text "${text}")
  string(REPLACE "]" "${close_bracket_mark}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(depth 0)
  set(namespace_depths "")   # the brace depth inside each open namespace
  set(unnamed_depths "")     # those of the unnamed ones
  set(in_function FALSE)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    # Braces are counted in code only: not in comments, strings or character literals.
    # (Each step only on a line that has what it looks for: most lines have none of it.)
    set(code "${line}")
    if(code MATCHES "//")
      string(REGEX REPLACE "//.*$" "" code "${code}")
    endif()
    if(code MATCHES "[\"']")
      string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${code}")
      string(REGEX REPLACE "'([^'\\\\]|\\\\.)*'" "''" code "${code}")
    endif()
    set(open_count 0)
    set(close_count 0)
    if(code MATCHES "[{}]")
      string(REGEX MATCHALL "{" opens "${code}")
      string(REGEX MATCHALL "}" closes "${code}")
      list(LENGTH opens open_count)
      list(LENGTH closes close_count)
    endif()
    set(scope_depth "${depth}")
    math(EXPR depth "${depth} + ${open_count} - ${close_count}")
    if(in_function)
      string(APPEND body " ${code}")
      if(depth GREATER function_depth)
        continue()
      endif()
      set(in_function FALSE)
      # The register calls, each with its offset (the second argument) when that is a plain name.
      string(REGEX MATCHALL "${identifier}[ ]*\\(" calls "${body}")
      set(register_calls 0)
      set(other_calls 0)
      foreach(call IN LISTS calls)
        string(REGEX REPLACE "[ ]*\\($" "" call "${call}")
        if(call MATCHES "^(${register_call})$")
          math(EXPR register_calls "${register_calls} + 1")
        elseif(NOT call MATCHES "^(${not_calls})$")
          math(EXPR other_calls "${other_calls} + 1")
        endif()
      endforeach()
      string(REGEX MATCHALL "${register_call}[ ]*\\([^,()]*,[ ]*${identifier}[ ]*[,)]" accesses "${body}")
      set(forwarded 0)
      foreach(access IN LISTS accesses)
        string(REGEX REPLACE "^[^,]*,[ ]*(${identifier}).*$" "\\1" offset "${access}")
        if(offset IN_LIST parameters)
          math(EXPR forwarded "${forwarded} + 1")
        endif()
      endforeach()
      set(stores_outside FALSE)
      if(body MATCHES "(\\+\\+|--|[-+*/%&|^]=|<<=|>>=)" OR
         body MATCHES "(->|\\.)${identifier}[ ]*=[^=]" OR body MATCHES "\\*${identifier}[ ]*=[^=]" OR
         body MATCHES "${close_bracket_mark}[ ]*=[^=]")
        set(stores_outside TRUE)
      endif()
      if(register_calls GREATER 0 AND other_calls EQUAL 0 AND forwarded EQUAL register_calls
         AND NOT stores_outside)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
        list(APPEND failures "${shown}:${function_line} (${function_name}): a file-local register wrapper: call the device layer's register helpers (_HwaReadMacReg, _HwaWriteMacReg, _HwaModifyMacReg) where it is used")
      endif()
      continue()
    endif()
    # Closing braces end the namespaces they close; a line that opens a namespace starts one. The depths
    # only grow along a list (the unnamed ones are some of them), so its last says whether any ended.
    set(deepest_namespace 0)
    list(LENGTH namespace_depths namespace_count)
    if(namespace_count GREATER 0)
      list(GET namespace_depths -1 deepest_namespace)
    endif()
    if(deepest_namespace GREATER depth)
      foreach(list_name IN ITEMS namespace_depths unnamed_depths)
        set(kept "")
        foreach(open_depth IN LISTS ${list_name})
          if(NOT open_depth GREATER depth)
            list(APPEND kept "${open_depth}")
          endif()
        endforeach()
        set(${list_name} "${kept}")
      endforeach()
    endif()
    if(code MATCHES "^[ ]*namespace([ ]+[A-Za-z0-9_:]+)?[ ]*{")
      list(APPEND namespace_depths "${depth}")
      if(NOT CMAKE_MATCH_1)
        list(APPEND unnamed_depths "${depth}")
      endif()
      continue()
    endif()
    # A definition head at namespace scope (every open brace is a namespace's).
    list(LENGTH namespace_depths namespace_count)
    if(NOT scope_depth EQUAL namespace_count OR NOT code MATCHES "${definition_head}")
      continue()
    endif()
    set(static "${CMAKE_MATCH_1}")
    set(function_name "${CMAKE_MATCH_5}")
    set(parameter_text "${CMAKE_MATCH_6}")
    if(NOT static AND NOT unnamed_depths)
      continue()
    endif()
    set(parameters "")
    string(REPLACE "," ";" parameter_list "${parameter_text}")
    foreach(parameter IN LISTS parameter_list)
      if(parameter MATCHES "(${identifier})[ ]*$")
        list(APPEND parameters "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(in_function TRUE)
    set(function_depth "${scope_depth}")
    set(function_line "${line_number}")
    set(body "")
  endforeach()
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
  module_of("${path}" from_module)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
  file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  math(EXPR checked "${checked} + 1")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    resolve_include("${path}" "${name}" TRUE target)
    if(target STREQUAL "")
      continue()
    endif()
    layer_of("${target}" to_layer)
    module_privacy("${path}" "${target}" private)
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
    elseif(from_layer STREQUAL "device" AND target MATCHES "^${SOURCE_DIR}/adapters/")
      set(wrong "the device layer includes no header of the modules: its names in them are declared in src/hwamodule_i.h")
    elseif(from_layer STREQUAL "adapters" AND to_layer STREQUAL "diagnostics")
      set(wrong "a module's glue and shared code are under the diagnostics library (only the module's diagnostics files include its headers)")
    elseif(private)
      set(wrong "${private}")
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

# The tests keep to the modules' privacy: a test of another folder reaches a module through moduleN.h,
# the device layer's headers or the device models' names.
file(GLOB_RECURSE test_files LIST_DIRECTORIES false "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h")
foreach(path IN LISTS test_files)
  file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  math(EXPR checked "${checked} + 1")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    resolve_include("${path}" "${name}" FALSE target)
    if(target STREQUAL "")
      continue()
    endif()
    module_privacy("${path}" "${target}" private)
    if(private)
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
      file(RELATIVE_PATH target_shown "${SOURCE_DIR}" "${target}")
      list(APPEND failures "${shown} includes \"${name}\" = ${target_shown}: ${private}")
    endif()
  endforeach()
endforeach()

# ---- the calls between the archives' objects ----------------------------------------------------------

# The unit of a source file: its layer, and its module within adapters/ ("diagnostics/module0").
function(unit_of source out)
  layer_of("${source}" layer)
  if(layer STREQUAL "unlisted")
    # A generated source (outside the repository) belongs to the target that compiles it.
    set(layer "${ARGV2}")
  endif()
  module_of("${source}" module)
  if(module)
    set(${out} "${layer}/${module}" PARENT_SCOPE)
  elseif(source MATCHES "^${SOURCE_DIR}/adapters/([a-z0-9_]+)/")
    # a shared unit of adapters/
    set(${out} "${layer}/${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${layer}" PARENT_SCOPE)
  endif()
endfunction()

# The name a mangled symbol stands for, without its parameter types ("ns::Name"); the symbol itself
# when it is not mangled (a C name, a variable at file scope).
function(plain_name symbol out)
  set(rest "")
  if(symbol MATCHES "^_ZN[KVr]*(.*)$")
    set(rest "${CMAKE_MATCH_1}")
  elseif(symbol MATCHES "^_Z([0-9].*)$")
    set(rest "${CMAKE_MATCH_1}")
  else()
    set(${out} "${symbol}" PARENT_SCOPE)
    return()
  endif()
  set(parts "")
  while(rest MATCHES "^([0-9]+)(.*)$")
    set(length "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    string(SUBSTRING "${rest}" 0 ${length} part)
    string(SUBSTRING "${rest}" ${length} -1 rest)
    list(APPEND parts "${part}")
    if(NOT symbol MATCHES "^_ZN")
      break()
    endif()
  endwhile()
  if(parts)
    list(JOIN parts "::" name)
    set(${out} "${name}" PARENT_SCOPE)
  else()
    set(${out} "${symbol}" PARENT_SCOPE)
  endif()
endfunction()

# Every symbol regex of a declared call is declared in one of its headers.
foreach(call IN LISTS declared_calls)
  set(text "")
  foreach(pattern IN LISTS "C_${call}_headers")
    file(GLOB headers "${SOURCE_DIR}/${pattern}")
    if(NOT headers)
      list(APPEND failures "declared call ${call}: no header ${pattern}")
    endif()
    foreach(header IN LISTS headers)
      file(READ "${header}" content)
      string(APPEND text "${content}")
    endforeach()
  endforeach()
  foreach(symbol IN LISTS "C_${call}_symbols")
    if(NOT text MATCHES "[^A-Za-z0-9_]${symbol}[ \t]*\\(" AND NOT text MATCHES "[^A-Za-z0-9_]${symbol}[ \t]*;")
      list(JOIN "C_${call}_headers" ", " shown)
      list(APPEND failures "declared call ${call}: ${symbol} is not declared in ${shown}")
    endif()
  endforeach()
endforeach()

# The sources of an object as the messages show them: one path from the root, or the batch's joined.
function(shown_sources sources out)
  set(shown "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH path "${SOURCE_DIR}" "${source}")
    list(APPEND shown "${path}")
  endforeach()
  list(JOIN shown " + " shown)
  set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# The unit of an object: that of its source, or of every source of its batch (a batch whose sources belong
# to two units is refused below, since calls between them never leave the object).
function(object_unit sources out layer)
  set(units "")
  foreach(source IN LISTS sources)
    unit_of("${source}" unit "${layer}")
    list(APPEND units "${unit}")
  endforeach()
  list(REMOVE_DUPLICATES units)
  set(${out} "${units}" PARENT_SCOPE)
endfunction()

# Why an object of one unit may not use a symbol defined in another, empty when it may; and the name the
# symbol stands for. A declared call is allowed from an object only when every source of it may make the
# call.
function(call_verdict from_source from_unit to_unit symbol out out_name)
  set(${out} "" PARENT_SCOPE)
  set(${out_name} "${symbol}" PARENT_SCOPE)
  string(REGEX MATCH "^[a-z]+" from_layer "${from_unit}")
  string(REGEX MATCH "^[a-z]+" to_layer "${to_unit}")
  string(REGEX MATCH "module[0-9]+$" from_module "${from_unit}")
  string(REGEX MATCH "module[0-9]+$" to_module "${to_unit}")
  if(from_module AND to_module AND NOT from_module STREQUAL to_module)
    plain_name("${symbol}" name)
    set(${out_name} "${name}" PARENT_SCOPE)
    set(${out} "a module never uses another module's code" PARENT_SCOPE)
    return()
  endif()
  set(crossing FALSE)
  if(rank_${to_layer} GREATER rank_${from_layer})
    set(crossing TRUE)
    set(why "${to_layer} is above ${from_layer}")
  elseif(to_module AND NOT from_module)
    set(crossing TRUE)
    set(why "${to_module} is reached from outside it only through its declared entries")
  endif()
  if(NOT crossing)
    return()
  endif()
  plain_name("${symbol}" name)
  set(${out_name} "${name}" PARENT_SCOPE)
  set(allowed "")
  foreach(call IN LISTS declared_calls)
    if(from_unit MATCHES "^(${C_${call}_from})$" AND to_unit MATCHES "^(${C_${call}_to})$")
      list(JOIN "C_${call}_headers" ", " headers)
      list(APPEND allowed "${call} (${headers})")
      set(every_source TRUE)
      foreach(source IN LISTS from_source)
        file(RELATIVE_PATH from_shown "${SOURCE_DIR}" "${source}")
        if(NOT from_shown MATCHES "^(${C_${call}_files})$")
          set(every_source FALSE)
        endif()
      endforeach()
      if(every_source)
        foreach(symbol IN LISTS "C_${call}_symbols")
          if(name MATCHES "^(${symbol})$")
            return()
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
  if(allowed)
    list(JOIN allowed "; " allowed)
    set(${out} "${why}, and the name is none of the declared calls from ${from_unit} to ${to_unit}: ${allowed}" PARENT_SCOPE)
  else()
    set(${out} "${why}, and no call from ${from_unit} to ${to_unit} is declared" PARENT_SCOPE)
  endif()
endfunction()

# A batch compiles its sources into one object, so a call between two of them is never seen: its sources
# must be one unit's.
foreach(batch IN LISTS batches)
  string(REPLACE " " ";" batch "${batch}")
  list(GET batch 0 target)
  list(GET batch 1 object)
  object_unit("${M_${target}_${object}}" units "${T_${target}}")
  list(LENGTH units count)
  if(count GREATER 1)
    shown_sources("${M_${target}_${object}}" shown)
    list(JOIN units " and " units)
    list(APPEND failures "${target} compiles ${shown} into one object, but they belong to ${units}: calls between them could not be checked (scripts/unity_groups.py groups a unit's sources only)")
  endif()
endforeach()

set(archives "")
foreach(target IN LISTS archived)
  if(DEFINED "ARCHIVE_${target}")
    list(APPEND archives "${target}")
  endif()
endforeach()
set(calls_checked 0)
if(archives)
  if(NOT NM)
    message(FATAL_ERROR "layering: the archives are given but no nm (-DNM=<nm>)")
  endif()
  # Pass 1: each archive's objects and where each strongly defined name lives.
  foreach(target IN LISTS archives)
    set(archive "${ARCHIVE_${target}}")
    if(NOT EXISTS "${archive}")
      list(APPEND failures "${archive} (${target}) is not built: build the libraries before running this test")
      continue()
    endif()
    foreach(source IN LISTS "S_${target}")
      if(EXISTS "${source}" AND "${source}" IS_NEWER_THAN "${archive}")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        list(APPEND failures "${archive} (${target}) is older than ${shown}: build the libraries before running this test")
        break()
      endif()
    endforeach()
    execute_process(COMMAND "${NM}" -A -g -P -p "${archive}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      list(APPEND failures "${NM} could not read ${archive}: ${errors}")
      continue()
    endif()
    string(REPLACE "\n" ";" "N_${target}" "${symbols}")
    foreach(line IN LISTS "N_${target}")
      if(line MATCHES "\\[([^]]+)\\]: ([^ ]+) [TDBRGSC]( |$)")
        set("D_${CMAKE_MATCH_2}" "${target} ${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()

  # Pass 2: every name an object needs that another unit defines.
  foreach(target IN LISTS archives)
    foreach(line IN LISTS "N_${target}")
      if(NOT line MATCHES "\\[([^]]+)\\]: ([^ ]+) U( |$)")
        continue()
      endif()
      set(member "${CMAKE_MATCH_1}")
      set(symbol "${CMAKE_MATCH_2}")
      if(NOT DEFINED "D_${symbol}")
        continue()
      endif()
      math(EXPR calls_checked "${calls_checked} + 1")
      string(REPLACE " " ";" definition "${D_${symbol}}")
      list(GET definition 0 to_target)
      list(GET definition 1 to_member)
      if(NOT DEFINED "M_${target}_${member}" OR NOT DEFINED "M_${to_target}_${to_member}")
        foreach(unknown IN ITEMS "${target} ${member}" "${to_target} ${to_member}")
          string(REPLACE " " "_" key "${unknown}")
          if(NOT DEFINED "M_${key}" AND NOT DEFINED "reported_${key}")
            set("reported_${key}" TRUE)
            list(APPEND failures "object ${unknown} is no source of its target: cannot tell its layer")
          endif()
        endforeach()
        continue()
      endif()
      set(from_source "${M_${target}_${member}}")
      set(to_source "${M_${to_target}_${to_member}}")
      if(NOT DEFINED "U_${target}_${member}")
        object_unit("${from_source}" "U_${target}_${member}" "${T_${target}}")
      endif()
      if(NOT DEFINED "U_${to_target}_${to_member}")
        object_unit("${to_source}" "U_${to_target}_${to_member}" "${T_${to_target}}")
      endif()
      set(from_unit "${U_${target}_${member}}")
      set(to_unit "${U_${to_target}_${to_member}}")
      if(from_unit STREQUAL to_unit)
        continue()
      endif()
      call_verdict("${from_source}" "${from_unit}" "${to_unit}" "${symbol}" wrong name)
      if(wrong)
        shown_sources("${from_source}" from_shown)
        shown_sources("${to_source}" to_shown)
        list(APPEND failures "${from_shown} (${from_unit}) uses ${name}, defined in ${to_shown} (${to_unit}): ${wrong}")
      endif()
    endforeach()
  endforeach()
endif()

if(failures)
  list(LENGTH failures count)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "layering: ${count} problem(s):\n  ${text}")
endif()
list(LENGTH archives archive_count)
message(STATUS "layering: ${checked} files and ${calls_checked} uses of names between ${archive_count} archives checked, no include, link or call crosses a layer or a module the wrong way")
