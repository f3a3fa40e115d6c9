# libcddb2 reads the local CDDB folders back as an independent xmcd reader (tests only).
pkg_check_modules(LIBCDDB REQUIRED IMPORTED_TARGET libcddb)
target_link_libraries(test_library PRIVATE PkgConfig::LIBCDDB)
