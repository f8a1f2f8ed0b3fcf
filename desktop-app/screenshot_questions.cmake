# Screenshot questions in the program: the companion window's view of a question (the overlay on
# the captured monitor, then the composer beside the selection), its page commands and close rule.
orvane_add_module(orvane_screenshot_questions
  SOURCES
    src/screenshot_questions/screenshot_questions.cpp
    src/screenshot_questions/module.cpp
  DEPS orvane_screenshot_quick_ask orvane_shortcut_flows orvane_local_assistant orvane_pet_floating orvane_shell_core
    orvane_surfaces orvane::platform orvane::base_runtime)
