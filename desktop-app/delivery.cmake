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
  src/delivery/revision.cpp
  src/delivery/desktop_surface_identity.cpp
  src/delivery/delivery_commands.cpp
  src/delivery/module.cpp)
target_include_directories(orvane_delivery PUBLIC src)
target_link_libraries(orvane_delivery PUBLIC orvane_surfaces orvane::base_runtime orvane::base_yaml orvane::platform quor::pallo_core
  orvane::desktop orvane_delivery_helpers)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_delivery PRIVATE -Wno-mismatched-new-delete)
# Light files (a precompiled header would not pay off) that share their headers: unity batches.
orvane_unity_library(orvane_delivery)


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
    tests/delivery/desktop_surface_identity_test.cpp
    tests/delivery/delivery_x11_test.cpp
  LIBS orvane_delivery orvane_delivery_helpers orvane_shell_core quor_provider_catalog
    orvane::platform_desktop orvane::platform_testing orvane::platform_desktop_testing)
if(TARGET delivery_tests)
  target_include_directories(delivery_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests)
  target_compile_options(delivery_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(delivery_tests PRIVATE
    ORVANE_DELIVERY_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery")
endif()

# Paste with proof and the clipboard put back, the confirmation key, agent deep links, the session
# routes over the terminal targets and the end of a voice turn.
find_package(boost_url 1.81.0 EXACT REQUIRED CONFIG)
add_library(orvane_target_delivery STATIC
  src/delivery/paste_chord.cpp
  src/delivery/paste_text.cpp
  src/delivery/target_focused.cpp
  src/delivery/target_deep_link.cpp
  src/delivery/target_agent_link.cpp
  src/delivery/target_routes.cpp
  src/delivery/target_route_choice.cpp
  src/delivery/target_finish.cpp)
orvane_precompile_headers(orvane_target_delivery)
target_include_directories(orvane_target_delivery PUBLIC src)
target_link_libraries(orvane_target_delivery PUBLIC orvane_delivery orvane::base_runtime orvane::platform
  orvane::desktop quor::pallo_core PRIVATE Boost::url)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_target_delivery PRIVATE -Wno-mismatched-new-delete)

orvane_add_tests(target_delivery_tests
  SOURCES
    tests/delivery/paste_chord_test.cpp
    tests/delivery/paste_text_test.cpp
    tests/delivery/target_focused_test.cpp
    tests/delivery/target_deep_link_test.cpp
    tests/delivery/target_routes_test.cpp
    tests/delivery/target_route_choice_test.cpp
    tests/delivery/target_finish_test.cpp
    tests/delivery/paste_x11_test.cpp
  LIBS orvane_target_delivery orvane::platform_desktop_testing orvane::platform_input orvane::desktop
    orvane::platform_testing orvane::platform_session_lock_testing orvane::platform_accessibility X11 XRes)
if(TARGET target_delivery_tests)
  target_compile_options(target_delivery_tests PRIVATE -Wno-mismatched-new-delete)
  # The real-X tests share the private display fixture of the desktop layer's tests.
  target_include_directories(target_delivery_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests)
  target_compile_definitions(target_delivery_tests PRIVATE
    ORVANE_TEST_PNG="${PROJECT_SOURCE_DIR}/web/src/assets/xiaomi-bluetooth-remote-2-pro.png")
endif()

# The program's delivery state and backend, kept from its assembly to its exit.
add_library(orvane_delivery_assembly STATIC src/delivery/assembly.cpp)
target_include_directories(orvane_delivery_assembly PUBLIC src)
target_link_libraries(orvane_delivery_assembly PUBLIC orvane_target_delivery
  orvane::platform_desktop orvane::platform_input orvane::platform_input_activity orvane::platform_accessibility)
target_compile_options(orvane_delivery_assembly PRIVATE -Wno-mismatched-new-delete)
