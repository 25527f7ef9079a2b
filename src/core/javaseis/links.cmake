find_package(pugixml REQUIRED)
target_link_libraries(core_${comp} PUBLIC pugixml)
