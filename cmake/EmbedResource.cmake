# nelm_embed_resource(INPUT file HEADER name SYMBOL identifier)
#
# Writes ${CMAKE_BINARY_DIR}/generated/<name>: a header holding the bytes of `file` as
#   inline constexpr unsigned char <identifier>[] = {...};   (no terminating zero added)
#   inline constexpr std::size_t <identifier>Size = ...;
# The header is written when the build is configured; editing `file` re-runs the configuration.
function(nelm_embed_resource)
  cmake_parse_arguments(E "" "INPUT;HEADER;SYMBOL" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E_INPUT})
  file(READ ${E_INPUT} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twenty bytes to a line keeps the generated file readable.
  string(REPEAT "0x..," 20 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
  file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${E_INPUT})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${E_HEADER} CONTENT
"#pragma once
// Generated from ${source} when the build was configured; do not edit.
#include <cstddef>
inline constexpr unsigned char ${E_SYMBOL}[] = {
  ${bytes}
};
inline constexpr std::size_t ${E_SYMBOL}Size = ${size};
" @ONLY)
endfunction()
