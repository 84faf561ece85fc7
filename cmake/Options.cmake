# Build-time service settings. Library code never reads these directly: the
# program turns them into a ServiceConfig value, tests build their own.
set(VELTRA_APP_ID "im.veltra.desktop" CACHE STRING "Application identifier (credential service, config folder)")
set(VELTRA_XMPP_DOMAIN "localhost" CACHE STRING "XMPP domain of the service")
set(VELTRA_XMPP_WS_URL "" CACHE STRING "WebSocket endpoint; empty means wss://<domain>/xmpp-websocket")
set(VELTRA_HTTP_UPLOAD_URL "" CACHE STRING "Base URL of the HTTP upload component; empty means https://upload.<domain>/")
set(VELTRA_UPDATE_ENDPOINT "" CACHE STRING "Release manifest URL of the updater")
set(VELTRA_UPDATE_PUBKEY "" CACHE STRING "Public key that signs update packages")
set(VELTRA_ASSET_PORT "14310" CACHE STRING "Port of the local asset server")
set(VELTRA_DEV_CA_FILE "" CACHE FILEPATH "Extra CA file trusted by development builds only")

option(VELTRA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)
option(VELTRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELTRA_FUZZ "Build libFuzzer targets (clang only)" OFF)
set(VELTRA_ONLY "" CACHE STRING "Regex of module folders to build (empty: all)")

if(VELTRA_XMPP_WS_URL STREQUAL "")
  set(VELTRA_XMPP_WS_URL_EFFECTIVE "wss://${VELTRA_XMPP_DOMAIN}/xmpp-websocket")
else()
  set(VELTRA_XMPP_WS_URL_EFFECTIVE "${VELTRA_XMPP_WS_URL}")
endif()
if(VELTRA_HTTP_UPLOAD_URL STREQUAL "")
  set(VELTRA_HTTP_UPLOAD_URL_EFFECTIVE "https://upload.${VELTRA_XMPP_DOMAIN}/")
else()
  set(VELTRA_HTTP_UPLOAD_URL_EFFECTIVE "${VELTRA_HTTP_UPLOAD_URL}")
endif()

# The updater reads its release manifest from the update server's fixed place; anything else is a
# misconfigured deployment, better caught here than by every installed copy failing its checks.
if(NOT VELTRA_UPDATE_ENDPOINT STREQUAL "" AND
   NOT VELTRA_UPDATE_ENDPOINT MATCHES "^https://[^/@]+/(.*/)?releases/download/latest/latest\\.json$")
  message(FATAL_ERROR "VELTRA_UPDATE_ENDPOINT must be an https URL ending in "
                      "/releases/download/latest/latest.json; it is \"${VELTRA_UPDATE_ENDPOINT}\"")
endif()
if(NOT VELTRA_UPDATE_ENDPOINT STREQUAL "" AND VELTRA_UPDATE_PUBKEY STREQUAL "")
  message(FATAL_ERROR "VELTRA_UPDATE_ENDPOINT is set but VELTRA_UPDATE_PUBKEY (the release signing key) is not")
endif()

# The extra CA exists for the local development service only. Any build but a
# single-configuration Debug build without NDEBUG refuses it at configure
# time, so neither an optimised build nor a build type someone forgot to set
# can ever carry it into the code.
if(NOT VELTRA_DEV_CA_FILE STREQUAL "")
  get_property(veltra_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(veltra_multi_config OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "Only a Debug build may trust an extra CA file (VELTRA_DEV_CA_FILE); "
                        "this build type is \"${CMAKE_BUILD_TYPE}\"")
  endif()
  if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_DEBUG}" MATCHES "(^| )[-/]DNDEBUG([= ]|$)")
    message(FATAL_ERROR "Only a Debug build may trust an extra CA file (VELTRA_DEV_CA_FILE); "
                        "these compiler flags define NDEBUG")
  endif()
endif()

find_program(VELTRA_CCACHE ccache)
if(VELTRA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELTRA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELTRA_CCACHE})
endif()
