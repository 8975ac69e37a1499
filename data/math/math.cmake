# The vector math library of the shared image: the exports of every
# instruction set, generated from math_table.py, compiled to bitcode and
# reduced to the target features of their instruction set. Sets
# TRELK_MATH_IMAGES (the parts to link), TRELK_MATH_IMAGE_TARGETS (the
# targets building them) and TRELK_MATH_FEATURES.
#
# Every generated file has one target that builds it (trelk_math_coeffs for
# math_coeffs.h, trelk_image_math_<isa> for the parts); what else uses the
# file depends on that target, so that no two targets run the same command
# at the same time (the Makefile generators copy a custom command into every
# target of the directory that lists its output).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_library(MPFR_LIBRARY mpfr REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
find_program(TRELK_LLVM_AS llvm-as HINTS ${LLVM_TOOLS_BINARY_DIR} REQUIRED
             NO_DEFAULT_PATH)

set(TRELK_MATH_DIR ${CMAKE_SOURCE_DIR}/data/math)
set(math_gen ${CMAKE_CURRENT_BINARY_DIR}/math)
file(MAKE_DIRECTORY ${math_gen})

if(NOT TARGET trelk-math-fit-gen)
  add_executable(trelk-math-fit-gen ${TRELK_MATH_DIR}/fit_gen.c)
  target_compile_options(trelk-math-fit-gen PRIVATE ${TRELK_WARNINGS})
  target_link_libraries(trelk-math-fit-gen PRIVATE ${MPFR_LIBRARY}
                        ${GMP_LIBRARY} m)
endif()

add_custom_command(OUTPUT ${math_gen}/math_coeffs.h
  COMMAND trelk-math-fit-gen ${math_gen}/math_coeffs.h
  DEPENDS trelk-math-fit-gen
  COMMENT "Fitting the polynomials of the vector math library"
  VERBATIM)
add_custom_target(trelk_math_coeffs DEPENDS ${math_gen}/math_coeffs.h)
# For the natively compiled copies in other directories.
set(TRELK_MATH_COEFFS ${math_gen}/math_coeffs.h CACHE INTERNAL "")

set(TRELK_MATH_HEADERS
  ${TRELK_MATH_DIR}/vmath.h ${TRELK_MATH_DIR}/vmath_dhelpers.h
  ${TRELK_MATH_DIR}/vmath_double.h ${TRELK_MATH_DIR}/vmath_float.h
  ${TRELK_MATH_DIR}/vmath_dfuncs.h ${TRELK_MATH_DIR}/vmath_inverse_hyperbolic.h
  ${TRELK_MATH_DIR}/vmath_arctangent.h
  ${TRELK_MATH_DIR}/vmath_roots_erfc.h
  ${TRELK_MATH_DIR}/vmath_hyperbolic.h
  ${TRELK_MATH_DIR}/vmath_arcsine.h
  ${TRELK_MATH_DIR}/vmath_pi_trig.h ${TRELK_MATH_DIR}/vmath_expm1.h
  ${TRELK_MATH_DIR}/vmath_gamma.h ${TRELK_MATH_DIR}/vmath_double_widths.h
  ${math_gen}/math_coeffs.h)
# Also for the natively compiled copies of the tests and benchmarks.
set(TRELK_MATH_HEADERS "${TRELK_MATH_HEADERS}" CACHE INTERNAL "")
set(TRELK_MATH_GENERATOR ${TRELK_MATH_DIR}/gen_exports.py
  ${TRELK_MATH_DIR}/math_table.py)

# The flags every compilation of the library uses, natively or to bitcode.
set(TRELK_MATH_CFLAGS -O2 -ffp-contract=off -fwrapv -nostdlibinc
    -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
    -Wall -Wextra -Werror)

# The instruction sets: name, triple, lanes of float, lanes of double, FMA,
# features kept; clang flags follow.
set(math_isas
  "purec x86_64-unknown-linux-gnu 1 1 0 -"
  "sse2 x86_64-unknown-linux-gnu 4 2 0 -"
  "sse4 x86_64-unknown-linux-gnu 4 2 0 +sse4.1 -msse4.1"
  "avx x86_64-unknown-linux-gnu 8 4 0 +avx -mavx"
  "avx2 x86_64-unknown-linux-gnu 8 4 1 +avx2,+fma -mavx2 -mfma"
  "avx2128 x86_64-unknown-linux-gnu 4 2 1 +avx2,+fma -mavx2 -mfma"
  "neon armv7a-unknown-linux-gnueabihf 4 0 0 +neon -mfpu=neon -mfloat-abi=hard"
  "advsimd aarch64-unknown-linux-gnu 4 2 1 +neon"
  "advsimdnofma aarch64-unknown-linux-gnu 4 2 0 +neon")
# For the native tests and the benchmark, in other directories.
set(TRELK_MATH_ISAS "${math_isas}" CACHE INTERNAL "")
set(TRELK_MATH_CFLAGS "${TRELK_MATH_CFLAGS}" CACHE INTERNAL "")

set(TRELK_MATH_IMAGES)
set(TRELK_MATH_IMAGE_TARGETS)
set(features)
foreach(row IN LISTS math_isas)
  separate_arguments(row UNIX_COMMAND "${row}")
  list(POP_FRONT row isa triple lanes_f lanes_d fma keep)
  set(stem ${math_gen}/exports_${isa})
  add_custom_command(OUTPUT ${stem}.c
    COMMAND ${Python3_EXECUTABLE} ${TRELK_MATH_DIR}/gen_exports.py ${isa}
            ${stem}.c
    DEPENDS ${TRELK_MATH_GENERATOR}
    COMMENT "Generating the math exports of ${isa}"
    VERBATIM)
  add_custom_command(OUTPUT ${stem}.bc
    COMMAND ${TRELK_CLANG} --target=${triple} ${TRELK_MATH_CFLAGS} ${row}
            -DVM_LANES_F=${lanes_f} -DVM_LANES_D=${lanes_d} -DVM_FMA=${fma}
            -I${TRELK_MATH_DIR} -I${math_gen} -S -emit-llvm ${stem}.c
            -o ${stem}.ll
    COMMAND ${Python3_EXECUTABLE} ${TRELK_MATH_DIR}/finish_ir.py ${stem}.ll
            ${stem}.fixed.ll
    COMMAND ${TRELK_LLVM_AS} ${stem}.fixed.ll -o ${stem}.bc
    DEPENDS ${stem}.c ${TRELK_MATH_HEADERS} ${TRELK_MATH_DIR}/finish_ir.py
    COMMENT "Compiling the vector math library for ${isa}"
    VERBATIM)
  if(keep STREQUAL "-")
    set(keep "")
  endif()
  trelk_image(math_${isa} INPUTS ${stem}.bc KEEP_FEATURES "${keep}")
  add_dependencies(trelk_image_math_${isa} trelk_math_coeffs)
  list(APPEND TRELK_MATH_IMAGE_TARGETS trelk_image_math_${isa})
  list(APPEND TRELK_MATH_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/math_${isa}.bc)
  if(keep)
    list(APPEND features ${keep})
  endif()
endforeach()
string(REPLACE "," ";" features "${features}")
list(REMOVE_DUPLICATES features)
list(JOIN features "," TRELK_MATH_FEATURES)
