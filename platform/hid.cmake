# HID devices through hidapi's hidraw backend and serial ports through termios2, and the simulated
# keyboards the tests (and, in a build made with ORVANE_HID_SIMULATOR_HOOK, the whole program)
# talk to instead.
option(ORVANE_HID_SIMULATOR_HOOK
  "Let ORVANE_HID_SIMULATOR_SOCKET replace the system's HID devices with a simulated keyboard (test builds only)" OFF)

pkg_check_modules(HIDAPI_HIDRAW REQUIRED IMPORTED_TARGET hidapi-hidraw)
add_library(orvane_platform_hid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/hid_hidapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/hid_program_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/hid_socket_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/hid_node_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/linux/serial_port_termios.cpp)
add_library(orvane::platform_hid ALIAS orvane_platform_hid)
orvane_precompile_headers(orvane_platform_hid)
target_link_libraries(orvane_platform_hid PUBLIC orvane::platform PRIVATE PkgConfig::HIDAPI_HIDRAW)
if(ORVANE_HID_SIMULATOR_HOOK)
  target_compile_definitions(orvane_platform_hid PRIVATE ORVANE_HID_SIMULATOR_HOOK=1)
endif()

# The scripted RX83154 behind a SOCK_SEQPACKET socket, and a program that serves one on a path;
# the scripted ZMK keyboard behind a socat pseudo-terminal pair; a TV remote behind its own socket.
add_library(orvane_platform_hid_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/rx83154_simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/tv_remote_simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/zmk_keyboard_simulator.cpp)
add_library(orvane::platform_hid_testing ALIAS orvane_platform_hid_testing)
orvane_precompile_headers(orvane_platform_hid_testing)
target_include_directories(orvane_platform_hid_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
target_link_libraries(orvane_platform_hid_testing PUBLIC orvane_platform_hid)

add_executable(orvane_hid_simulator ${CMAKE_CURRENT_LIST_DIR}/testing/rx83154_simulator_main.cpp)
target_link_libraries(orvane_hid_simulator PRIVATE orvane_platform_hid_testing)
if(TARGET platform_tests)
  # The access hint's test reads the udev rule that ships beside the sources.
  target_compile_definitions(platform_tests PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
