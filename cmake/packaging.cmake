# Installation: the library (with its soname), the C header, a CMake package
# (find_package(TrelkLLVM) gives the imported target TrelkLLVM::trelk) and a
# pkg-config file, all relative to the installation prefix.

include(GNUInstallDirs)

# The installed library finds LLVM where the build found it.
set_target_properties(trelk PROPERTIES INSTALL_RPATH "${LLVM_LIBRARY_DIR}")
install(TARGETS trelk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/trelk.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TRELK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TrelkLLVM)
set(TRELK_LIBRARY_FILE
    ${CMAKE_SHARED_LIBRARY_PREFIX}${TRELK_LIBRARY_NAME}${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_file(${CMAKE_SOURCE_DIR}/cmake/TrelkLLVMConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/TrelkLLVMConfig.cmake @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/trelk-llvm.pc.in
               ${CMAKE_BINARY_DIR}/package/${TRELK_LIBRARY_NAME}.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/TrelkLLVMConfig.cmake
        DESTINATION ${TRELK_PACKAGE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/package/${TRELK_LIBRARY_NAME}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
