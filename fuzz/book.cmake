folioquay_fuzzer(fuzz_container ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_container.cpp)
target_link_libraries(fuzz_container PRIVATE book)

if(NOT FOLIOQUAY_FUZZ AND TARGET packlib)
  add_executable(make_container_corpus ${CMAKE_CURRENT_SOURCE_DIR}/make_container_corpus.cpp)
  target_link_libraries(make_container_corpus PRIVATE packlib)
endif()
