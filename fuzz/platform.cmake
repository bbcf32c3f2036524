folioquay_fuzzer(fuzz_picture ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp)
target_link_libraries(fuzz_picture PRIVATE platform)

if(NOT FOLIOQUAY_FUZZ AND TARGET packlib)
  add_executable(make_picture_corpus ${CMAKE_CURRENT_SOURCE_DIR}/make_picture_corpus.cpp)
  target_link_libraries(make_picture_corpus PRIVATE packlib)
endif()
