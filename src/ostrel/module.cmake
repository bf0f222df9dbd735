# The factory bank's text becomes a table at build time (embed_presets.cmake).
set(OSTREL_PRESETS_TEXT ${CMAKE_CURRENT_LIST_DIR}/factory_presets.txt)
set(OSTREL_PRESETS_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/ostrel/factory_presets.inc)
add_custom_command(
  OUTPUT ${OSTREL_PRESETS_GENERATED}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${OSTREL_PRESETS_TEXT} -DOUTPUT=${OSTREL_PRESETS_GENERATED}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_presets.cmake
  DEPENDS ${OSTREL_PRESETS_TEXT} ${CMAKE_CURRENT_LIST_DIR}/embed_presets.cmake
  COMMENT "Reading the factory bank"
  VERBATIM)
target_sources(ostrel_instrument PRIVATE ${OSTREL_PRESETS_GENERATED})
target_include_directories(ostrel_instrument PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
