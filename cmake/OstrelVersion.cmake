# The release's version, from project(): a generated header (mallowgrove_version.h) behind the
# interface library `ostrel_version`, for every program and format that shows it. The LV2
# mapping is explained in the header's template.
if(PROJECT_VERSION_MINOR GREATER_EQUAL 100)
  message(FATAL_ERROR "minor version ${PROJECT_VERSION_MINOR}: the LV2 version mapping holds "
                      "minor versions below 100")
endif()
math(EXPR MALLOWGROVE_LV2_MINOR_VERSION
     "2 * (100 * (${PROJECT_VERSION_MAJOR} - 1) + ${PROJECT_VERSION_MINOR} + 1)")
set(OSTREL_VERSION_DIR ${CMAKE_BINARY_DIR}/include/ostrel_version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/mallowgrove_version.h.in
               ${OSTREL_VERSION_DIR}/mallowgrove_version.h @ONLY)
add_library(ostrel_version INTERFACE)
target_include_directories(ostrel_version INTERFACE ${OSTREL_VERSION_DIR})
