# The configuration application's bundle, tavrinPro.app:
#   Contents/Info.plist               CFBundleIdentifier com.lumabrook.tavrinPro, CFBundleVersion
#   Contents/tavrinPro                the program
#   Contents/Resources/               every file of tavrinPro/resources (the window's images)
#   Contents/Library/LoginItems/      the status-bar application's bundle (TavrinProStatus.cmake)
# The build lays it out under ${TAVRIN_BUNDLE_DIR} (target tavrinPro_bundle) so that tests run the
# program from a real bundle; `cmake --install` puts the same tree under ${TAVRIN_INSTALL_BUNDLE_DIR},
# with a desktop entry and icon so that the desktop's menus offer it.
tavrin_bundle(tavrinPro CONTENTS tavrinPro.app/Contents PROGRAMS tavrinPro
  RESOURCES_FROM ${PROJECT_SOURCE_DIR}/tavrinPro/resources FOLDERS Library/LoginItems)
set(installed_app_contents ${TAVRIN_INSTALL_BUNDLE_DIR}/tavrinPro.app/Contents)

# The desktop entry starts the installed program (with the settings root when there is one).
set(TAVRIN_APP_EXEC "\"${CMAKE_INSTALL_PREFIX}/${installed_app_contents}/tavrinPro\"")
if(TAVRIN_INSTALL_ROOT)
  set(TAVRIN_APP_EXEC "env TAVRIN_ROOT=\"${TAVRIN_INSTALL_ROOT}\" ${TAVRIN_APP_EXEC}")
endif()
configure_file(desktop/tavrinPro.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/tavrinPro.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
