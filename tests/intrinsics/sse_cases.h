//===- sse_cases.h - The SSE rows against clang's intrinsics ---*- C++ -*-===//
//
// Each case builds one row for one set of operand types, with every
// immediate it takes, through the by-name interface; its reference is the
// same operation in C over <immintrin.h>. The harness builds, runs and
// compares them on inputs with the edge values of each lane type.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_INTRINSICS_SSE_CASES_H
#define TRELK_TESTS_INTRINSICS_SSE_CASES_H

#include "trelk.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelk::test {

/// Types by name: "f32x4", "i16x8", "i32" and so on; "in" and "out" are the
/// input and output buffers as pointer operands, "hi" is the output buffer
/// from byte 32 on, "base" a pointer held in the operand's input slot;
/// "void" is no result.
struct LaneType {
  char Kind = 0;      // 'f' or 'i'; 0 for the pointers and void
  unsigned Bits = 0;  // of a lane
  unsigned Lanes = 0; // 0 for a scalar
  unsigned bytes() const { return Bits / 8 * (Lanes ? Lanes : 1); }
};
LaneType laneType(llvm::StringRef Name);
bool isPointer(llvm::StringRef Name);

struct SseCase {
  const char *Row;
  std::vector<const char *> Operands;
  const char *Result;
  /// A C expression of a, b, c in which IMM stands for the immediate; with a
  /// void result, C statements.
  const char *Reference;
  std::vector<int32_t> Immediates; // {-1} when the row takes none
  /// Lanes that are NaN on both sides count as equal.
  bool AnyNaN = false;
  /// The second operand's lanes avoid division by zero and overflow.
  bool Divisor = false;
  /// Bytes of the result that are defined; 0 for all of them.
  unsigned DefinedBytes = 0;
  /// Adjusts input set \p Set (of InputBytes bytes) after it is made.
  std::function<void(unsigned Set, unsigned char *Input)> Prepare = nullptr;
};

/// The immediates First to Last, then \p More.
std::vector<int32_t> range(int32_t First, int32_t Last,
                           std::vector<int32_t> More = {});

/// Every case, row by row: of the SSE rows, and of the AVX, gather, FMA and
/// bit-manipulation rows.
const std::vector<SseCase> &sseCases();
const std::vector<SseCase> &avxCases();

/// One function of a module: the case and one of its immediates.
struct SseFunction {
  const SseCase *Case;
  int32_t Immediate;
  std::string Name;
};

/// Inputs: operand k of a run begins at byte 32 * k of 128 bytes; outputs
/// are 64 bytes, preset to 0xa5.
constexpr unsigned InputBytes = 128, OutputBytes = 64, InputSets = 40;
constexpr unsigned char Untouched = 0xa5;

/// The input sets of a case: edge values of each operand's lane type first,
/// random lanes after.
std::vector<std::vector<unsigned char>> sseInputs(const SseCase &C);

/// Builds the function @Name(ptr in, ptr out) through the interface: loads
/// the operands, calls the row by name, stores the result at out. False when
/// the row answered null or a value of another type than the case's.
/// With \p Constrained the body's builder is in strict floating-point mode.
bool buildSseFunction(TrelkModuleRef M, const SseFunction &F,
                      std::string &Problem, bool Constrained = false);

/// The module of \p Functions for \p TM, finalised, optimised at \p Level
/// unless it is 0, and verified; failures are test failures. With
/// \p Constrained the bodies' builders are in strict floating-point mode.
TrelkModuleRef buildModule(TrelkContextRef Context, trelk_TargetMachine *TM,
                           const std::vector<SseFunction> &Functions,
                           int Level, bool Constrained = false);

/// The C source of the references, one function per entry, named as they
/// are: after \p Prelude, with the C types that \p CType names; for the x86
/// rows over <immintrin.h>.
std::string
referenceSource(const std::vector<SseFunction> &Functions,
                llvm::StringRef Prelude,
                llvm::function_ref<std::string(llvm::StringRef)> CType);
std::string sseReferenceSource(const std::vector<SseFunction> &Functions);

/// The C program that runs every function (and, \p WithReferences, the
/// reference "ref_" + its name after it) on each input set read from the
/// file argv[1], printing each output in hexadecimal on a line.
std::string runnerProgram(const std::vector<SseFunction> &Functions,
                          bool WithReferences);
/// The bytes of one such line.
std::vector<unsigned char> unhex(llvm::StringRef Line);

/// Every case of the NEON rows, over <arm_neon.h>, and that header's C type
/// of a lane type ("u16x4" is uint16x4_t, "h16" float16_t).
const std::vector<SseCase> &neonCases();
std::string neonType(llvm::StringRef Name);
extern const char *const NeonPrelude;

/// Compares two outputs of \p C: an empty text when they agree, else what
/// differs.
std::string compareSseOutputs(const SseCase &C, const unsigned char *Lib,
                              const unsigned char *Ref);

} // namespace trelk::test

#endif
