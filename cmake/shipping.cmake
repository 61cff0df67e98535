# What the program ships beside its executable, and `cmake --install`
# (`make install PREFIX=... DESTDIR=...`). Included by src/CMakeLists.txt
# after the executable `lumivare` and the web builds are defined.
#
# The installed layout is fixed rather than GNUInstallDirs' choice, because
# the program finds its resources from its own location: $prefix/bin/lumivare
# reads $prefix/share/lumivare, and in a build tree the folder beside it.

find_program(LUMIVARE_PYTHON3 python3 REQUIRED)
set(LUMIVARE_APP_ID "com.lumivare.desktop")

# ---- The licence notices: made from what the program really links and
# loads (the Debian packages of its libraries, the header-only libraries
# compiled in) and the npm packages the web builds bundled. A gap fails the
# build (scripts/make-notices.py).
set(notices "${PROJECT_BINARY_DIR}/THIRD_PARTY_NOTICES.txt")
set(notices_script "${PROJECT_SOURCE_DIR}/scripts/make-notices.py")
set(compiled_in "")
foreach(pair IN ITEMS "Boost::headers;boost/version.hpp" "nlohmann_json::nlohmann_json;nlohmann/json.hpp")
  list(GET pair 0 library)
  list(GET pair 1 header)
  get_target_property(include_dirs ${library} INTERFACE_INCLUDE_DIRECTORIES)
  list(GET include_dirs 0 include_dir)
  list(APPEND compiled_in --compiled-in "${include_dir}/${header}")
endforeach()
# The program's own libraries, where a Debug build makes its layers shared:
# their links are part of what the program loads, and the program does not
# relink when they change (CMAKE_LINK_DEPENDS_NO_SHARED).
get_property(program_layers GLOBAL PROPERTY LUMIVARE_LAYERS)
list(APPEND program_layers lumivare_web_assets)
add_custom_command(
  OUTPUT "${notices}"
  COMMAND "${LUMIVARE_PYTHON3}" "${notices_script}" --binary "$<TARGET_FILE:lumivare>" --own "${PROJECT_BINARY_DIR}"
    --web "${web_dir}" --bundled "${web_packages}" --bundled "${page_bridge_packages}" ${compiled_in}
    --output "${notices}"
  DEPENDS lumivare ${program_layers} "${notices_script}" "${web_stamp}" "${page_bridge_source}"
    "${web_dir}/package-lock.json"
  COMMENT "Writing the licence notices"
  VERBATIM)
add_custom_target(lumivare_notices ALL DEPENDS "${notices}")

# ---- The icons of the desktop entry: the window icon, drawn by the
# program's own code, written as PNG files in the sizes the window uses.
add_executable(lumivare_icon_files "${PROJECT_SOURCE_DIR}/src/icon_files.cpp"
  "${PROJECT_SOURCE_DIR}/src/app/window_icon.cpp")
target_link_libraries(lumivare_icon_files PRIVATE lumivare_shell PkgConfig::GTK PkgConfig::WEBKIT)
set(icon_theme "${PROJECT_BINARY_DIR}/icons/hicolor")
set(icons_stamp "${PROJECT_BINARY_DIR}/icons.stamp")
add_custom_command(
  OUTPUT "${icons_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${icon_theme}"
  # A tool of the build: what a sanitized build's leak check finds in the
  # toolkit when it ends is no fault of the program.
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
    "$<TARGET_FILE:lumivare_icon_files>" "${icon_theme}" "${LUMIVARE_APP_ID}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${icons_stamp}"
  DEPENDS lumivare_icon_files lumivare_shell
  COMMENT "Writing the icons"
  VERBATIM)
add_custom_target(lumivare_icons ALL DEPENDS "${icons_stamp}")

# ---- Installation.
install(TARGETS lumivare RUNTIME DESTINATION bin)
install(FILES "${notices}" DESTINATION share/lumivare)
install(DIRECTORY "${icon_theme}/" DESTINATION share/icons/hicolor)
# The desktop entry names the program by its installed path, which only the
# install step knows (`cmake --install --prefix` may choose another one).
install(CODE "set(LUMIVARE_APP_ID \"${LUMIVARE_APP_ID}\")
  set(lumivare_desktop_entry \"${PROJECT_SOURCE_DIR}/data/${LUMIVARE_APP_ID}.desktop.in\")
  set(lumivare_desktop_staging \"${PROJECT_BINARY_DIR}/install-staging\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_exec.cmake\")")
install(CODE [[
  lumivare_desktop_exec("${CMAKE_INSTALL_PREFIX}/bin/lumivare" LUMIVARE_EXEC)
  get_filename_component(entry_name "${lumivare_desktop_entry}" NAME_WLE)
  configure_file("${lumivare_desktop_entry}" "${lumivare_desktop_staging}/${entry_name}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
    FILES "${lumivare_desktop_staging}/${entry_name}")
]])
# Debug builds link their layers as shared libraries: those go along, found
# from the program's own location.
if(LUMIVARE_SHARED_LAYERS)
  install(TARGETS ${program_layers} LIBRARY DESTINATION lib/lumivare)
  set_target_properties(${program_layers} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(lumivare PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/lumivare")
endif()
