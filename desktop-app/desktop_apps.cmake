# The desktop's installed applications in the program: the one inventory over the XDG application
# folders and icon themes, the compiled-in catalog of common applications, the icon cache, and the
# page commands that list them to the keyflow editor and draw their icons.
set(COMMON_APP_CATALOG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/desktop_apps/data/common_apps.json)
configure_file(src/desktop_apps/common_app_catalog_data.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/desktop_apps/common_app_catalog_data.cpp @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/generated/desktop_apps/common_app_catalog_data.cpp
  PROPERTIES OBJECT_DEPENDS ${COMMON_APP_CATALOG_FILE})
orvane_add_module(orvane_desktop_apps
  SOURCES
    src/desktop_apps/common_app_catalog.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/desktop_apps/common_app_catalog_data.cpp
    src/desktop_apps/keyflow_app_icons.cpp
    src/desktop_apps/module.cpp
  DEPS orvane_surfaces orvane_settings orvane::desktop orvane::base_runtime orvane::platform)

orvane_add_tests(desktop_apps_tests
  SOURCES
    tests/desktop_apps/common_app_catalog_test.cpp
    tests/desktop_apps/keyflow_app_icons_test.cpp
  LIBS orvane_desktop_apps orvane::platform_testing)
if(TARGET desktop_apps_tests)
  # The desktop layer's fixture of installed applications and its PNG codec.
  target_include_directories(desktop_apps_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/tests
    ${PROJECT_SOURCE_DIR}/libs/orvane-desktop/src)
endif()
