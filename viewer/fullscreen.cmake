# The full-screen display mode, a step of the main window: included by the
# viewer's CMakeLists, which links it into the viewer.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/platform/x11.cmake)

add_library(viewer_fullscreen STATIC ${CMAKE_CURRENT_LIST_DIR}/FullScreen.cpp)
target_include_directories(viewer_fullscreen PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(viewer_fullscreen PUBLIC book platform platform_x11 PkgConfig::GTKMM)
