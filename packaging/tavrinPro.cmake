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

# The desktop entry starts the installed program (with the settings root when there is one); it is
# made at install time, as the unit is (packaging/CMakeLists.txt).
install(CODE "
  include(\"${TAVRIN_INSTALL_TIME_SCRIPT}\")
  tavrin_install_configured(\"${CMAKE_CURRENT_SOURCE_DIR}/desktop/tavrinPro.desktop.in\"
                            \"${CMAKE_INSTALL_DATADIR}/applications\")
")
install(FILES desktop/tavrinPro.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
