# tavrin_bundle(<name> CONTENTS <path> [PROGRAMS <targets...>] [RESOURCES_FROM <dir>] [FOLDERS <paths...>])
# Lays out the bundle whose Contents folder is <path> (relative to the bundle folder) twice: under
# ${TAVRIN_BUNDLE_DIR} by the target <name>_bundle, so that tests run the programs from a real bundle,
# and under ${TAVRIN_INSTALL_BUNDLE_DIR} by `cmake --install`. The bundle holds
#   Contents/Info.plist     Info.plist.in with BUNDLE_NAME <name>
#   Contents/<program>      each of PROGRAMS that is a target of this build
#   Contents/Resources/     every file below RESOURCES_FROM, in its sub-folders
#   Contents/<folder>/      each of FOLDERS, empty (another bundle's rules may fill it)
function(tavrin_bundle name)
  cmake_parse_arguments(ARG "" "CONTENTS;RESOURCES_FROM" "PROGRAMS;FOLDERS" ${ARGN})
  set(BUNDLE_NAME ${name})
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/${name}/Info.plist)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${plist} @ONLY)
  set(contents ${TAVRIN_BUNDLE_DIR}/${ARG_CONTENTS})
  set(installed ${TAVRIN_INSTALL_BUNDLE_DIR}/${ARG_CONTENTS})

  set(folders ${contents}/Resources)
  foreach(folder ${ARG_FOLDERS})
    list(APPEND folders ${contents}/${folder})
    install(DIRECTORY DESTINATION ${installed}/${folder})
  endforeach()
  set(files ${contents}/Info.plist)
  add_custom_command(OUTPUT ${contents}/Info.plist
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folders}
    COMMAND ${CMAKE_COMMAND} -E copy ${plist} ${contents}/Info.plist
    DEPENDS ${plist} VERBATIM)
  install(FILES ${plist} DESTINATION ${installed})

  set(resources "")
  if(ARG_RESOURCES_FROM)
    file(GLOB_RECURSE resources CONFIGURE_DEPENDS ${ARG_RESOURCES_FROM}/*)
  endif()
  foreach(resource ${resources})
    file(RELATIVE_PATH resource_name ${ARG_RESOURCES_FROM} ${resource})
    get_filename_component(folder ${contents}/Resources/${resource_name} DIRECTORY)
    add_custom_command(OUTPUT ${contents}/Resources/${resource_name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy ${resource} ${contents}/Resources/${resource_name}
      DEPENDS ${resource} VERBATIM)
    list(APPEND files ${contents}/Resources/${resource_name})
    get_filename_component(installed_folder ${installed}/Resources/${resource_name} DIRECTORY)
    install(FILES ${resource} DESTINATION ${installed_folder})
  endforeach()

  foreach(program ${ARG_PROGRAMS})
    if(TARGET ${program})
      add_custom_command(OUTPUT ${contents}/${program}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${contents}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${contents}/${program}
        DEPENDS ${program} VERBATIM)
      list(APPEND files ${contents}/${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${installed})
    endif()
  endforeach()
  add_custom_target(${name}_bundle ALL DEPENDS ${files})
endfunction()
