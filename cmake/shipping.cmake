# What the program ships beside its executable. Included by
# src/CMakeLists.txt after the executable `lumivare` and the web builds are
# defined.

find_program(LUMIVARE_PYTHON3 python3 REQUIRED)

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
add_custom_command(
  OUTPUT "${notices}"
  COMMAND "${LUMIVARE_PYTHON3}" "${notices_script}" --binary "$<TARGET_FILE:lumivare>" --own "${PROJECT_BINARY_DIR}"
    --web "${web_dir}" --bundled "${web_packages}" --bundled "${page_bridge_packages}" ${compiled_in}
    --output "${notices}"
  DEPENDS lumivare "${notices_script}" "${web_stamp}" "${page_bridge_source}" "${web_dir}/package-lock.json"
  COMMENT "Writing the licence notices"
  VERBATIM)
add_custom_target(lumivare_notices ALL DEPENDS "${notices}")
