# The stub (.pyi) of each module, beside it in the tree of modules: written by
# cmake/stubs.py from what the module records of its functions once built
# (__kit_signatures__), never by hand. One run serves every module that
# changed; a stub is written again only where its module is newer.
get_property(STUB_MODULES GLOBAL PROPERTY PY_MODULE_TARGETS)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/stubs.stamp
  COMMAND ${Python3_EXECUTABLE} -E -s -B ${CMAKE_SOURCE_DIR}/cmake/stubs.py ${PY_OUT} ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/stubs.stamp
  DEPENDS ${STUB_MODULES} ${CMAKE_SOURCE_DIR}/cmake/stubs.py
  COMMENT "Writing the stubs of the modules that changed"
  VERBATIM)
add_custom_target(py_stubs ALL DEPENDS ${CMAKE_BINARY_DIR}/stubs.stamp)
