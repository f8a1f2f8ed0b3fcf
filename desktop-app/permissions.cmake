# The operating system's permissions as the pages see them, with their page commands.
orvane_add_module(orvane_permissions
  SOURCES
    src/permissions/permissions.cpp
    src/permissions/permission_commands.cpp
    src/permissions/module.cpp
  DEPS orvane_surfaces orvane::base_runtime orvane::platform)
