# The configuration application's bundle, tavrinPro.app:
#   Contents/Info.plist               CFBundleIdentifier com.lumabrook.tavrinPro, CFBundleVersion
#   Contents/tavrinPro                the program
#   Contents/Resources/               every file of tavrinPro/resources (the window's images)
#   Contents/Library/LoginItems/      the status-bar application's bundle (TavrinProStatus.cmake)
# The build lays it out under ${TAVRIN_BUNDLE_DIR} (target tavrinPro_bundle) so that tests run the
# program from a real bundle; `cmake --install` puts the same tree under ${TAVRIN_INSTALL_BUNDLE_DIR},
# with a desktop entry and icon so that the desktop's menus offer it.
set(BUNDLE_NAME tavrinPro)
configure_file(Info.plist.in ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro/Info.plist @ONLY)
set(app_resource_dir ${PROJECT_SOURCE_DIR}/tavrinPro/resources)
file(GLOB_RECURSE app_resources CONFIGURE_DEPENDS ${app_resource_dir}/*)

set(app_contents ${TAVRIN_BUNDLE_DIR}/tavrinPro.app/Contents)
set(app_files ${app_contents}/Info.plist ${app_contents}/tavrinPro)
add_custom_command(OUTPUT ${app_contents}/Info.plist
  COMMAND ${CMAKE_COMMAND} -E make_directory ${app_contents}/Resources ${app_contents}/Library/LoginItems
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro/Info.plist ${app_contents}/Info.plist
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro/Info.plist VERBATIM)
foreach(resource ${app_resources})
  file(RELATIVE_PATH name ${app_resource_dir} ${resource})
  get_filename_component(folder ${app_contents}/Resources/${name} DIRECTORY)
  add_custom_command(OUTPUT ${app_contents}/Resources/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${resource} ${app_contents}/Resources/${name}
    DEPENDS ${resource} VERBATIM)
  list(APPEND app_files ${app_contents}/Resources/${name})
endforeach()
add_custom_command(OUTPUT ${app_contents}/tavrinPro
  COMMAND ${CMAKE_COMMAND} -E make_directory ${app_contents}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavrinPro> ${app_contents}/tavrinPro
  DEPENDS tavrinPro VERBATIM)
add_custom_target(tavrinPro_bundle ALL DEPENDS ${app_files})

set(installed_app_contents ${TAVRIN_INSTALL_BUNDLE_DIR}/tavrinPro.app/Contents)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro/Info.plist DESTINATION ${installed_app_contents})
install(DIRECTORY DESTINATION ${installed_app_contents}/Library/LoginItems)
if(EXISTS ${app_resource_dir})
  install(DIRECTORY ${app_resource_dir}/ DESTINATION ${installed_app_contents}/Resources)
endif()
install(TARGETS tavrinPro RUNTIME DESTINATION ${installed_app_contents})

# The desktop entry starts the installed program (with the settings root when there is one).
set(TAVRIN_APP_EXEC "\"${CMAKE_INSTALL_PREFIX}/${installed_app_contents}/tavrinPro\"")
if(TAVRIN_INSTALL_ROOT)
  set(TAVRIN_APP_EXEC "env TAVRIN_ROOT=\"${TAVRIN_INSTALL_ROOT}\" ${TAVRIN_APP_EXEC}")
endif()
configure_file(desktop/tavrinPro.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrinPro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/tavrinPro.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
