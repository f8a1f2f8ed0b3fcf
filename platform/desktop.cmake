# The desktop of the OS layer: windows, selections, screen pixels, monitors (X11) and application
# launches (GIO). orvane_platform_x11 holds the display connections every X11 backend shares,
# global shortcuts included.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_X11 REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xext xrandr xinerama xres
  xdamage xfixes)
pkg_check_modules(PLATFORM_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)

add_library(orvane_platform_x11 STATIC src/linux/x11_connection.cpp src/linux/synthetic_key_watchdog.cpp)
# The held keys' watchdog, a program of its own that needs nothing but the C library; a program
# that sends keys through XTest finds it beside its own executable.
add_executable(orvane_key_watchdog src/linux/synthetic_key_watchdog_main.cpp)
set_target_properties(orvane_key_watchdog PROPERTIES OUTPUT_NAME orvane-key-watchdog)
target_link_options(orvane_key_watchdog PRIVATE -Wl,--as-needed)
orvane_precompile_headers(orvane_platform_x11)
target_include_directories(orvane_platform_x11 PUBLIC src/linux)
target_link_libraries(orvane_platform_x11 PUBLIC orvane::platform PkgConfig::PLATFORM_X11)

# The bus file first in the unity unit: its headers come before X11's macros.
add_library(orvane_platform_desktop STATIC
  src/linux/item_reveal_dbus.cpp
  src/linux/desktop_windows_x11.cpp
  src/linux/screen_capture_x11.cpp
  src/linux/clipboard_x11.cpp
  src/linux/monitors_x11.cpp
  src/linux/desktop_backends.cpp
  src/linux/app_launcher_gio.cpp)
add_library(orvane::platform_desktop ALIAS orvane_platform_desktop)
orvane_precompile_headers(orvane_platform_desktop)
target_include_directories(orvane_platform_desktop PUBLIC include)
# Showing an item in its folder asks the file manager on the session bus.
target_link_libraries(orvane_platform_desktop PUBLIC orvane::platform
  PRIVATE orvane_platform_x11 PkgConfig::PLATFORM_GIO orvane_platform_bus_connection SDBusCpp::sdbus-c++)

add_library(orvane_platform_desktop_testing STATIC testing/desktop_fakes.cpp testing/clipboard_manager_stand_in.cpp)
add_library(orvane::platform_desktop_testing ALIAS orvane_platform_desktop_testing)
orvane_precompile_headers(orvane_platform_desktop_testing)
target_include_directories(orvane_platform_desktop_testing PUBLIC testing/include)
target_link_libraries(orvane_platform_desktop_testing PUBLIC orvane::platform_desktop orvane::platform_testing
  PRIVATE PkgConfig::PLATFORM_X11)

# Synthesized keys (XTest), each handle on its own display connection; the XTest keyboard's own key
# state read through XInput.
pkg_check_modules(PLATFORM_XTEST REQUIRED IMPORTED_TARGET xtst xi)
add_library(orvane_platform_input STATIC src/linux/input_synthesis_x11.cpp)
add_library(orvane::platform_input ALIAS orvane_platform_input)
target_include_directories(orvane_platform_input PUBLIC include)
target_link_libraries(orvane_platform_input PUBLIC orvane::platform
  PRIVATE orvane_platform_x11 orvane_platform_session_lock PkgConfig::PLATFORM_XTEST)

