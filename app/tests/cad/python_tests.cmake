# The building-block module's tests are Python scripts run by Debian's own
# interpreter (its python3-numpy) against the stand-in ifcopenshell package.
# A first step writes the embedded text out; every script imports that copy.
add_executable(app_cad_write_module ${CMAKE_CURRENT_LIST_DIR}/write_module.cpp)
target_link_libraries(app_cad_write_module PRIVATE trelvin_bim_text_headers)

set(bim_module ${CMAKE_BINARY_DIR}/cad_module/trelvin_bim.py)
add_test(NAME app_cad_write_module COMMAND app_cad_write_module ${bim_module})
set_tests_properties(app_cad_write_module PROPERTIES FIXTURES_SETUP trelvin_bim_module)

file(GLOB bim_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.py)
foreach(script ${bim_tests})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME app_cad_${name} COMMAND /usr/bin/python3 -B ${script})
  set_tests_properties(app_cad_${name} PROPERTIES
    FIXTURES_REQUIRED trelvin_bim_module
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/testing/cad/stub_ifcopenshell;TRELVIN_BIM_MODULE=${bim_module};TRELVIN_BIM_SOURCE=${TRELVIN_BIM_SOURCE}")
endforeach()
