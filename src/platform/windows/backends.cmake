# The Windows facilities beside the core that CMakeLists.txt lists: sources, system libraries
# and tests of each. Included by CMakeLists.txt (the backend) and tests/CMakeLists.txt (its tests);
# it only sets variables and defines the hook below, so both may include it.
#
# Facilities listed here: global shortcuts (RegisterHotKey on a thread of its own), screen grabber
# (DXGI desktop duplication, else GDI), Discord pipes and current process id (ipc_socket.h), start
# with the system (Run value + StartupApproved, platform/autostart.h), gamepad (XInput, opened at
# run time; virtual controllers of this process for tests and automation).
# Shared helpers of the core: text.h (UTF-8 <-> UTF-16, system error texts).

# Source files of platform/windows/, relative to it.
set(HINTO_WINDOWS_BACKEND_SOURCES
  hotkey_keys.cpp shortcuts.cpp
  screen_grabber.cpp
  discord_pipe.cpp
  autostart_registry.cpp
  xinput_gamepad.cpp)
# The Run value is named after the product; platform/autostart.h passes only the app id to a query.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/autostart_registry.cpp PROPERTIES
  COMPILE_DEFINITIONS "HINTO_PRODUCT_NAME=\"${HINTO_PRODUCT_NAME}\"")
# System libraries they need. d3d11.dll is opened at run time: without it the grabber uses GDI.
set(HINTO_WINDOWS_BACKEND_LIBS gdi32)
# Test sources of platform/windows/tests/, relative to it, built into windows_platform_tests.
set(HINTO_WINDOWS_TEST_SOURCES
  shortcuts_test.cpp
  screen_grabber_test.cpp
  discord_pipe_test.cpp
  autostart_registry_test.cpp
  xinput_gamepad_test.cpp)

# Called by tests/CMakeLists.txt after windows_platform_tests exists: further test executables
# or helper programs (a fake Discord server, a window painting known colours ...).
function(hinto_windows_backend_tests)
endfunction()
