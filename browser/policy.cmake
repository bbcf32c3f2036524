# The browser event policy: the menu trimming, the key table and the caption,
# and the reader's context menu built on them. Included by the browser's
# CMakeLists, which links it into the web view host.
include_guard(GLOBAL)

add_library(browser_policy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Caption.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MenuPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Zoom.cpp
)
target_include_directories(browser_policy PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(browser_policy PUBLIC platform PkgConfig::GTKMM PRIVATE PkgConfig::WEBKIT)

# What the reader's commands do in the view: find in page, and printing to
# the default printer (the view's own PDF, drawn again with the header and
# footer, sent as a print job).
pkg_check_modules(POPPLER_GLIB REQUIRED IMPORTED_TARGET poppler-glib)
pkg_check_modules(GTK_UNIX_PRINT REQUIRED IMPORTED_TARGET gtk+-unix-print-3.0)
add_library(browser_actions STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Printing.cpp
)
target_include_directories(browser_actions PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(browser_actions
  PUBLIC browser
  PRIVATE resources PkgConfig::WEBKIT PkgConfig::POPPLER_GLIB PkgConfig::GTK_UNIX_PRINT)
