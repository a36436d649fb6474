# Windows backends: global shortcuts, screen grabber, Discord pipes, XInput gamepad, start with
# the system, URL opener, notifications, Steam roots. Included by this folder's CMakeLists.txt
# after `hinto_platform_backend` exists.
target_sources(hinto_platform_backend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/os_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_grabber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discord_pipe.cpp)
# d3d11.dll is opened at run time: a machine without it still captures through GDI.
target_link_libraries(hinto_platform_backend PRIVATE user32 gdi32 advapi32)

# Tests of these backends; they run under Wine (a window station, SendInput, the registry).
add_executable(windows_backend_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/shortcuts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/screen_grabber_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/discord_pipe_test.cpp)
target_link_libraries(windows_backend_tests PRIVATE hinto_platform GTest::gtest_main)
