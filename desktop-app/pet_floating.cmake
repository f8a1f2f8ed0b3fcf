# The desktop pet and the voice floater in the companion window: the Voice surface's generations,
# the pet's configuration, the window's placement and presentation, the floater routed into it,
# the local API's "pet" domain over the companion, and the module entry with the pages' commands.
orvane_add_module(orvane_pet_floating
  SOURCES
    src/pet_floating/surface_generations.cpp
    src/pet_floating/pet_config.cpp
    src/pet_floating/pet_config_setting.cpp
    src/pet_floating/placement.cpp
    src/pet_floating/companion.cpp
    src/pet_floating/companion_window_slot.cpp
    src/pet_floating/spritesheet_packs.cpp
    src/pet_floating/pet_domain.cpp
    src/pet_floating/module.cpp
  DEPS orvane_surfaces orvane_app_core orvane_settings orvane_shortcut orvane::platform orvane::base nlohmann_json::nlohmann_json
    orvane_delivery_helpers
  PRIVATE_DEPS ICU::uc)

# What the coding agents do, as the pet shows it: the activity tracker with its companion feed,
# the pet's members of the hook forwarder's targets, and the module entry with the in-app
# procedures that read them.
orvane_add_module(orvane_pet_activity
  SOURCES
    src/pet_activity/activity_tracker.cpp
    src/pet_activity/pet_hook_targets.cpp
    src/pet_activity/module.cpp
  DEPS orvane_session_store orvane_forms orvane_settings orvane_surfaces orvane::base nlohmann_json::nlohmann_json)

orvane_add_tests(pet_floating_tests
  SOURCES
    tests/pet_floating/surface_generations_test.cpp
    tests/pet_floating/pet_config_test.cpp
    tests/pet_floating/placement_test.cpp
    tests/pet_floating/companion_test.cpp
    tests/pet_activity/activity_tracker_test.cpp
    tests/pet_activity/pet_hook_targets_test.cpp
    tests/pet_floating/spritesheet_packs_test.cpp
    tests/pet_floating/pet_domain_test.cpp
  LIBS orvane_pet_floating orvane_pet_activity orvane_database orvane::platform_testing)
if(TARGET pet_floating_tests)
  # The domain tests' router calls and runtime, shared with the other local-API domains' tests.
  target_include_directories(pet_floating_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/voice_data)
  # The approval road's test runs the real hook bridge.
  target_compile_definitions(pet_floating_tests PRIVATE QUOR_HOOK_BRIDGE_EXE="$<TARGET_FILE:quor_hook_bridge>")
  add_dependencies(pet_floating_tests quor_hook_bridge)
endif()
