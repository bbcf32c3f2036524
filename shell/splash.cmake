# The splash screen, included by the shell's CMakeLists, which links it into
# the shell.
include_guard(GLOBAL)

add_library(shell_splash STATIC ${CMAKE_CURRENT_LIST_DIR}/SplashScreen.cpp)
target_include_directories(shell_splash PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shell_splash PUBLIC viewer book platform PkgConfig::GTKMM)
