//===- memory_callers.h - Callers of the memory intrinsics -----*- C++ -*-===//

#ifndef TRELK_TESTS_PASSES_MEMORY_CALLERS_H
#define TRELK_TESTS_PASSES_MEMORY_CALLERS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"

#include <cstdint>
#include <string>

namespace trelk::test {

/// The length widths the callers are made for.
inline constexpr unsigned MemoryLengthBits[] = {64, 32, 16, 8};

/// A module of callers: "cmp"(ptr, ptr, i64) of the memory compare and, for
/// each length L of \p ConstantLengths, "cmpcL"(ptr, ptr, i64) comparing L
/// bytes; unless \p MemcmpOnly also, for each width N, "cpyiN", "moviN"
/// (ptr, ptr, iN) and "setiN"(ptr, i32 value, iN) of llvm.memcpy,
/// llvm.memmove and llvm.memset, and "cpycL", "movcL", "setcL" of constant
/// length L. The last argument of a constant-length caller is not read.
std::string memoryCallersIR(llvm::ArrayRef<uint64_t> ConstantLengths,
                            bool MemcmpOnly = false);

/// A memory intrinsic, the memory compare or a constant-length routine: what
/// an optimised module no longer holds.
bool isMemoryRoutineLeftover(const llvm::Function &F);

} // namespace trelk::test

#endif
