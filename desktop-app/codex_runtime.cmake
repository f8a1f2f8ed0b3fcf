# The Codex app-server runtime the program owns: its slot, start and bounded shutdown, and its
# module entry (the exit task, the program resolver, the start-up entries).
orvane_add_module(orvane_codex_runtime
  SOURCES src/codex_runtime/codex_runtime_manager.cpp src/codex_runtime/module.cpp
  DEPS orvane_surfaces quor::agent_codex)

orvane_add_tests(codex_runtime_tests
  SOURCES tests/codex_runtime/codex_runtime_manager_test.cpp
  LIBS orvane_codex_runtime orvane::platform_testing)
if(TARGET codex_runtime_tests)
  target_compile_options(codex_runtime_tests PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(codex_runtime_tests PRIVATE
    FAKE_CODEX_APP_SERVER="${PROJECT_SOURCE_DIR}/quor-pallo-core/libs/agent-codex/tests/fake_codex_app_server.py")
endif()
