# cmake -DLIST=<file> -DOUT=<file> -P core_includes.cmake (also include()d at
# configure, with the same two variables set): collects the lines that
# link_core_by_includes reads ("#include "core/<comp>/...") of each file that
# LIST names (one a line) into OUT, which is rewritten only when they differ,
# and names those files in the depfile OUT.d. The configure depends on OUT.
file(STRINGS "${LIST}" core_includes_files)
set(core_includes_lines "")
set(core_includes_deps "")
foreach(f IN LISTS core_includes_files)
  if(EXISTS "${f}")  # a file gone is one a new configure no longer reads
    file(STRINGS "${f}" found REGEX "#include[ \t]+\"core/[A-Za-z0-9_]+/")
    foreach(line IN LISTS found)
      string(APPEND core_includes_lines "${f}: ${line}\n")
    endforeach()
    string(REPLACE "$" "$$" f "${f}")
    string(REGEX REPLACE "([ #])" "\\\\\\1" f "${f}")
    string(APPEND core_includes_deps " \\\n  ${f}")
  endif()
endforeach()
set(core_includes_target "${OUT}")
string(REPLACE "$" "$$" core_includes_target "${core_includes_target}")
string(REGEX REPLACE "([ #])" "\\\\\\1" core_includes_target "${core_includes_target}")
file(WRITE "${OUT}.d" "${core_includes_target}:${core_includes_deps}\n")
set(core_includes_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" core_includes_old)
endif()
if(NOT core_includes_old STREQUAL core_includes_lines)
  file(WRITE "${OUT}" "${core_includes_lines}")
endif()
