# Record forms whose owners have not landed yet: voice procedures and statistics, session
# locations.
add_library(orvane_forms STATIC
  src/voice_input/voice_forms.cpp
  src/session_location/session_location_forms.cpp)
orvane_precompile_headers(orvane_forms)
target_include_directories(orvane_forms PUBLIC src)
target_link_libraries(orvane_forms PUBLIC orvane::base_runtime)
