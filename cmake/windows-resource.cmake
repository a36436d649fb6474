# The Windows program's resources from the build settings: the icon (made from the PNG icons in
# assets/icons/) and the version record Explorer shows; and the GUI subsystem (no console window).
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
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-resource.rc.in ${out}/${target}.rc @ONLY)
  set_source_files_properties(${out}/${target}.rc PROPERTIES OBJECT_DEPENDS ${out}/${target}.ico)
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()
