# The voice keyboard's firmware update: the records the pages are shown about an image.
orvane_add_module(orvane_keyboard_firmware
  SOURCES
    src/keyboard_firmware/firmware_update_info.cpp
  DEPS orvane::keyboard orvane::base)

orvane_add_tests(keyboard_firmware_tests
  SOURCES
    tests/keyboard_firmware/firmware_update_info_test.cpp
  LIBS orvane_keyboard_firmware)
