# The Windows unit tests: one binary, windows_tests, made of the unit tests that are not about
# the POSIX layer, the Linux toolkit or the Linux-only libraries, plus tests/windows/*_test.cpp.
# ctest runs it through the toolchain's emulator (Wine) with a Wine prefix of the build's own.

# GoogleTest and GoogleMock from Debian's source package, built with the project's toolchain.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_subdirectory(support)

file(GLOB_RECURSE windows_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
# Linux-only tests, each for its reason.
set(linux_only
  "/integration/" "/peer/" "/loader/uvtUpdLoaderServidor_test"                  # Linux servers, the reference peer
  "/connection/transport/(DataBlockInterpreter|StreamedConnection)_test"         # the reference peer in-process
  "/os/Posix[A-Za-z]*_test" "/os/Terminal_test" "/loader/uvtUpd[A-Za-z]*Posix_test"  # the POSIX layer, the pseudo-terminal
  "/gui/(Fltk[A-Za-z]*|StatusWindowLook|ConsoleCredentials)_test"               # FLTK, the terminal prompt
  "/(uvtUpdFileUtilCRC|uvtCryptoSocket)_test"                                    # references from zlib and OpenSSL
  "/(uvtAES_256_padlock|dynlib)_test"                                            # the offload library is built on OpenSSL
  "/connection/uvtCertificado_test"                                              # the OpenSSL trust folder
  "/os/exe_version_test" "/loader/ufvtUpdLoaderStatusVersao_test")               # the ELF version note
list(JOIN linux_only "|" linux_only)
list(FILTER windows_test_sources EXCLUDE REGEX "${linux_only}")

add_executable(windows_tests ${windows_test_sources})
target_link_libraries(windows_tests PRIVATE vt_loader vt_connection vt_gui vt_rtl vt_os vt_os_fake
  vt_test_support GTest::gmock GTest::gtest GTest::gtest_main vt_program_resources)
target_compile_definitions(windows_tests PRIVATE VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The programs that the Windows os tests start (tests/windows/CMakeLists.txt).
add_subdirectory(windows)
target_link_libraries(windows_tests PRIVATE vt_windows_test_helpers)

# The same small program with and without the version resource, read back by the version tests.
add_executable(vt_version_probe data/version_probe.c)
target_link_libraries(vt_version_probe PRIVATE vt_version_resource)
add_executable(vt_unversioned_probe data/version_probe.c)
add_dependencies(windows_tests vt_version_probe vt_unversioned_probe)
target_compile_definitions(windows_tests PRIVATE VT_VERSION_PROBE="$<TARGET_FILE:vt_version_probe>"
  VT_UNVERSIONED_PROBE="$<TARGET_FILE:vt_unversioned_probe>")

# Wine: a prefix under the build folder (never the user's ~/.wine), no debug channels, no Mono or
# Gecko installers on the prefix's first start, no crash debugger waiting on a window. The build
# makes the prefix (again, when it was removed) before anything runs in it.
set(VT_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the Windows tests")
set(wine_env "${CMAKE_COMMAND};-E;env;WINEPREFIX=${VT_WINEPREFIX};WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d")
add_custom_command(OUTPUT "${VT_WINEPREFIX}/system.reg"
  COMMAND ${wine_env} wine wineboot --init
  COMMAND ${wine_env} wineserver -w
  COMMENT "Making the Wine prefix ${VT_WINEPREFIX}" VERBATIM)
add_custom_target(vt_wineprefix DEPENDS "${VT_WINEPREFIX}/system.reg")
add_dependencies(windows_tests vt_wineprefix)
set_property(TARGET windows_tests PROPERTY CROSSCOMPILING_EMULATOR
  "${wine_env};sh;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
# A device that reads forever exists on POSIX only (under Wine, Z:\dev\zero reads as an empty disk
# file); the Windows refusal of a device is tested in tests/windows/files_test.cpp.
gtest_discover_tests(windows_tests TEST_FILTER "-Verificacao.CheckModeRefusesADeviceAsDestination"
                     PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
