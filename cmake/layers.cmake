# Build speed, for every layer and test program alike:
# - unity builds: a target's .cpp files are compiled LUMIVARE_UNITY_BATCH at a
#   time as one unit, so the heavy headers (Asio, nlohmann/json, GoogleTest)
#   are parsed once per batch instead of once per file. A file that cannot
#   share a unit with others (a macro or file-local name that clashes) is kept
#   out by naming it *.solo.cpp, or by setting SKIP_UNITY_BUILD_INCLUSION on it;
#   a layer or test program whose every file is slow to compile on its own
#   says NO_UNITY, and a layer names its few files that each take as long as
#   a batch of the others in ALONE, so that an edit to any file recompiles
#   one unit of about the same size.
#   -DLUMIVARE_UNITY=OFF builds file by file (to check that every file includes
#   what it uses).
option(LUMIVARE_UNITY "Compile each target's sources in batches (unity build)" ON)
set(LUMIVARE_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

# - shared layers in Debug builds (the test builds): an edit to one source
#   then relinks its own layer only. The programs do not relink when a layer
#   they load changes (CMAKE_LINK_DEPENDS_NO_SHARED); they relink when their
#   own objects do, which a changed header brings. With static layers every
#   program above the edited layer was relinked, with its whole debug info:
#   up to 13 programs, 15 s on two cores. Release builds stay static: one
#   executable, no search for libraries at start-up.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(shared_layers_default ON)
else()
  set(shared_layers_default OFF)
endif()
option(LUMIVARE_SHARED_LAYERS "Build each layer as a shared library" ${shared_layers_default})
if(LUMIVARE_SHARED_LAYERS)
  set(LUMIVARE_LIBRARY_KIND SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
else()
  set(LUMIVARE_LIBRARY_KIND STATIC)
endif()

function(lumivare_speed_up target)
  get_target_property(solo ${target} LUMIVARE_NO_UNITY)
  if(LUMIVARE_UNITY AND NOT solo)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMIVARE_UNITY_BATCH})
    # Inside a batch each source is an included file, so g++ takes a
    # coroutine frame holding a file-local type for a header's type that
    # uses the anonymous namespace, and warns about what is one file's code.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.solo\\.cpp$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# One library per layer. A layer's sources are every .cpp below its
