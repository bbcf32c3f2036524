# The display mode through XRandR: a library of its own, so that only the
# layers that switch the mode link Xlib.
include_guard(GLOBAL)

pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET GLOBAL x11 xrandr)
add_library(platform_x11 STATIC ${CMAKE_CURRENT_LIST_DIR}/DisplayMode.cpp)
target_include_directories(platform_x11 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_x11 PRIVATE PkgConfig::XRANDR)
