# The Windows facilities beside the core that CMakeLists.txt lists: sources, system libraries
# and tests of each. Included by CMakeLists.txt (the backend) and tests/CMakeLists.txt (its tests);
# it only sets variables and defines the hook below, so both may include it.
#
# Facilities listed here: global shortcuts (RegisterHotKey on a thread of its own), screen grabber
# (DXGI desktop duplication, else GDI), Discord pipes and current process id (ipc_socket.h), start
# with the system (Run value + StartupApproved, platform/autostart.h), gamepad (XInput, opened at
# run time; virtual controllers of this process for tests and automation), URL opener + new instance
# + speech settings (opener.h: ShellExecuteW, CreateProcessW), notifications (notification-area
# balloons of a transient icon of our own; Windows 10 and later show them as toasts), Steam roots
# (SteamPath in the user's registry, then Program Files), the web view (WebView2 from the installed
# runtime, found as its loader finds it; webview2_com.h declares its interfaces).
# Shared helpers of the core: text.h (UTF-8 <-> UTF-16, system error texts).

# Source files of platform/windows/, relative to it.
set(HINTO_WINDOWS_BACKEND_SOURCES
  hotkey_keys.cpp shortcuts.cpp
  screen_grabber.cpp
  discord_pipe.cpp
  autostart_registry.cpp
  xinput_gamepad.cpp
  opener.cpp notifier.cpp
  steam_roots.cpp
  webview.cpp)
# The Run value is named after the product; platform/autostart.h passes only the app id to a query.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/autostart_registry.cpp PROPERTIES
  COMPILE_DEFINITIONS "HINTO_PRODUCT_NAME=\"${HINTO_PRODUCT_NAME}\"")
# System libraries they need. d3d11.dll is opened at run time: without it the grabber uses GDI.
set(HINTO_WINDOWS_BACKEND_LIBS gdi32 shell32 ole32 uuid)
# Test sources of platform/windows/tests/, relative to it, built into windows_platform_tests.
set(HINTO_WINDOWS_TEST_SOURCES
  shortcuts_test.cpp
  screen_grabber_test.cpp
  discord_pipe_test.cpp
  autostart_registry_test.cpp
  xinput_gamepad_test.cpp
  opener_notifier_test.cpp
  steam_roots_test.cpp
  webview_test.cpp)

# Called by tests/CMakeLists.txt after windows_platform_tests exists: further test executables
# or helper programs (a fake Discord server, a window painting known colours ...).
function(hinto_windows_backend_tests)
  # Started by the opener tests (directly and as a URL handler): records its arguments.
  add_executable(windows_record_args record_args.cpp)
  target_link_libraries(windows_record_args PRIVATE hinto_platform shell32)
  set_target_properties(windows_record_args PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:windows_platform_tests>)
  add_dependencies(windows_platform_tests windows_record_args)

  # The web view tests: a stand-in WebView2 runtime library (the tests copy it into a runtime folder
  # of their own and register it for the user), and the real dispatch and embedded-file serving.
  add_library(standin_webview SHARED standin_webview/standin_webview.cpp)
  target_link_libraries(standin_webview PRIVATE hinto_base ole32 uuid user32)
  target_compile_definitions(standin_webview PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_options(standin_webview PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(standin_webview PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:windows_platform_tests>)
  add_dependencies(windows_platform_tests standin_webview)
  target_link_libraries(windows_platform_tests PRIVATE hinto_bridge hinto_assets PkgConfig::BROTLI)

  # The overlay window, the shell around it and the tray icon, in a program that carries the
  # application's manifest (per-monitor DPI awareness) as hinto.exe does.
  add_executable(windows_shell_tests window_test.cpp tray_test.cpp shell_test.cpp)
  target_link_libraries(windows_shell_tests PRIVATE hinto_platform GTest::gtest_main dwmapi shcore)
  target_compile_definitions(windows_shell_tests PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  include(${CMAKE_SOURCE_DIR}/cmake/windows-resource.cmake)
  hinto_windows_manifest(windows_shell_tests)
  # Wine reaches the build machine's files through drive Z:.
  target_compile_definitions(windows_shell_tests PRIVATE HINTO_TEST_ICONS="Z:${CMAKE_SOURCE_DIR}/assets/icons")
  add_dependencies(windows_shell_tests standin_webview)
  hinto_unit_test(windows_shell_tests TEST_PREFIX "windows.")

  # Benchmark (not a test): bench/capture/run-windows.
  if(TARGET hinto_capture_core)
    add_executable(windows_capture_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/capture/windows_capture_bench.cpp)
    target_link_libraries(windows_capture_bench PRIVATE hinto_capture_core hinto_platform)
  endif()
endfunction()
