# Writes the linker version script of libZorvQRX.so: the exported surface
# global, everything else local. The library's objects are compiled once with
# default visibility (the test library exports them all); this list keeps the
# product's surface to what its headers mark for export:
#   - every name of include/exports.txt (C functions and data by name, the C++
#     functions of zorvqrx.hpp by their mangled prefix);
#   - in the runtime's and the engine's headers, each class or struct marked
#     MOX_API/ZORVQRX_API (its members, static members, vtable and type
#     information), each marked C++ function (all its overloads) and each
#     marked variable.
# Names are matched mangled, so that every linker reads the list alike.
#
#   cmake -DSOURCE_DIR=<source root> -DOUTPUT=<file> -P ExportMap.cmake
cmake_minimum_required(VERSION 3.25)

set(exported "")

# <length><name>: a name as the mangling spells it.
function(zqrx_source_name out name)
  string(LENGTH "${name}" len)
  set(${out} "${len}${name}" PARENT_SCOPE)
endfunction()

# include/exports.txt: name kind twin header, '#' starts a comment.
file(STRINGS ${SOURCE_DIR}/include/exports.txt table_lines)
foreach(line IN LISTS table_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([a-z+]+)")
    message(FATAL_ERROR "include/exports.txt: cannot read '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2 STREQUAL "c++func")
    zqrx_source_name(mangled ${name})
    list(APPEND exported "_Z${mangled}*")
  else()
    list(APPEND exported ${name})
  endif()
endforeach()

# The marked declarations of the headers, one a line as the sources write
# them. Braces are counted to know the enclosing namespaces.
file(GLOB_RECURSE headers ${SOURCE_DIR}/QRXCommon/*.h ${SOURCE_DIR}/engine/src/*.h
     ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/include/*.hpp)
list(SORT headers)
foreach(header IN LISTS headers)
  file(READ ${header} content)
  if(NOT content MATCHES "(MOX_API|MOX_C_API|ZORVQRX_API)")
    continue()
  endif()
  # One list element a line: the characters that CMake lists treat specially
  # are spelled out first.
  string(REPLACE "\\" "@B@" content "${content}")
  string(REPLACE ";" "@S@" content "${content}")
  string(REPLACE "[" "@L@" content "${content}")
  string(REPLACE "]" "@R@" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(namespaces "")    # the enclosing named namespaces, innermost last
  set(opened_at "")     # the brace depth each of them opened at
  set(depth 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*" "" code "${line}")
    string(REGEX REPLACE "\"([^\"@]|@B@.)*\"|'([^'@]|@B@.)*'" "" code "${code}")
    if(code MATCHES "^[ \t]*(#|/?\\*)")
      continue()
    endif()
    if(code MATCHES "^[ \t]*namespace[ \t]+([A-Za-z_][A-Za-z0-9_:]*)[ \t]*{")
      string(REPLACE "::" ";" parts "${CMAKE_MATCH_1}")
      foreach(ns IN LISTS parts)
        list(APPEND namespaces ${ns})
        list(APPEND opened_at ${depth})
      endforeach()
    elseif(code MATCHES "(MOX_API|MOX_C_API|ZORVQRX_API)" AND NOT code MATCHES "define")
      set(nested "")
      foreach(ns IN LISTS namespaces)
        zqrx_source_name(part ${ns})
        string(APPEND nested ${part})
      endforeach()
      if(code MATCHES "(class|struct)[ \t]+(MOX_API|ZORVQRX_API)[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        zqrx_source_name(part ${CMAKE_MATCH_3})
        string(APPEND nested ${part})
        if(namespaces)
          set(type "N${nested}E")
        else()
          set(type "${nested}")
        endif()
        list(APPEND exported "_ZN${nested}*" "_ZNK${nested}*"
             "_ZTV${type}" "_ZTI${type}" "_ZTS${type}" "_ZTT${type}")
      elseif(code MATCHES "^([^(]*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        # A function: by its name, or its mangled prefix (every overload).
        set(name ${CMAKE_MATCH_2})
        zqrx_source_name(part ${name})
        if(code MATCHES "MOX_C_API|extern \"C\"" OR header MATCHES "/include/zorvqrx/[^/]*\\.h$")
          list(APPEND exported ${name})
        elseif(namespaces)
          list(APPEND exported "_ZN${nested}${part}*")
        else()
          list(APPEND exported "_Z${part}*")
        endif()
      elseif(code MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*(@L@.*@R@)?[ \t]*(=.*)?@S@")
        # A variable: unmangled at file scope, mangled in a namespace.
        set(name ${CMAKE_MATCH_1})
        if(namespaces AND NOT code MATCHES "MOX_C_API|extern \"C\"")
          zqrx_source_name(part ${name})
          list(APPEND exported "_ZN${nested}${part}E")
        else()
          list(APPEND exported ${name})
        endif()
      else()
        message(FATAL_ERROR "${header}: cannot read the marked declaration '${line}'")
      endif()
    endif()
    # Braces: the depth after this line closes the namespaces it ends.
    string(REGEX MATCHALL "{" opens "${code}")
    string(REGEX MATCHALL "}" closes "${code}")
    list(LENGTH opens n_open)
    list(LENGTH closes n_close)
    math(EXPR depth "${depth} + ${n_open} - ${n_close}")
    list(LENGTH opened_at open_count)
    while(open_count GREATER 0)
      list(GET opened_at -1 top)
      if(depth GREATER top)
        break()
      endif()
      math(EXPR open_count "${open_count} - 1")
      list(POP_BACK opened_at)
      list(POP_BACK namespaces)
    endwhile()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES exported)
list(SORT exported)
set(text "/* libZorvQRX.so: its exported surface (written by cmake/ExportMap.cmake). */\n{\n  global:\n")
foreach(name IN LISTS exported)
  string(APPEND text "    ${name};\n")
endforeach()
string(APPEND text "  local: *;\n};\n")
file(WRITE ${OUTPUT} "${text}")
