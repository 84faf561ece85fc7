# Configures a throwaway build of the project with VELTRA_DEV_CA_FILE set and
# checks that the configure step accepts or refuses it as expected.
#   cmake -DSOURCE_DIR=<project> -DBINARY_DIR=<scratch> -DGENERATOR=<generator>
#         -DBUILD_TYPE=<type, may be empty> [-DCXX_FLAGS=<flags>]
#         -DEXPECT=refused|accepted -P dev_ca_file_check.cmake
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
          "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
          -DVELTRA_DEV_CA_FILE=/nonexistent/dev-ca.pem -DVELTRA_ONLY=none
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE "${BINARY_DIR}")

set(refusal "Only a Debug build may trust an extra CA file")
if(EXPECT STREQUAL "refused")
  if(result EQUAL 0 OR NOT output MATCHES "${refusal}")
    message(FATAL_ERROR "build type \"${BUILD_TYPE}\" (flags \"${CXX_FLAGS}\") was not refused:\n${output}")
  endif()
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "build type \"${BUILD_TYPE}\" was refused:\n${output}")
endif()
