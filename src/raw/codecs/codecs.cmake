# The sample codecs' byte readers and outside libraries (JPEG XL tiles,
# lossy JPEG tiles, deflate), linked privately into the raw component.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OSPRANE_LIBJXL REQUIRED IMPORTED_TARGET libjxl)
pkg_check_modules(OSPRANE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(osprane_raw PRIVATE osprane_io PkgConfig::OSPRANE_LIBJXL PkgConfig::OSPRANE_TURBOJPEG ZLIB::ZLIB)
