# Installs the build into a fresh prefix, then builds and runs the example
# front end against it: once through the CMake package, once through
# pkg-config.
#   cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DSOURCE=<front_end.c>
#         -DCONSUMER=<consumer project> -DLIBRARY=<library name>
#         -DCC=<C compiler> -DPKG_CONFIG=<pkg-config> -P check_install.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(file lib/lib${LIBRARY}.so include/trelk.h
        lib/cmake/TrelkLLVM/TrelkLLVMConfig.cmake
        lib/pkgconfig/${LIBRARY}.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Through the package config.
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_PREFIX_PATH=${prefix} -DFRONT_END_SOURCE=${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${WORK}/cmake/front_end)

# Through pkg-config.
execute_process(COMMAND ${CMAKE_COMMAND} -E env
                PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                ${PKG_CONFIG} --cflags --libs ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know ${LIBRARY}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} ${SOURCE} ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK}/front_end_pc)
run(${WORK}/front_end_pc)
