# Analysis of the playback signal: window, FFT, mel features and mouth-shape weights.
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
add_library(quor_audio_analysis STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/dsp/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/dsp/fft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/dsp/mel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/analyzer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/viseme/analyzer.cpp)
orvane_precompile_headers(quor_audio_analysis)
target_include_directories(quor_audio_analysis PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quor_audio_analysis PUBLIC orvane::base PRIVATE kissfft::kissfft-float)
