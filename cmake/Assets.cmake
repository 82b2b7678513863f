# The embedded front-end. desktop/ui is built by Vite (npm packages installed
# from the lockfile) into <build>/ui/dist; trelvin_asset_pack compresses every
# file with brotli, indexes the keys, hashes the scripts and writes a C++
# source with the table, which joins trelvin_desktop.
#
# Included from desktop/CMakeLists.txt, it defines the build steps and sets
#   TRELVIN_ASSETS_SOURCE  the generated source
#   TRELVIN_ASSETS_BLOB    the compressed bytes the source pulls in
#   TRELVIN_UI_DIR         desktop/ui
# Run with `cmake -P` it is the Vite step itself (see the bottom).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TRELVIN_UI_DIR ${PROJECT_SOURCE_DIR}/desktop/ui)
  set(ui_out ${CMAKE_BINARY_DIR}/ui)
  find_program(TRELVIN_NPM npm REQUIRED)

  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    ${TRELVIN_UI_DIR}/src/* ${TRELVIN_UI_DIR}/public/*)
  list(APPEND ui_inputs
    ${TRELVIN_UI_DIR}/index.html ${TRELVIN_UI_DIR}/vite.config.js
    ${TRELVIN_UI_DIR}/package.json ${TRELVIN_UI_DIR}/package-lock.json)
  list(FILTER ui_inputs EXCLUDE REGEX "\\.test\\.ts$")

  add_custom_command(
    OUTPUT ${ui_out}/dist.stamp
    COMMAND ${CMAKE_COMMAND}
      -DUI_DIR=${TRELVIN_UI_DIR} -DOUT_DIR=${ui_out}/dist -DNPM=${TRELVIN_NPM}
      -DLOCK_FILE=${PROJECT_SOURCE_DIR}/.deps/ui-npm.lock
      -P ${CMAKE_CURRENT_LIST_FILE}
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_out}/dist.stamp
    DEPENDS ${ui_inputs} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Building the front-end (desktop/ui) with Vite"
    VERBATIM)

  # The packer runs at build time on this machine.
  add_executable(trelvin_asset_pack
    ${PROJECT_SOURCE_DIR}/desktop/tools/asset_pack_main.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/assets/pack.cpp)
  target_include_directories(trelvin_asset_pack PRIVATE ${PROJECT_SOURCE_DIR}/desktop/src)
  target_link_libraries(trelvin_asset_pack PRIVATE trelvin_core)
  set_target_properties(trelvin_asset_pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  set(TRELVIN_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
  set(TRELVIN_ASSETS_BLOB ${CMAKE_BINARY_DIR}/generated/embedded_assets.bin)
  add_custom_command(
    OUTPUT ${TRELVIN_ASSETS_SOURCE} ${TRELVIN_ASSETS_BLOB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND trelvin_asset_pack ${ui_out}/dist ${TRELVIN_ASSETS_SOURCE} ${TRELVIN_ASSETS_BLOB}
    DEPENDS trelvin_asset_pack ${ui_out}/dist.stamp
    COMMENT "Packing the front-end into the asset table"
    VERBATIM)
  return()
endif()

# ---- Script mode: install the npm packages when the lockfile changed, then
# run Vite. Build folders share desktop/ui: npm ci holds the lock alone (as
# in scripts/setup), Vite runs share it.
foreach(var UI_DIR OUT_DIR NPM LOCK_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Assets.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(lock_dir ${LOCK_FILE} DIRECTORY)
file(MAKE_DIRECTORY ${lock_dir})

set(installed ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "installing the front-end's npm packages (npm ci)")
  execute_process(
    COMMAND flock ${LOCK_FILE} ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}; run scripts/setup")
  endif()
endif()

execute_process(
  COMMAND flock -s ${LOCK_FILE} ${UI_DIR}/node_modules/.bin/vite build
    --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build (vite build) failed")
endif()
