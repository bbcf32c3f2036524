# The classic toolbar and the skinned window, steps of the main window:
# included by the viewer's CMakeLists, which links viewer_toolbar into the
# viewer, and by their tests.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/resources/icons.cmake)
# The buttons carry their command's tag the way the commands read it.
include(${CMAKE_CURRENT_LIST_DIR}/commands.cmake)

# Their rules without any window, so their tests need no display.
add_library(viewer_toolbar_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SkinRegion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolbarLayout.cpp
)
target_include_directories(viewer_toolbar_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(viewer_toolbar_logic PUBLIC book platform)

add_library(viewer_toolbar STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Skin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Toolbar.cpp
)
target_include_directories(viewer_toolbar PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(viewer_toolbar PUBLIC viewer_toolbar_logic viewer_commands resources_icons browser book platform PkgConfig::GTKMM)
