# Every outside library, found once. Debian 12 packages come from scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Protobuf REQUIRED)
# QR codes of enrolment links (reading, and writing the tests' pictures).
find_package(ZXing REQUIRED)

pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(FIDO2 REQUIRED IMPORTED_TARGET libfido2)
pkg_check_modules(CBOR REQUIRED IMPORTED_TARGET libcbor)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
# Regular expressions on outside text (release asset addresses, file names) run in linear time.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# The library uses Qt Core only for its serial-port backend; the application uses the rest.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets UiTools Svg SerialPort Test)
if(QUILLBOX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUILLBOX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
