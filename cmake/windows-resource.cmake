# The Windows program's resources from the build settings: the icon (made from the PNG icons in
# assets/icons/) and the version record Explorer shows, the manifest (per-monitor DPI awareness ...);
# and the GUI subsystem (no console window).
set(HINTO_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows-app.manifest)
function(hinto_windows_resource target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resource)
  file(GLOB pngs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/*.png)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_custom_command(
    OUTPUT ${out}/${target}.ico
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/png-to-ico.py ${out}/${target}.ico ${pngs}
    DEPENDS ${pngs} ${CMAKE_SOURCE_DIR}/cmake/png-to-ico.py
    COMMENT "Making the program icon")
  # The numeric version: major, minor, patch, 0.
  set(HINTO_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(HINTO_RC_ICON "${out}/${target}.ico")
  set(HINTO_RC_EXE "${target}.exe")
  set(HINTO_RC_MANIFEST "${HINTO_WINDOWS_MANIFEST}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-resource.rc.in ${out}/${target}.rc @ONLY)
  set_source_files_properties(${out}/${target}.rc PROPERTIES OBJECT_DEPENDS "${out}/${target}.ico;${HINTO_WINDOWS_MANIFEST}")
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()

# The program's manifest alone, for a test program that must run as the program does.
function(hinto_windows_manifest target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
  file(WRITE ${rc} "1 24 \"${HINTO_WINDOWS_MANIFEST}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${HINTO_WINDOWS_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()
