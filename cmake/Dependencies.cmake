# Every dependency comes from a Debian 12 package (see scripts/setup.sh).
find_package(Qt5 5.9 REQUIRED COMPONENTS Core SerialPort)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Thrift ships no CMake config.
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
find_program(THRIFT_COMPILER thrift REQUIRED)

find_package(glog CONFIG REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)

# mbedTLS 2.28 ships no CMake config either.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
add_library(tarvex_mbedtls INTERFACE)
target_include_directories(tarvex_mbedtls INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(tarvex_mbedtls INTERFACE ${MBEDTLS_LIBRARY} ${MBEDX509_LIBRARY} ${MBEDCRYPTO_LIBRARY})
