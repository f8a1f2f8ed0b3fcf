# Delivery of finished voice results: the records, delivery profiles, the target lease and pending
# result, staging, revision and confirmation.

add_library(orvane_delivery STATIC
  src/delivery/records.cpp
  src/delivery/target_delivery.cpp)
target_include_directories(orvane_delivery PUBLIC src)
target_link_libraries(orvane_delivery PUBLIC orvane::base_runtime)
# GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(orvane_delivery PRIVATE -Wno-mismatched-new-delete)

orvane_add_tests(delivery_tests
  SOURCES
    tests/delivery/records_test.cpp
  LIBS orvane_delivery)
if(TARGET delivery_tests)
  target_compile_options(delivery_tests PRIVATE -Wno-mismatched-new-delete)
endif()
