# The program's floor: its identity, the bounded async runtime, logging, single instance, the serial
# main thread of `--headless`, the start-up service registry, and the application events with the
# event bus, so every module can emit without including the program above it.
find_package(nlohmann_json 3.11 REQUIRED)
# Platform code these modules need: crash-safe file replacement, advisory locks, the clipboard
# macro step.
add_library(orvane_platform_files STATIC
  ${PROJECT_SOURCE_DIR}/platform/src/linux/files.cpp
  ${PROJECT_SOURCE_DIR}/platform/src/linux/clipboard_macro.cpp)
orvane_precompile_headers(orvane_platform_files)
target_link_libraries(orvane_platform_files PUBLIC orvane::platform)
orvane_add_module(orvane_app_core
  SOURCES
    src/app_core/startup_logging.cpp
    src/app_core/async_runtime.cpp
    src/app_core/app_logging.cpp
    src/app_core/single_instance.cpp
    src/app_core/window_handover.cpp
    src/app_core/serial_thread_poster.cpp
    src/app_core/startup_services.cpp
    src/app_core/active_models.cpp
    src/app_core/app_events.cpp
    src/app_core/event_bus.cpp
    src/app_core/bounded_stop.cpp
  DEPS orvane::base_runtime orvane::platform orvane_platform_files orvane_platform_async nlohmann_json::nlohmann_json)
