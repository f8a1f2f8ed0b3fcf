# The desktop's installed applications in the program: the one inventory over the XDG application
# folders and icon themes, and the page command that lists them to the keyflow editor.
orvane_add_module(orvane_desktop_apps
  SOURCES
    src/desktop_apps/module.cpp
  DEPS orvane_surfaces orvane_settings orvane::desktop orvane::base_runtime)
