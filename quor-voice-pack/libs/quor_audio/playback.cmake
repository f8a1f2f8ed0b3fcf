# The playback half: mixer, rate adapter, speaker driver and the analysis worker.
include(${PROJECT_SOURCE_DIR}/platform/audio_output.cmake)
add_library(quor_audio_playback STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/analyzer.cpp)
orvane_precompile_headers(quor_audio_playback)
target_include_directories(quor_audio_playback PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quor_audio_playback PUBLIC quor_audio quor_audio_analysis orvane_platform_audio_output)
