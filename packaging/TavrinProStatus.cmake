# The status-bar application's bundle, TavrinProStatus.app, delivered inside the configuration
# application's bundle as tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app:
#   Contents/Info.plist        CFBundleIdentifier com.lumabrook.TavrinProStatus, CFBundleVersion
#   Contents/TavrinProStatus   the program
#   Contents/Resources/        every file of ProStatusBar/resources (the item's image)
# The build lays it out under ${TAVRIN_BUNDLE_DIR}/tavrinPro.app (target TavrinProStatus_bundle) so that
# tests run it from its real place; `cmake --install` puts the same tree in the installed tavrinPro.app.
tavrin_bundle(TavrinProStatus
  CONTENTS tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app/Contents
  PROGRAMS TavrinProStatus RESOURCES_FROM ${PROJECT_SOURCE_DIR}/ProStatusBar/resources)
# The configuration application's bundle carries this one.
if(TARGET tavrinPro_bundle)
  add_dependencies(tavrinPro_bundle TavrinProStatus_bundle)
endif()
