# The operating system's permissions as the pages see them.
add_library(orvane_permissions STATIC src/permissions/permissions.cpp)
orvane_precompile_headers(orvane_permissions)
target_include_directories(orvane_permissions PUBLIC src)
target_link_libraries(orvane_permissions PUBLIC orvane::base_runtime orvane::platform)
target_compile_options(orvane_permissions PRIVATE -Wno-mismatched-new-delete)
