# The install layout and the Debian package. The executable and the bundled encoder share one private
# folder, where find_encoder looks (beside the executable's real path); a link puts the program on the PATH.
# Only the application is installed: no harness, test builds, benchmarks or tools.
set(SRL_PRIVATE_DIR lib/stillreel)
set(SRL_LINUX_DIR ${CMAKE_CURRENT_SOURCE_DIR}/linux)

install(TARGETS stillreel RUNTIME DESTINATION ${SRL_PRIVATE_DIR})
install(PROGRAMS ${SRL_BUNDLED_FFMPEG} DESTINATION ${SRL_PRIVATE_DIR})
install(CODE [[
  set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${bin}")
  file(REMOVE "${bin}/stillreel")
  file(CREATE_LINK ../lib/stillreel/stillreel "${bin}/stillreel" SYMBOLIC)
  message(STATUS "Installing: ${bin}/stillreel -> ../lib/stillreel/stillreel")
]])

install(FILES ${SRL_LINUX_DIR}/app.stillreel.desktop DESTINATION share/applications)
install(FILES ${SRL_LINUX_DIR}/app.stillreel.metainfo.xml DESTINATION share/metainfo)
# The theme's icons are the project's own pictures: 32, 128 and (the 128 px one at 2x) 256 pixels.
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
          RENAME app.stillreel.png)
endforeach()

# The package's documents: the copyright notice (machine-readable, covering the bundled encoder with the
# Debian version it was copied from), the changelog and the manual page, compressed as Debian does.
execute_process(COMMAND dpkg-query -W [=[-f=${Version} ${source:Package} ${source:Version}]=] ffmpeg OUTPUT_VARIABLE _ffsrc
                RESULT_VARIABLE _ffsrc_rc ERROR_QUIET)
if(NOT _ffsrc_rc EQUAL 0 OR NOT _ffsrc MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)$")
  message(FATAL_ERROR "Can't read the Debian package of ${SRL_SYSTEM_FFMPEG} (dpkg-query -W ffmpeg)")
endif()
set(SRL_ENCODER_VERSION ${CMAKE_MATCH_1})
set(SRL_ENCODER_SOURCE ${CMAKE_MATCH_2})
set(SRL_ENCODER_SOURCE_VERSION ${CMAKE_MATCH_3})
if(_ffv MATCHES "Copyright \\(c\\) ([0-9-]+ the FFmpeg developers)")
  set(SRL_ENCODER_COPYRIGHT "${CMAKE_MATCH_1}")
else()
  message(FATAL_ERROR "Can't read the copyright line of ${SRL_SYSTEM_FFMPEG}")
endif()
if(_ffv MATCHES "libavcodec +([0-9]+)\\.")
  set(SRL_ENCODER_LIBAVCODEC_MAJOR ${CMAKE_MATCH_1})
else()
  message(FATAL_ERROR "Can't read the libavcodec version of ${SRL_SYSTEM_FFMPEG}")
endif()
set(SRL_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(${SRL_LINUX_DIR}/copyright.in ${SRL_DOC_DIR}/copyright @ONLY)
configure_file(${SRL_LINUX_DIR}/stillreel.1.in ${SRL_DOC_DIR}/stillreel.1 @ONLY)
add_custom_command(OUTPUT ${SRL_DOC_DIR}/changelog.gz ${SRL_DOC_DIR}/stillreel.1.gz
  COMMAND gzip -9n -c ${SRL_LINUX_DIR}/changelog > ${SRL_DOC_DIR}/changelog.gz
  COMMAND gzip -9n -c ${SRL_DOC_DIR}/stillreel.1 > ${SRL_DOC_DIR}/stillreel.1.gz
  DEPENDS ${SRL_LINUX_DIR}/changelog ${SRL_DOC_DIR}/stillreel.1 VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${SRL_DOC_DIR}/changelog.gz ${SRL_DOC_DIR}/stillreel.1.gz)
install(FILES ${SRL_DOC_DIR}/copyright ${SRL_DOC_DIR}/changelog.gz DESTINATION share/doc/stillreel)
install(FILES ${SRL_DOC_DIR}/stillreel.1.gz DESTINATION share/man/man1)

# cpack -G DEB in the build folder: stillreel_0.6.0_amd64.deb, its dependencies read by dpkg-shlibdeps
# from the libraries the executable and the bundled encoder link against.
set(CPACK_PACKAGE_NAME stillreel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drag an image sequence in, get an MP4 out.")
set(CPACK_PACKAGE_VENDOR "Stillreel")
set(CPACK_PACKAGE_CONTACT "${SRL_SUPPORT_EMAIL}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Stillreel maintainers <${SRL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SRL_SITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Stillreel turns folders of numbered frames, slideshows of pictures and
video clips into one MP4 with an optional soundtrack.")
# The page's two emoji icons are drawn from a colour emoji font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
include(CPack)
