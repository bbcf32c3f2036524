if(TARGET packtool)
  folioquay_fuzzer(fuzz_settings ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp)
  target_link_libraries(fuzz_settings PRIVATE packtool)
endif()
