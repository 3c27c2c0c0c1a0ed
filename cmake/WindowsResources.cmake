# The executable's resources (icon, version information, manifest), built
# with mingw-w64's windres. The icon is drawn by the program's own code: a
# tool built for this machine (not for Windows) writes it as an .ico first.
enable_language(RC)

function(varnolt_windows_resources target)
  find_program(VARNOLT_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(out ${CMAKE_BINARY_DIR}/res)
  set(shell ${CMAKE_SOURCE_DIR}/src/shell)
  set(tool_sources ${shell}/icon.cpp ${shell}/icon_files.cpp ${CMAKE_SOURCE_DIR}/res/make_icons.cpp)
  add_custom_command(OUTPUT ${out}/varnolt.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${VARNOLT_HOST_CXX} -std=c++20 -O1 -I${CMAKE_SOURCE_DIR}/src -o ${out}/make_icons ${tool_sources}
    COMMAND ${out}/make_icons ${out}
    DEPENDS ${tool_sources} ${shell}/icon.h ${shell}/icon_files.h
    COMMENT "Drawing the icon for the executable"
    VERBATIM)

  set(VARNOLT_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(VARNOLT_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VARNOLT_ICO ${out}/varnolt.ico)
  set(VARNOLT_MANIFEST ${out}/varnolt.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/res/varnolt.manifest.in ${VARNOLT_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/res/varnolt.rc.in ${out}/varnolt.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/varnolt.rc)
  set_source_files_properties(${out}/varnolt.rc PROPERTIES OBJECT_DEPENDS "${VARNOLT_ICO};${VARNOLT_MANIFEST}")
endfunction()
