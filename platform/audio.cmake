# Audio devices of the OS layer (PortAudio). Kept in a file of its own so the audio engine can pull
# it in; include it from here, once, wherever it is needed.
if(NOT TARGET orvane_platform_audio)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
  # ALSA itself, beneath PortAudio: to let go of its configuration once the devices are listed.
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  # PulseAudio itself, for the list of its sources that a person picks a microphone from.
  pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
  add_library(orvane_platform_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/src/linux/audio_device_portaudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/linux/audio_sources_pulse.cpp)
  add_library(orvane::platform_audio ALIAS orvane_platform_audio)
  orvane_precompile_headers(orvane_platform_audio)
  target_include_directories(orvane_platform_audio PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(orvane_platform_audio PUBLIC orvane::platform PRIVATE PkgConfig::PORTAUDIO PkgConfig::ALSA PkgConfig::LIBPULSE)

  add_library(orvane_platform_audio_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/audio_fakes.cpp)
  add_library(orvane::platform_audio_testing ALIAS orvane_platform_audio_testing)
  orvane_precompile_headers(orvane_platform_audio_testing)
  target_include_directories(orvane_platform_audio_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
  target_link_libraries(orvane_platform_audio_testing PUBLIC orvane_platform_audio)
endif()
