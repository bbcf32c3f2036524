# The viewer's commands and its find dialog. Included by the viewer's
# CMakeLists, which links it into the main window.
include_guard(GLOBAL)

add_library(viewer_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FindDialog.cpp
)
target_include_directories(viewer_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(viewer_commands PUBLIC book PkgConfig::GTKMM)

# The main window's own part of it: its command handlers and its answers to
# the browser's events.
if(TARGET viewer)
  target_sources(viewer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MainCommands.cpp)
endif()
