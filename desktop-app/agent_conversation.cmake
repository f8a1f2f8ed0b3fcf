# Delivery into a coding agent's desktop conversation: the one delivery generation that may act,
# the route's steps (composer wait, fallback release, Enter on the main thread), and the armed
# offer to answer a finished agent turn by voice, with the page commands that arm and clear it.
orvane_add_module(orvane_agent_conversation
  SOURCES
    src/agent_conversation/generation.cpp
    src/agent_conversation/desktop_route.cpp
    src/agent_conversation/completion_continuation.cpp
    src/agent_conversation/projection.cpp
    src/agent_conversation/assembly.cpp
    src/agent_conversation/module.cpp
  DEPS orvane_surfaces orvane_delivery orvane_target_delivery orvane_shortcut orvane::base_runtime)

orvane_add_tests(agent_conversation_tests
  SOURCES
    tests/agent_conversation/generation_test.cpp
    tests/agent_conversation/desktop_route_test.cpp
    tests/agent_conversation/completion_continuation_test.cpp
    tests/agent_conversation/projection_test.cpp
    tests/agent_conversation/call_site_projection_test.cpp
    tests/agent_conversation/module_test.cpp
  LIBS orvane_agent_conversation orvane_voice_input orvane_shortcut_flows_voice orvane::platform_testing
    orvane::platform_desktop_testing orvane::platform_desktop)
if(TARGET agent_conversation_tests)
  target_compile_options(agent_conversation_tests PRIVATE -Wno-mismatched-new-delete)
  # The delivery state's in-memory neighbours.
  target_include_directories(agent_conversation_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery)
endif()
