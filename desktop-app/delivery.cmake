# Delivery of finished voice results: the records, delivery profiles, the target lease and pending
# result, staging, revision and confirmation.

add_library(orvane_delivery STATIC
  src/delivery/records.cpp
  src/delivery/target_delivery.cpp
  src/delivery/profiles.cpp
  src/delivery/text.cpp
  src/delivery/focused_target.cpp
  src/delivery/delivery_state.cpp
  src/delivery/staging.cpp
  src/delivery/projection.cpp
  src/delivery/confirmation.cpp
  src/delivery/lifecycle.cpp
  src/delivery/revision.cpp)
target_include_directories(orvane_delivery PUBLIC src)
target_link_libraries(orvane_delivery PUBLIC orvane::base_runtime orvane::base_yaml orvane::platform
  orvane::desktop)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_delivery PRIVATE -Wno-mismatched-new-delete)
# Light files (a precompiled header would not pay off) that share their headers: unity batches.
orvane_unity_library(orvane_delivery)

# The page commands, apart so the delivery code itself does not depend on the shell.
add_library(orvane_delivery_commands STATIC src/commands/delivery_commands.cpp)
target_link_libraries(orvane_delivery_commands PUBLIC orvane_delivery orvane_shell_core orvane_commands)
target_compile_options(orvane_delivery_commands PRIVATE -Wno-mismatched-new-delete)

# Services other parts of the program call; the model-name lookup reads the provider catalog.
add_library(orvane_delivery_helpers STATIC src/delivery/helpers.cpp)
target_include_directories(orvane_delivery_helpers PUBLIC src)
target_link_libraries(orvane_delivery_helpers PUBLIC orvane::base_runtime PRIVATE quor_provider_catalog)

# The delivery records, state and commands, and the lease and the clipboard on a private X
# server: one test program.
orvane_add_tests(delivery_tests
  SOURCES
    tests/delivery/records_test.cpp
    tests/delivery/profiles_test.cpp
    tests/delivery/focused_target_test.cpp
    tests/delivery/delivery_state_test.cpp
    tests/delivery/confirmation_test.cpp
    tests/delivery/lifecycle_test.cpp
    tests/delivery/revision_test.cpp
    tests/delivery/helpers_test.cpp
    tests/delivery/delivery_x11_test.cpp
  LIBS orvane_delivery orvane_delivery_commands orvane_delivery_helpers quor_provider_catalog
    orvane::platform_desktop orvane::platform_testing orvane::platform_desktop_testing)
if(TARGET delivery_tests)
  target_include_directories(delivery_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests)
  target_compile_options(delivery_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(delivery_tests PRIVATE
    ORVANE_DELIVERY_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery")
endif()

# The program's delivery state, and its floater commands on the page bridge.
add_library(orvane_delivery_assembly STATIC src/delivery/assembly.cpp)
target_include_directories(orvane_delivery_assembly PUBLIC src)
target_link_libraries(orvane_delivery_assembly PUBLIC orvane_delivery_commands orvane_target_delivery
  orvane::platform_desktop orvane::platform_input)
target_compile_options(orvane_delivery_assembly PRIVATE -Wno-mismatched-new-delete)
target_link_libraries(orvane_app_setup PRIVATE orvane_delivery_assembly)