# Global hotkeys: key grabs on the root window, through a display connection of their own.
add_library(orvane_platform_hotkeys STATIC src/linux/global_hotkeys_x11.cpp)
target_include_directories(orvane_platform_hotkeys PUBLIC include)
# xkbcommon: the character a key's symbol is, to show the user what the layout prints on it.
pkg_check_modules(PLATFORM_XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
target_link_libraries(orvane_platform_hotkeys PUBLIC orvane::platform PRIVATE orvane_platform_x11 PkgConfig::PLATFORM_XTEST
  PkgConfig::PLATFORM_XKBCOMMON)

# What the user does elsewhere (XInput 2 raw presses, the active window), watched without a grab
# on a display connection of its own.
pkg_check_modules(PLATFORM_XI REQUIRED IMPORTED_TARGET xi)
add_library(orvane_platform_input_activity STATIC src/linux/input_activity_x11.cpp)
add_library(orvane::platform_input_activity ALIAS orvane_platform_input_activity)
target_include_directories(orvane_platform_input_activity PUBLIC include)
target_link_libraries(orvane_platform_input_activity PUBLIC orvane::platform
  PRIVATE orvane_platform_x11 PkgConfig::PLATFORM_XI)

# The software key remap's hook: source keys grabbed on the root window, answers sent through
# XTest, on a display connection of the hook's own.
add_library(orvane_platform_key_remap STATIC src/linux/key_remap_x11.cpp)
add_library(orvane::platform_key_remap ALIAS orvane_platform_key_remap)
target_include_directories(orvane_platform_key_remap PUBLIC include)
target_link_libraries(orvane_platform_key_remap PUBLIC orvane::platform
  PRIVATE orvane_platform_x11 orvane_platform_session_lock PkgConfig::PLATFORM_XTEST)

# A D-Bus connection joined on a thread of its own, waited for only as long as its caller has left.
find_package(sdbus-c++ REQUIRED)
add_library(orvane_platform_bus_connection STATIC ${CMAKE_CURRENT_LIST_DIR}/src/linux/bus_connection.cpp)
target_link_libraries(orvane_platform_bus_connection PUBLIC orvane::platform SDBusCpp::sdbus-c++)

# Whether the session is locked: logind on the system bus, the screen savers on the session bus.
add_library(orvane_platform_session_lock STATIC ${CMAKE_CURRENT_LIST_DIR}/src/linux/session_lock_logind.cpp)
add_library(orvane::platform_session_lock ALIAS orvane_platform_session_lock)
target_link_libraries(orvane_platform_session_lock PUBLIC orvane::platform
  PRIVATE orvane_platform_bus_connection SDBusCpp::sdbus-c++)

# The session lock's peers in tests: python3-dbusmock's logind and a mocked screen saver, each on a
# private bus.
add_library(orvane_platform_session_lock_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/session_lock_peers.cpp)
add_library(orvane::platform_session_lock_testing ALIAS orvane_platform_session_lock_testing)
target_include_directories(orvane_platform_session_lock_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
target_link_libraries(orvane_platform_session_lock_testing PUBLIC orvane::platform PRIVATE SDBusCpp::sdbus-c++)

# The focused text input of another application through AT-SPI 2 (over sdbus-c++, on the
# accessibility bus the session bus names).
add_library(orvane_platform_accessibility STATIC ${CMAKE_CURRENT_LIST_DIR}/src/linux/focused_input_atspi.cpp)
add_library(orvane::platform_accessibility ALIAS orvane_platform_accessibility)
target_include_directories(orvane_platform_accessibility PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(orvane_platform_accessibility PUBLIC orvane::platform
  PRIVATE orvane_platform_bus_connection SDBusCpp::sdbus-c++)

# Its peers in tests: an Xvfb display with a private session bus and the accessibility bus on it,
# and a GTK window whose focused widget holds a given text; or a mock application's text object on
# a private accessibility bus.
pkg_check_modules(PLATFORM_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(orvane_focused_input_peer ${CMAKE_CURRENT_LIST_DIR}/testing/focused_input_peer.c)
target_link_libraries(orvane_focused_input_peer PRIVATE PkgConfig::PLATFORM_GTK3)
add_library(orvane_platform_accessibility_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/accessible_desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/text_object_bus.cpp)
add_library(orvane::platform_accessibility_testing ALIAS orvane_platform_accessibility_testing)
target_include_directories(orvane_platform_accessibility_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
target_compile_definitions(orvane_platform_accessibility_testing
  PRIVATE ORVANE_FOCUSED_INPUT_PEER="$<TARGET_FILE:orvane_focused_input_peer>"
    ORVANE_BARE_SESSION_BUS_CONFIG="${CMAKE_CURRENT_LIST_DIR}/testing/bare_session_bus.conf")
add_dependencies(orvane_platform_accessibility_testing orvane_focused_input_peer)
target_link_libraries(orvane_platform_accessibility_testing PUBLIC orvane::platform
  PRIVATE orvane::platform_bluetooth_testing SDBusCpp::sdbus-c++)
