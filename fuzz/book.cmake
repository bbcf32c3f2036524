folioquay_fuzzer(fuzz_container ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_container.cpp)
target_link_libraries(fuzz_container PRIVATE book)
