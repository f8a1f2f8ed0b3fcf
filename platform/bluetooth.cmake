# Bluetooth LE through BlueZ on the system bus (sdbus-c++). Kept in a library of its own so that
# only the programs that reach Bluetooth link sd-bus.
find_package(sdbus-c++ REQUIRED)
add_library(orvane_platform_bluetooth STATIC ${CMAKE_CURRENT_LIST_DIR}/src/linux/ble_bluez.cpp)
add_library(orvane::platform_bluetooth ALIAS orvane_platform_bluetooth)
orvane_precompile_headers(orvane_platform_bluetooth)
target_link_libraries(orvane_platform_bluetooth PUBLIC orvane::platform
  PRIVATE orvane_platform_bus_connection SDBusCpp::sdbus-c++)

# The BlueZ of the tests: python3-dbusmock's bluez5 template on a private dbus-daemon, which the
# other D-Bus tests' peers run on too.
add_library(orvane_platform_bluetooth_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/bluez_mock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/private_bus.cpp)
add_library(orvane::platform_bluetooth_testing ALIAS orvane_platform_bluetooth_testing)
orvane_precompile_headers(orvane_platform_bluetooth_testing)
target_include_directories(orvane_platform_bluetooth_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
target_link_libraries(orvane_platform_bluetooth_testing PUBLIC orvane::platform PRIVATE SDBusCpp::sdbus-c++)