# folder (minus folders that form layers of their own), and it links only the
# layers beneath it, so an include from a higher layer fails to build.
function(lumivare_layer name)
  cmake_parse_arguments(LAYER "NO_UNITY" "DIR" "EXCLUDE;LINK;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${LAYER_DIR}/*.cpp")
  foreach(excluded IN LISTS LAYER_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${excluded}/")
  endforeach()
  add_library(${name} ${LUMIVARE_LIBRARY_KIND} ${sources})
  target_link_libraries(${name} PUBLIC ${LAYER_LINK})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  if(LUMIVARE_SHARED_LAYERS)
    # A shared layer links against its own links only, as a static one is
    # checked by its tests' programs.
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  if(LAYER_NO_UNITY)
    set_target_properties(${name} PROPERTIES LUMIVARE_NO_UNITY ON)
  endif()
  foreach(alone IN LISTS LAYER_ALONE)
    set(alone_path "${CMAKE_CURRENT_SOURCE_DIR}/${LAYER_DIR}/${alone}")
    if(NOT alone_path IN_LIST sources)
      message(FATAL_ERROR "${name}: ALONE names ${alone}, which is not one of its sources")
    endif()
    set_source_files_properties("${alone_path}" TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  lumivare_speed_up(${name})
  lumivare_register_layer(${name} "${LAYER_DIR}" "${LAYER_EXCLUDE}")
endfunction()

# Every layer, with its folder under src/ and the folders in it that are
# layers of their own, for the include check (lumivare_check_layer_includes).
function(lumivare_register_layer name dir excluded)
  set_target_properties(${name} PROPERTIES LUMIVARE_LAYER_DIR "${dir}" LUMIVARE_LAYER_EXCLUDE "${excluded}")
  set_property(GLOBAL APPEND PROPERTY LUMIVARE_LAYERS ${name})
endfunction()

# All layers share one include folder, so the compiler lets any source
# include any header, and only the linker notices a non-inline use from a
# layer that is not linked. This writes every layer's folder and links and
# checks, as part of the build, that each source includes only headers of
# its own layer and of the layers it may use through its links, and that the
# README's picture of the layers is drawn from this map. Call it once,
# after every layer and its links are defined.
function(lumivare_check_layer_includes)
  find_program(LUMIVARE_PYTHON3 python3 REQUIRED)
  get_property(layers GLOBAL PROPERTY LUMIVARE_LAYERS)
  set(layer_map "")
  foreach(layer IN LISTS layers)
    get_target_property(dir ${layer} LUMIVARE_LAYER_DIR)
    get_target_property(excluded ${layer} LUMIVARE_LAYER_EXCLUDE)
    get_target_property(own ${layer} LINK_LIBRARIES)
    get_target_property(interface ${layer} INTERFACE_LINK_LIBRARIES)
    foreach(list_name excluded own interface)
      if(NOT ${list_name})
        set(${list_name} "")
      endif()
    endforeach()
    string(APPEND layer_map "${layer}\t${dir}\t${excluded}\t${own}\t${interface}\n")
  endforeach()
  set(map_file "${PROJECT_BINARY_DIR}/layer-map.txt")
  file(CONFIGURE OUTPUT "${map_file}" CONTENT "@layer_map@" @ONLY)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.hpp")
  set(stamp "${PROJECT_BINARY_DIR}/layer-includes.stamp")
  set(script "${PROJECT_SOURCE_DIR}/scripts/check-layer-includes.py")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${LUMIVARE_PYTHON3}" "${script}" "${map_file}" "${PROJECT_SOURCE_DIR}/src" "${stamp}"
      --readme "${PROJECT_SOURCE_DIR}/README.md"
    DEPENDS "${script}" "${map_file}" "${PROJECT_SOURCE_DIR}/README.md" ${checked}
    COMMENT "Checking that every include stays within the layers a source links"
    VERBATIM)
  add_custom_target(lumivare_layer_includes ALL DEPENDS "${stamp}")
endfunction()

# Test code (test programs, their support library, the fake services) is
# compiled with AddressSanitizer alone: UBSan's checks on every memory access
# and pointer step of every test body and fixture double a test file's
# compile, and what the tests are there to check is the program's code,
# whose layers keep every UBSan check. UBSan's runtime is still linked into
# every test program, so those checks stop a test as before.
function(lumivare_test_code target)
  if(LUMIVARE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# A test program per test folder: every .cpp in it, linked with GoogleTest
# and the layer it tests. LABELS lets CI pick the runs that need a sanitizer.
# NO_UNITY compiles the program file by file, for test files that each keep
# their own copies of the same file-local names. WRAPPER is a command the
# program runs under (with its arguments), for programs that need servers of
# their own.
function(lumivare_test name)
  cmake_parse_arguments(TEST "NO_UNITY" "DIR" "LINK;LABELS;ENVIRONMENT;WRAPPER" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${TEST_DIR}/*.cpp")
  if(NOT sources)
    message(STATUS "Test folder ${TEST_DIR} has no sources yet")
    return()
  endif()
  # Every test program leaves OpenSSL's exit-time clean-up out, as the
  # program does (tests/support/every_program/openssl_exit.cpp says why).
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/support/every_program/openssl_exit.cpp")
  target_link_libraries(${name} PRIVATE ${TEST_LINK} GTest::gtest GTest::gtest_main GTest::gmock OpenSSL::Crypto)
  lumivare_test_code(${name})
  if(TEST_NO_UNITY)
    set_target_properties(${name} PROPERTIES LUMIVARE_NO_UNITY ON)
  endif()
  lumivare_speed_up(${name})
  add_test(NAME ${name} COMMAND ${TEST_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(TEST_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${TEST_LABELS}")
  endif()
  # `concurrency_tests` builds every program labelled concurrency, for the
  # ThreadSanitizer pass (make test-tsan), which builds nothing else.
  if("concurrency" IN_LIST TEST_LABELS)
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${name})
  endif()
  if(TEST_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TEST_ENVIRONMENT}")
  endif()
endfunction()

# Every test under the sanitizers: UBSan stops at the first report with a
# stack, and LeakSanitizer leaves the desktop libraries' own allocations
# alone (tests/support/lsan-system.supp). Called once at the end of
# tests/CMakeLists.txt (deferred), so it reaches every test added there.
#
# A sanitized program runs slower, so the tests that wait for it (the GUI
# and end-to-end scripts, through tests/support/test_time.py) wait
# LUMIVARE_TEST_TIME_FACTOR times longer, and each test's CTest timeout
# grows by the same factor. What the program must do in a given time is not
# loosened: only how long a test waits before calling it a failure.
# Derived from LUMIVARE_SANITIZE on every configure (a cached default would
# keep the old factor when one build folder is switched between the two);
# -DLUMIVARE_TEST_TIME_FACTOR=N sets it by hand.
if(NOT DEFINED CACHE{LUMIVARE_TEST_TIME_FACTOR})
  if(LUMIVARE_SANITIZE)
    set(LUMIVARE_TEST_TIME_FACTOR 3)
  else()
    set(LUMIVARE_TEST_TIME_FACTOR 1)
  endif()
endif()
function(lumivare_sanitizer_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(NOT tests)
    return()
  endif()
  if(LUMIVARE_SANITIZE)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-system.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(LUMIVARE_TEST_TIME_FACTOR GREATER 1)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "LUMIVARE_TEST_TIME_FACTOR=${LUMIVARE_TEST_TIME_FACTOR}")
    foreach(test IN LISTS tests)
      get_test_property(${test} TIMEOUT timeout)
      if(timeout)
        math(EXPR timeout "${timeout} * ${LUMIVARE_TEST_TIME_FACTOR}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
      endif()
    endforeach()
  endif()
endfunction()
