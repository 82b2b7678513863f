# The building-block module is kept as Python source beside the code that
# writes it out; the build turns it into one text constant,
# kTrelvinBimText in "cad/trelvin_bim_text.hpp", so the bytes written are
# exactly the bytes of trelvin_bim.py.
#
# Included from app/CMakeLists.txt after trelvin_app exists; sets
# TRELVIN_BIM_SOURCE and TRELVIN_BIM_HEADER_DIR. Run with
# `cmake -P` it is the generating step itself (see the bottom).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TRELVIN_BIM_SOURCE ${CMAKE_CURRENT_LIST_DIR}/trelvin_bim.py)
  set(TRELVIN_BIM_HEADER_DIR ${CMAKE_BINARY_DIR}/generated/app)
  set(bim_header ${TRELVIN_BIM_HEADER_DIR}/cad/trelvin_bim_text.hpp)
  add_custom_command(
    OUTPUT ${bim_header}
    COMMAND ${CMAKE_COMMAND} -DIN=${TRELVIN_BIM_SOURCE} -DOUT=${bim_header}
      -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${TRELVIN_BIM_SOURCE} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding trelvin_bim.py"
    VERBATIM)
  add_custom_target(trelvin_bim_text DEPENDS ${bim_header})
  # Only the add-on's own sources see the generated folder, so adding it
  # leaves the rest of the library's compile lines (and their cache) alone.
  file(GLOB cad_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  if(cad_sources)
    set_source_files_properties(${cad_sources} PROPERTIES
      INCLUDE_DIRECTORIES ${TRELVIN_BIM_HEADER_DIR} OBJECT_DEPENDS ${bim_header})
    add_dependencies(trelvin_app trelvin_bim_text)
  endif()
  # For test programs that compare what they wrote with the text.
  add_library(trelvin_bim_text_headers INTERFACE)
  target_include_directories(trelvin_bim_text_headers INTERFACE ${TRELVIN_BIM_HEADER_DIR})
  add_dependencies(trelvin_bim_text_headers trelvin_bim_text)
  return()
endif()

# ---- Script mode: write the bytes of IN as a char array. Hex escapes keep
# any byte safe, unlike a raw string whose delimiter could appear in the text.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 24 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.new "// Generated from app/src/cad/trelvin_bim.py; edit that file.
#pragma once
#include <string_view>

namespace trelvin::app::cad {

inline constexpr char kTrelvinBimBytes[] = {
    ${bytes}};

// The module's source, byte for byte.
inline constexpr std::string_view kTrelvinBimText{kTrelvinBimBytes, sizeof(kTrelvinBimBytes)};

}  // namespace trelvin::app::cad
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
