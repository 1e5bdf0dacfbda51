# cmake -DLAYERS=FILE [-DSTAMP=FILE] -P KorvenIncludeCheck.cmake
#
# Every #include "folder/name.h" of a target's files must name a header of that target or of
# one it links (through the libraries those link publicly). LAYERS, written by
# korven_check_includes(), sets KORVEN_LAYERS (the targets), and for each target T
# KORVEN_LAYER_T_FILES (its sources and headers, absolute) and KORVEN_LAYER_T_MAY (the
# targets whose headers it may include), and KORVEN_LAYER_ROOT (where includes start).
# Includes are written from the repository root, so without this check any file could
# include any other and the one-way links would hold only by habit.
cmake_minimum_required(VERSION 3.25)
if(NOT LAYERS)
  message(FATAL_ERROR "KorvenIncludeCheck: give -DLAYERS=FILE")
endif()
include(${LAYERS})

# Which targets each file belongs to (a header may be the interface of two, such as a program
# and the module it loads; a source may be built into two programs). A file may include what
# any of its targets may.
set(every_file "")
foreach(t IN LISTS KORVEN_LAYERS)
  foreach(f IN LISTS KORVEN_LAYER_${t}_FILES)
    file(RELATIVE_PATH rel ${KORVEN_LAYER_ROOT} ${f})
    string(MAKE_C_IDENTIFIER "${rel}" key)
    if(NOT DEFINED owner_${key})
      list(APPEND every_file ${f})
    endif()
    list(APPEND owner_${key} ${t})
  endforeach()
endforeach()

set(wrong "")
foreach(f IN LISTS every_file)
  if(NOT EXISTS ${f})
    continue()
  endif()
  file(RELATIVE_PATH from ${KORVEN_LAYER_ROOT} ${f})
  string(MAKE_C_IDENTIFIER "${from}" key)
  set(mine ${owner_${key}})
  set(may ${mine})
  foreach(t IN LISTS mine)
    list(APPEND may ${KORVEN_LAYER_${t}_MAY})
  endforeach()
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
    string(MAKE_C_IDENTIFIER "${inc}" key)
    if(NOT DEFINED owner_${key})
      continue() # a generated header, or one of no target's
    endif()
    set(allowed FALSE)
    foreach(o IN LISTS owner_${key})
      if(o IN_LIST may)
        set(allowed TRUE)
      endif()
    endforeach()
    if(NOT allowed)
      list(JOIN owner_${key} " and " owners)
      list(JOIN mine " and " targets)
      string(APPEND wrong "\n  ${from} (${targets}) includes ${inc} of ${owners}, which it does not link")
    endif()
  endforeach()
endforeach()

if(wrong)
  message(FATAL_ERROR "Includes that run against the links of the libraries:${wrong}\n"
    "Move the code to the library it belongs to, or link the library (one way only).")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
