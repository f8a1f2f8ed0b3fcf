# Speakers of the OS layer (PortAudio), beside the capture side of audio.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/audio.cmake)
if(NOT TARGET orvane_platform_audio_output)
  add_library(orvane_platform_audio_output STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/linux/audio_output_portaudio.cpp)
  orvane_precompile_headers(orvane_platform_audio_output)
  target_include_directories(orvane_platform_audio_output PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(orvane_platform_audio_output PUBLIC orvane::platform_audio PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA)
endif()
