# The message dialog and the About box, included by the shell's CMakeLists.
# The link detection is a library of its own, without GTK, so that its tests
# run without a display.
include_guard(GLOBAL)

add_library(shell_links STATIC ${CMAKE_CURRENT_LIST_DIR}/LinkDetect.cpp)
target_include_directories(shell_links PUBLIC ${PROJECT_SOURCE_DIR})

if(TARGET PkgConfig::GTKMM)
  add_library(shell_dialogs STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AboutBox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RichEditEx.cpp
  )
  target_link_libraries(shell_dialogs PUBLIC shell_links book platform PkgConfig::GTKMM)
endif()
