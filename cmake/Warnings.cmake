add_library(veltra_warnings INTERFACE)
target_compile_options(veltra_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                 -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
if(VELTRA_WARNINGS_AS_ERRORS)
  target_compile_options(veltra_warnings INTERFACE -Werror)
endif()

if(VELTRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Project targets call this; it sets warnings and the include root.
function(veltra_target target)
  target_link_libraries(${target} PRIVATE veltra_warnings)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Where the shared test services live during a ctest run (see tests/fixtures).
set(VELTRA_TEST_SERVICES_DIR ${CMAKE_BINARY_DIR}/test-services)

# A GoogleTest executable registered with CTest, one CTest test per case.
# Cases are listed when run, so a sanitizer build executes nothing while building.
#   veltra_gtest(<target> <sources>... [NEEDS_SERVICE] [PROPERTIES <ctest properties>...])
# NEEDS_SERVICE makes every case require the CTest fixture "prosody", which runs
# the shared Prosody instances under VELTRA_TEST_SERVICES_DIR ("sasl2" and
# "legacy" subfolders). Test code gets both paths as compile definitions.
function(veltra_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NEEDS_SERVICE" "" "PROPERTIES")
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  veltra_target(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE VELTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               VELTRA_TEST_SERVICES_DIR="${VELTRA_TEST_SERVICES_DIR}")
  set(properties ${arg_PROPERTIES})
  if(arg_NEEDS_SERVICE)
    list(APPEND properties FIXTURES_REQUIRED prosody)
  endif()
  if(properties)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
