# One static library per layer. A layer's sources are every .cpp below its
# folder (minus folders that form layers of their own), and it links only the
# layers beneath it, so an include from a higher layer fails to build.
function(lumivare_layer name)
  cmake_parse_arguments(LAYER "" "DIR" "EXCLUDE;LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${LAYER_DIR}/*.cpp")
  foreach(excluded IN LISTS LAYER_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${excluded}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${LAYER_LINK})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
endfunction()

# A test program per test folder: every .cpp in it, linked with GoogleTest
# and the layer it tests. LABELS lets CI pick the runs that need a sanitizer.
function(lumivare_test name)
  cmake_parse_arguments(TEST "" "DIR" "LINK;LABELS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${TEST_DIR}/*.cpp")
  if(NOT sources)
    message(STATUS "Test folder ${TEST_DIR} has no sources yet")
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${TEST_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(TEST_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${TEST_LABELS}")
  endif()
  if(TEST_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TEST_ENVIRONMENT}")
  endif()
endfunction()
