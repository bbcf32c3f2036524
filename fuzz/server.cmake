folioquay_fuzzer(fuzz_url ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_url.cpp)
target_link_libraries(fuzz_url PRIVATE server)
folioquay_fuzzer(fuzz_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_request.cpp)
target_link_libraries(fuzz_request PRIVATE server packlib)
