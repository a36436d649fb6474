# The Windows facilities beside the core that CMakeLists.txt lists: sources, system libraries
# and tests of each. Included by CMakeLists.txt (the backend) and tests/CMakeLists.txt (its tests);
# it only sets variables and defines the hook below, so both may include it.
#
# Facilities listed here: global shortcuts (RegisterHotKey), screen grabber (DXGI / GDI), Discord
# pipes and current process id (ipc_socket.h), gamepad (XInput), start with system (Run value +
# StartupApproved, platform/autostart.h), URL opener + new instance + speech settings (opener.h),
# notifications (notifier.h), tray (tray.h), and the Steam roots once they have an interface.
# Shared helpers of the core: text.h (UTF-8 <-> UTF-16, system error texts).

# Source files of platform/windows/, relative to it.
set(HINTO_WINDOWS_BACKEND_SOURCES)
# System libraries they need (e.g. ws2_32, xinput1_4, d3d11, dxgi, ole32).
set(HINTO_WINDOWS_BACKEND_LIBS)
# Test sources of platform/windows/tests/, relative to it, built into windows_platform_tests.
set(HINTO_WINDOWS_TEST_SOURCES)

# Called by tests/CMakeLists.txt after windows_platform_tests exists: further test executables
# or helper programs (a fake Discord server, a window painting known colours ...).
function(hinto_windows_backend_tests)
endfunction()
