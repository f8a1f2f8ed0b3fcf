# A screenshot question without its window: the capture with its checks, preview and windows; the
# monitor key; the record's check; the crop; the composer's place; the failure text; and the
# question's record behind the page's commands, with its flags, closing and submission, and the
# page's requests.
orvane_add_module(orvane_screenshot_quick_ask
  SOURCES
    src/screenshot_quick_ask/quick_ask_core.cpp
    src/screenshot_quick_ask/quick_ask_session.cpp
    src/screenshot_quick_ask/page_requests.cpp
  DEPS orvane::desktop orvane::platform orvane::base orvane::base_runtime)

orvane_add_tests(screenshot_quick_ask_tests
  SOURCES
    tests/screenshot_quick_ask/quick_ask_core_test.cpp
    tests/screenshot_quick_ask/quick_ask_session_test.cpp
    tests/screenshot_quick_ask/quick_ask_x11_test.cpp
    tests/screenshot_quick_ask/page_requests_test.cpp
  LIBS orvane_screenshot_quick_ask orvane::platform orvane::platform_desktop orvane::platform_testing
    orvane::platform_desktop_testing)
if(TARGET screenshot_quick_ask_tests)
  target_compile_options(screenshot_quick_ask_tests PRIVATE -Wno-mismatched-new-delete)
endif()
