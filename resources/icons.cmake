# The toolbar's built-in button pictures (our own SVG drawings), compiled
# into a GResource bundle of their own. Included by the toolbar's cmake
# file; include_guard keeps it to one definition.
include_guard(GLOBAL)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(icons_dir ${CMAKE_CURRENT_LIST_DIR})
set(icons_xml ${icons_dir}/icons.gresource.xml)
set(icons_c ${CMAKE_CURRENT_BINARY_DIR}/folioquay-icons.c)
execute_process(
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-dependencies ${icons_xml}
  WORKING_DIRECTORY ${icons_dir}
  OUTPUT_VARIABLE icons_deps OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" icons_deps "${icons_deps}")
list(TRANSFORM icons_deps PREPEND ${icons_dir}/)

add_custom_command(
  OUTPUT ${icons_c}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name folioquay_icons
          --sourcedir ${icons_dir} --target ${icons_c} ${icons_xml}
  DEPENDS ${icons_xml} ${icons_deps}
  COMMENT "Compiling the built-in button pictures")

add_library(resources_icons STATIC ${icons_dir}/Icons.cpp ${icons_c})
target_include_directories(resources_icons PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(resources_icons PUBLIC PkgConfig::GLIB)
# The generated bundle is C written by a tool, not held to our warning set.
set_source_files_properties(${icons_c} PROPERTIES COMPILE_OPTIONS "-Wno-pedantic;-Wno-overlength-strings")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icons_xml})
