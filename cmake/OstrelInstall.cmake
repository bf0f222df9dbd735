# `cmake --install` lays out every format in its usual folder under the prefix, the layout
# distributions package and scripts/package archives (it installs into a staging prefix and
# moves lib/<format> to the archive's top):
#
#   lib/lv2/mallowgrove.lv2/          the LV2 bundle, whole (every file the build puts in it)
#   lib/vst/ostrel.so                 VST 2.4
#   lib/vst3/Mallowgrove.vst3/        VST 3, the Linux binary's folder of the bundle
#   lib/clap/Mallowgrove.clap         CLAP
#   bin/mallowgrove, bin/ostrel-render
#   share/applications/mallowgrove.desktop, share/icons/hicolor/<size>/apps/mallowgrove.png
#   share/man/man1/mallowgrove.1, share/man/man1/ostrel-render.1
#   share/metainfo/org.mallowgrove.mallowgrove.metainfo.xml   AppStream: licence (SPDX), version
#   share/doc/mallowgrove/            INSTALL.txt, LICENSE, CHANGELOG.md
#
# Only the plain Linux build installs: sanitizer and debug builds keep their plug-ins in their
# build trees and are no one's release; Windows files ship in the zip (scripts/package).
if(WIN32 OR CMAKE_CROSSCOMPILING OR OSTREL_ENGINE_ONLY)
  return()
endif()
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()
foreach(target ostrel_lv2 ostrel_plugin ostrel_vst3 ostrel_clap_plugin mallowgrove ostrel-render
               ostrel_icon)
  if(NOT TARGET ${target})
    message(WARNING "${target} is not built: `cmake --install` lays out an incomplete release")
    return()
  endif()
endforeach()

set(OSTREL_INSTALL_LV2DIR lib/lv2 CACHE STRING "Folder of the LV2 bundle, under the prefix")
set(OSTREL_INSTALL_VSTDIR lib/vst CACHE STRING "Folder of the VST 2.4 plug-in, under the prefix")
set(OSTREL_INSTALL_VST3DIR lib/vst3 CACHE STRING "Folder of the VST 3 bundle, under the prefix")
set(OSTREL_INSTALL_CLAPDIR lib/clap CACHE STRING "Folder of the CLAP plug-in, under the prefix")

# The bundles as whole folders, so whatever the build adds to them comes along. A Windows
# binary that a Windows build put into the shared VST 3 bundle (Contents/x86_64-win) is not
# Linux's: it ships in the Windows archive only.
install(DIRECTORY $<TARGET_FILE_DIR:ostrel_lv2> DESTINATION ${OSTREL_INSTALL_LV2DIR}
        USE_SOURCE_PERMISSIONS)
get_target_property(OSTREL_VST3_BUNDLE_DIR ostrel_vst3 OSTREL_BUNDLE)
install(DIRECTORY ${OSTREL_VST3_BUNDLE_DIR} DESTINATION ${OSTREL_INSTALL_VST3DIR}
        USE_SOURCE_PERMISSIONS REGEX "/[^/]*-win$" EXCLUDE)
install(TARGETS ostrel_plugin LIBRARY DESTINATION ${OSTREL_INSTALL_VSTDIR})
install(TARGETS ostrel_clap_plugin LIBRARY DESTINATION ${OSTREL_INSTALL_CLAPDIR})
install(TARGETS mallowgrove ostrel-render RUNTIME DESTINATION bin)

get_property(OSTREL_ICON GLOBAL PROPERTY OSTREL_ICON)
get_property(OSTREL_ICON_SIZE GLOBAL PROPERTY OSTREL_ICON_SIZE)
install(FILES ${OSTREL_ICON}
        DESTINATION share/icons/hicolor/${OSTREL_ICON_SIZE}x${OSTREL_ICON_SIZE}/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/mallowgrove.desktop DESTINATION share/applications)

# The manual pages and the install notes carry the version.
set(OSTREL_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
foreach(page mallowgrove.1 ostrel-render.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.in ${OSTREL_PACKAGING_OUT}/${page}
                 @ONLY)
  install(FILES ${OSTREL_PACKAGING_OUT}/${page} DESTINATION share/man/man1)
endforeach()
# The release's metadata for software centres (AppStream), with its licence as SPDX names it
# and the release's date from its heading in CHANGELOG.md ("## 1.0.0 (2027-01-03)").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md OSTREL_RELEASE_HEADING
     REGEX "^## ${PROJECT_VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)$")
if(OSTREL_RELEASE_HEADING MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)")
  set(MALLOWGROVE_RELEASE_DATE ${CMAKE_MATCH_1})
else()
  message(WARNING "CHANGELOG.md has no heading \"## ${PROJECT_VERSION} (YYYY-MM-DD)\": "
                  "the metadata gives today as the release's date")
  string(TIMESTAMP MALLOWGROVE_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/mallowgrove.metainfo.xml.in
               ${OSTREL_PACKAGING_OUT}/org.mallowgrove.mallowgrove.metainfo.xml @ONLY)
install(FILES ${OSTREL_PACKAGING_OUT}/org.mallowgrove.mallowgrove.metainfo.xml
        DESTINATION share/metainfo)
configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL-linux.txt.in
               ${OSTREL_PACKAGING_OUT}/INSTALL.txt @ONLY)
install(FILES ${OSTREL_PACKAGING_OUT}/INSTALL.txt ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION share/doc/mallowgrove)
