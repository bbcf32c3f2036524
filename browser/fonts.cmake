# The book's fonts, a library of its own so that it builds and is tested
# without the web view. Included by browser/CMakeLists.txt and, when that has
# not defined it, by the font tests.
if(NOT TARGET browser_fonts)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
  add_library(browser_fonts STATIC ${CMAKE_CURRENT_LIST_DIR}/EmbeddedFonts.cpp)
  target_include_directories(browser_fonts PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(browser_fonts PUBLIC book platform PkgConfig::FONTCONFIG)
endif()
