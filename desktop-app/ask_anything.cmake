# The ask-anything turn: its slots, the context captured at its start, the flow from the shortcut's
# start to the answer on the floater, the terminal commit of what the Dovuz Uvozeradi staged, and
# the turn over the desktop's selection and the program's model configuration.
orvane_add_module(orvane_ask_anything
  SOURCES
    src/ask_anything/turn_slots.cpp
    src/ask_anything/context.cpp
    src/ask_anything/terminal_commit.cpp
    src/ask_anything/flow.cpp
    src/ask_anything/desktop_turns.cpp
  DEPS orvane_shortcut_flows orvane_local_assistant orvane::desktop orvane::platform orvane::base_runtime)

orvane_add_tests(ask_anything_tests
  SOURCES
    tests/ask_anything/turn_slots_test.cpp
    tests/ask_anything/context_test.cpp
    tests/ask_anything/flow_test.cpp
    tests/ask_anything/prompt_json_test.cpp
    tests/ask_anything/terminal_commit_test.cpp
  LIBS orvane_ask_anything orvane_shortcut_async orvane::platform_testing)
if(TARGET ask_anything_tests)
  target_compile_options(ask_anything_tests PRIVATE -Wno-mismatched-new-delete)
endif()
