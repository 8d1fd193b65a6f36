# The status-bar application's bundle, TavrinProStatus.app, delivered inside the configuration
# application's bundle as tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app:
#   Contents/Info.plist        CFBundleIdentifier com.lumabrook.TavrinProStatus, CFBundleVersion
#   Contents/TavrinProStatus   the program
#   Contents/Resources/        every file of ProStatusBar/resources (the item's image)
# The build lays it out under ${TAVRIN_BUNDLE_DIR}/tavrinPro.app (target TavrinProStatus_bundle) so that
# tests run it from its real place; `cmake --install` puts the same tree in the installed tavrinPro.app.
set(status_relative tavrinPro.app/Contents/Library/LoginItems/TavrinProStatus.app/Contents)
set(BUNDLE_NAME TavrinProStatus)
configure_file(Info.plist.in ${CMAKE_CURRENT_BINARY_DIR}/TavrinProStatus/Info.plist @ONLY)
file(GLOB status_resources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ProStatusBar/resources/*)

set(status_contents ${TAVRIN_BUNDLE_DIR}/${status_relative})
set(status_files ${status_contents}/Info.plist ${status_contents}/TavrinProStatus)
add_custom_command(OUTPUT ${status_contents}/Info.plist
  COMMAND ${CMAKE_COMMAND} -E make_directory ${status_contents}/Resources
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/TavrinProStatus/Info.plist
          ${status_contents}/Info.plist
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/TavrinProStatus/Info.plist VERBATIM)
foreach(resource ${status_resources})
  get_filename_component(name ${resource} NAME)
  add_custom_command(OUTPUT ${status_contents}/Resources/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${status_contents}/Resources
    COMMAND ${CMAKE_COMMAND} -E copy ${resource} ${status_contents}/Resources/${name}
    DEPENDS ${resource} VERBATIM)
  list(APPEND status_files ${status_contents}/Resources/${name})
endforeach()
add_custom_command(OUTPUT ${status_contents}/TavrinProStatus
  COMMAND ${CMAKE_COMMAND} -E make_directory ${status_contents}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:TavrinProStatus> ${status_contents}/TavrinProStatus
  DEPENDS TavrinProStatus VERBATIM)
add_custom_target(TavrinProStatus_bundle ALL DEPENDS ${status_files})
# The configuration application's bundle carries this one.
if(TARGET tavrinPro_bundle)
  add_dependencies(tavrinPro_bundle TavrinProStatus_bundle)
endif()

set(installed_status_contents ${TAVRIN_INSTALL_BUNDLE_DIR}/${status_relative})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TavrinProStatus/Info.plist DESTINATION ${installed_status_contents})
install(FILES ${status_resources} DESTINATION ${installed_status_contents}/Resources)
install(TARGETS TavrinProStatus RUNTIME DESTINATION ${installed_status_contents})
