# cmake -DOUTPUT=<cpp> -DCONTROL_TEXT=<ini> -DHARPMATRIX_TEXT=<ini> -P embed_texts.cmake
# Writes a C++ source holding both texts as byte arrays (no terminating NUL) and their lengths.
function(embed_array file symbol out_var)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_len "${hex_len} / 2")
  # Sixteen bytes per line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  set(${out_var}
      "const unsigned char ${symbol}[] = {\n    ${bytes}\n};\nconst unsigned int ${symbol}_len = ${byte_len};\n\n"
      PARENT_SCOPE)
endfunction()

embed_array(${CONTROL_TEXT} ostrel_control control_part)
embed_array(${HARPMATRIX_TEXT} ostrel_harping_matrix harp_part)
set(content "// Generated from the built-in INI texts at build time; do not edit.\n#include \"ini/ini.h\"\n\n${control_part}${harp_part}")
file(WRITE ${OUTPUT} "${content}")
