# The pure C++ part of the build, shared by the main build and the sanitizer and
# fuzzing build (fuzz/): the core libraries and the C++ unit tests.
get_filename_component(TAVRA_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(WARN_FLAGS -Wall -Wextra -Wno-unused-parameter)

# Link the core components named by "#include "core/<comp>/..."" lines of the given files.
# The lines are read as the build is configured: watch_core_includes configures
# it again when they change.
function(link_core_by_includes target)
  set_property(GLOBAL APPEND PROPERTY CORE_INCLUDES_READ ${ARGN})
  set(comps "")
  foreach(f ${ARGN})
    file(STRINGS ${f} lines REGEX "#include[ \t]+\"core/[A-Za-z0-9_]+/")
    foreach(l ${lines})
      string(REGEX REPLACE ".*\"core/([A-Za-z0-9_]+)/.*" "\\1" c "${l}")
      list(APPEND comps ${c})
    endforeach()
  endforeach()
  if(comps)
    list(REMOVE_DUPLICATES comps)
    foreach(c ${comps})
      if(TARGET core_${c} AND NOT "core_${c}" STREQUAL "${target}")
        target_link_libraries(${target} PRIVATE core_${c})
      endif()
    endforeach()
  endif()
endfunction()

# src/core/<component>/*.cpp -> static library core_<component> (no Python).
# A target links the components whose headers it includes ("core/<component>/...").
file(GLOB CORE_COMPONENTS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${TAVRA_ROOT}/src/core/*)
set(CORE_NAMES "")
foreach(dir ${CORE_COMPONENTS})
  if(IS_DIRECTORY ${dir})
    get_filename_component(comp ${dir} NAME)
    file(GLOB comp_src CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(comp_src)
      add_library(core_${comp} STATIC ${comp_src})
      target_include_directories(core_${comp} PUBLIC ${TAVRA_ROOT}/src)
      target_compile_options(core_${comp} PRIVATE ${WARN_FLAGS})
      target_link_libraries(core_${comp} PUBLIC Threads::Threads)
    else()  # header-only
      add_library(core_${comp} INTERFACE)
      target_include_directories(core_${comp} INTERFACE ${TAVRA_ROOT}/src)
    endif()
    if(EXISTS ${dir}/links.cmake)
      include(${dir}/links.cmake)  # extra libraries of this component (target core_${comp})
    endif()
    list(APPEND CORE_NAMES ${comp})
  endif()
endforeach()
# a component may build on another one (named in its sources or headers)
foreach(comp ${CORE_NAMES})
  file(GLOB comp_src CONFIGURE_DEPENDS ${TAVRA_ROOT}/src/core/${comp}/*.cpp)
  file(GLOB comp_hdr CONFIGURE_DEPENDS ${TAVRA_ROOT}/src/core/${comp}/*.hpp)
  if(comp_src)
    link_core_by_includes(core_${comp} ${comp_src} ${comp_hdr})
  endif()
endforeach()

# tests/cpp/*.cpp: one GoogleTest executable per file, linking the core
# components it includes. The caller has found GTest and enabled testing.
function(add_cpp_tests)
  file(GLOB CPP_TESTS CONFIGURE_DEPENDS ${TAVRA_ROOT}/tests/cpp/*.cpp)
  include(GoogleTest)
  foreach(t ${CPP_TESTS})
    get_filename_component(tname ${t} NAME_WE)
    add_executable(${tname} ${t})
    target_include_directories(${tname} PRIVATE ${TAVRA_ROOT}/src)
    target_link_libraries(${tname} PRIVATE GTest::gtest_main Threads::Threads)
    link_core_by_includes(${tname} ${t})
    # listed when built: ctest then writes nothing into a tree that another user may have built
    gtest_discover_tests(${tname} DISCOVERY_MODE POST_BUILD)
  endforeach()
endfunction()

# Called once every target is defined: a change of the lines that
# link_core_by_includes read (a source that starts or stops including a core
# component) configures the build again, so that what links what follows the
# includes as a fresh build's would. Those lines are collected into
# core-includes.txt whenever a file they come from changes (rewritten only
# when they differ), and the configure depends on that file. The files are
# those the last configure read (core-includes-read.txt, rewritten only when
# they differ): when they change, the collection runs again, so that a file
# the configure reads anew (a module added or put back) is watched at once.
function(watch_core_includes)
  get_property(files GLOBAL PROPERTY CORE_INCLUDES_READ)
  list(REMOVE_DUPLICATES files)
  set(LIST ${CMAKE_BINARY_DIR}/core-includes-read.txt)
  set(OUT ${CMAKE_BINARY_DIR}/core-includes.txt)
  list(JOIN files "\n" text)
  set(old "")
  if(EXISTS ${LIST})
    file(READ ${LIST} old)
  endif()
  if(NOT old STREQUAL "${text}\n")
    file(WRITE ${LIST} "${text}\n")
  endif()
  include(${TAVRA_ROOT}/cmake/core_includes.cmake)
  add_custom_command(OUTPUT ${OUT}
    COMMAND ${CMAKE_COMMAND} -DLIST=${LIST} -DOUT=${OUT} -P ${TAVRA_ROOT}/cmake/core_includes.cmake
    DEPENDS ${TAVRA_ROOT}/cmake/core_includes.cmake ${LIST} DEPFILE ${OUT}.d VERBATIM)
  add_custom_target(core_includes DEPENDS ${OUT})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OUT})
endfunction()
