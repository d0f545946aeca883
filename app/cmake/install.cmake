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

# cpack -G DEB in the build folder: stillreel_0.6.0_amd64.deb, its dependencies read by dpkg-shlibdeps
# from the libraries the executable and the bundled encoder link against.
set(CPACK_PACKAGE_NAME stillreel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drag an image sequence in, get an MP4 out.")
set(CPACK_PACKAGE_VENDOR "Stillreel")
set(CPACK_PACKAGE_CONTACT "${SRL_SUPPORT_EMAIL}")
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
