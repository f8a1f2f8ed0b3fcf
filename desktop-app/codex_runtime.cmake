# The Codex app-server runtime the program owns: its slot, start and bounded shutdown.
orvane_add_module(orvane_codex_runtime
  SOURCES src/codex_runtime/codex_runtime_manager.cpp
  DEPS quor::agent_codex)
