find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Boost 1.81 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# One Asio configuration for every target: mixing translation units built with
# and without this define in one binary breaks Asio's internals.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)
# Stringprep profiles (Nodeprep, Nameprep, Resourceprep) that normalise JIDs.
pkg_check_modules(LIBIDN REQUIRED IMPORTED_TARGET libidn)
