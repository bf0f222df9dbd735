# The two built-in INI texts are compiled in from their files in the tree: a cmake script turns
# them into byte arrays at build time, so the arrays always equal the committed files.
set(OSTREL_INI_TEXTS
    ${CMAKE_CURRENT_LIST_DIR}/../control/confs/ostrel.ini
    ${CMAKE_CURRENT_LIST_DIR}/../harpmatrix/ostrel.ini)
set(OSTREL_INI_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/ini_builtin_texts.cpp)
add_custom_command(
  OUTPUT ${OSTREL_INI_GENERATED}
  COMMAND ${CMAKE_COMMAND}
          -DOUTPUT=${OSTREL_INI_GENERATED}
          -DCONTROL_TEXT=${CMAKE_CURRENT_LIST_DIR}/../control/confs/ostrel.ini
          -DHARPMATRIX_TEXT=${CMAKE_CURRENT_LIST_DIR}/../harpmatrix/ostrel.ini
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_texts.cmake
  DEPENDS ${OSTREL_INI_TEXTS} ${CMAKE_CURRENT_LIST_DIR}/embed_texts.cmake
  COMMENT "Embedding the built-in INI texts"
  VERBATIM)
target_sources(ostrel_sound PRIVATE ${OSTREL_INI_GENERATED})
