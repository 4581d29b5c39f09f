# What `cmake --install` puts where (paths under the prefix, GNUInstallDirs):
#   bin/brixrun                                   the command-line host
#   lib/libBrixomerConsoleCore.so.1 (and .so)     the host library
#   lib/brixomer/plugins/libBrixomerCPluginAssignementSolver.so
#   include/brixomer/host/*.h, include/brixomer/plugin/BrixomerPluginInterface.h
#   lib/cmake/BrixomerConsoleCore/                find_package(BrixomerConsoleCore CONFIG)
#   lib/pkgconfig/BrixomerConsoleCore.pc
#   share/man/man1/brixrun.1.gz                   (when help2man is installed)
#   share/bash-completion/completions/brixrun
#   lib/python3/dist-packages/brixomer/           the Python package (/usr; see python/CMakeLists.txt)
#   share/doc/brixomer/copyright, changelog.gz    (and the same for brixomer-dev)
# and `cpack` (make package) wraps the same files into two Debian packages:
# brixomer (the program, the libraries, the Python package, the man page,
# the completion) and brixomer-dev (the headers, the CMake package, the
# pkg-config file and the library's .so link), component "runtime" and "dev".
include(CMakePackageConfigHelpers)

set(BRIX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/BrixomerConsoleCore)
set(BRIX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS brixrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS BrixomerConsoleCore EXPORT BrixomerConsoleCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS BrixomerCPluginAssignementSolver LIBRARY DESTINATION ${BRIX_PLUGIN_INSTALL_DIR})

# The host interface: what an action or a plug-in is written against.
file(GLOB host_headers ${CMAKE_SOURCE_DIR}/host/*.h)
install(FILES ${host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brixomer/host COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/plugin/BrixomerPluginInterface.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brixomer/plugin COMPONENT dev)

# The CMake package: the imported target Brixomer::ConsoleCore.
install(EXPORT BrixomerConsoleCoreTargets NAMESPACE Brixomer:: DESTINATION ${BRIX_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BrixomerConsoleCoreConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCoreConfig.cmake
  INSTALL_DESTINATION ${BRIX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCoreConfigVersion.cmake
  VERSION ${BRIX_CONSOLE_CORE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCoreConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCoreConfigVersion.cmake
  DESTINATION ${BRIX_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own folder (pcfiledir), so it
# stays right when the installed tree is moved.
file(RELATIVE_PATH BRIX_PREFIX_FROM_PKGCONFIG_DIR /${BRIX_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" BRIX_PREFIX_FROM_PKGCONFIG_DIR "${BRIX_PREFIX_FROM_PKGCONFIG_DIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BrixomerConsoleCore.pc.in
  ${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCore.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/BrixomerConsoleCore.pc DESTINATION ${BRIX_PKGCONFIG_DIR} COMPONENT dev)

# Each package's /usr/share/doc folder: the copyright and the changelog
# (CHANGELOG.md, compressed as Debian keeps changelogs).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG.md > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Compressing the changelog")
add_custom_target(brix_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
foreach(component runtime dev)
  set(package brixomer)
  if(component STREQUAL dev)
    set(package brixomer-dev)
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/brixrun.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brixrun)

# The man page is brixrun's --help, formatted by help2man (Debian help2man;
# make package installs it). Without it the tree installs without one.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/brixrun.h2m.in ${CMAKE_BINARY_DIR}/packaging/brixrun.h2m @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/brixrun.1.gz
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-man-page.sh ${HELP2MAN} $<TARGET_FILE:brixrun> ${PROJECT_VERSION}
            ${CMAKE_BINARY_DIR}/packaging/brixrun.h2m ${CMAKE_BINARY_DIR}/packaging/brixrun.1.gz
    DEPENDS brixrun ${CMAKE_CURRENT_LIST_DIR}/make-man-page.sh ${CMAKE_BINARY_DIR}/packaging/brixrun.h2m
    COMMENT "Generating the man page brixrun.1 from brixrun --help")
  add_custom_target(brixrun_man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/brixrun.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/brixrun.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: brixrun is installed without a man page")
endif()

# The installed tree, moved elsewhere, run on the sample data; a consumer
# project built against its CMake package and pkg-config file.
add_test(NAME Install.InstalledTreeRunsAndLinks
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install-test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_CXX_COMPILER}
          "${BRIX_SANITIZE}")
set_tests_properties(Install.InstalledTreeRunsAndLinks PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The Debian package (make package). Its dependencies come from the ELF
# files (dpkg-shlibdeps: Qt 6 Core and Sql, libcsv, the OpenMP runtime, the C
# and C++ runtimes); the SQLite driver is loaded by Qt at run time, so it is
# named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brixomer)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brixomer)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME brixomer-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "brixomer (= ${PROJECT_VERSION}), qt6-base-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "headers and CMake package of the Brixomer host library
The headers of libBrixomerConsoleCore (the host interface the Brixomer plug-in
is written against), its CMake package (find_package(BrixomerConsoleCore)),
its pkg-config file and the library's development link.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brixomer developers <brixomer-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "assignment, nearest-neighbour and data-reduction actions with a command-line host")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Brixomer plug-in (AssignmentSolver, KNN, DatasetReduction),
the host library it is written against (libBrixomerConsoleCore; its headers
and CMake package are in brixomer-dev), brixrun, which runs one action of the
plug-in on CSV files or SQLite tables, and the Python package brixomer, which
runs them on numpy arrays and pandas DataFrames.")
# Python writes its byte-code caches beside the package's modules when it
# first imports them as root; they go before the package's files do, so that
# dpkg -P leaves nothing behind.
configure_file(${CMAKE_CURRENT_LIST_DIR}/prerm.in ${CMAKE_BINARY_DIR}/packaging/prerm @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/prerm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# The Python package is built for one Python version (its module's ABI tag)
# and imports numpy; brixrun needs neither.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "bash-completion")
if(DEFINED BRIX_PYTHON_NEXT_MINOR)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS ", python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), "
         "python3 (<< ${Python_VERSION_MAJOR}.${BRIX_PYTHON_NEXT_MINOR}), python3-numpy")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "python3-pandas, python3-tqdm")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
