# Wire protocols of the further recognition vendors, free of sockets.
add_library(quor_voice_vendors STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/alibaba/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/xai/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/openai/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/google/provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/alibaba/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/xai/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/openai/provider.cpp)
orvane_precompile_headers(quor_voice_vendors)
target_compile_options(quor_voice_vendors PRIVATE -Wno-mismatched-new-delete)
target_include_directories(quor_voice_vendors PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quor_voice_vendors PUBLIC quor_voice_provider)

# The vendors' tests join the provider's test program: the same loopback servers, templates and
# conditions.
if(TARGET quor_voice_provider_tests)
  target_sources(quor_voice_provider_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/alibaba_protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xai_protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/openai_protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/google_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/alibaba_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xai_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/openai_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/hostile_service_test.cpp)
  target_link_libraries(quor_voice_provider_tests PRIVATE quor_voice_vendors orvane::platform)
  target_compile_definitions(quor_voice_provider_tests PRIVATE
    OPENAI_STUB_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/support/openai_stub.py")
endif()
