//===- call_builder.h - Calls and memory compare ---------------*- C++ -*-===//
//
// A CallBuilder collects the callee and the arguments of one call, which
// endCall emits through the body builder. A direct call takes the callee's
// calling convention, parameter attributes and noalias result.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_CALL_BUILDER_H
#define TRELK_BUILDER_CALL_BUILDER_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

/// The declaration that trelk_Memcmp calls, i32 (ptr, ptr, i64).
inline constexpr char MemcmpFunctionName[] = "movra.trelk.memcmp";

enum CallTailKind : int32_t {
  CallNoTail = 1,
  CallTail = 2,
  CallMustTail = 3,
};

class CallBuilder {
public:
  /// A direct call of \p Callee.
  CallBuilder(llvm::Function *Callee, int32_t TailKind)
      : Callee(Callee), TailKind(TailKind) {}
  /// An indirect call of \p CalleePointer with the function type \p FnTy.
  CallBuilder(llvm::Value *CalleePointer, llvm::FunctionType *FnTy,
              int32_t TailKind)
      : CalleePointer(CalleePointer), FnTy(FnTy), TailKind(TailKind) {}

  void addArgument(llvm::Value *V) { Arguments.push_back(V); }
  /// The inclusive result range [Low, High]; the end High + 1 wraps around
  /// in High's width.
  void addResultRange(llvm::Constant *Low, llvm::ConstantInt *High);

  /// Emits the call at the insertion point of \p B.
  llvm::CallInst *emit(TrelkCustomFunctionBodyBuilder &B) const;

private:
  llvm::Function *Callee = nullptr;
  llvm::Value *CalleePointer = nullptr;
  llvm::FunctionType *FnTy = nullptr;
  int32_t TailKind;
  llvm::SmallVector<llvm::Value *, 8> Arguments;
  llvm::Constant *RangeLow = nullptr;
  llvm::Constant *RangeEnd = nullptr;
};

/// Emits the call of \p CB and deletes it.
llvm::CallInst *endCall(TrelkCustomFunctionBodyBuilder &B, CallBuilder *CB);

/// Replaces all attributes of \p Call with those of \p F.
void copyFunctionAttributesToCall(const llvm::Function &F,
                                  llvm::CallBase &Call);

/// A call of "movra.trelk.memcmp", declared on first use, comparing
/// \p Length (an i64) bytes at \p Lhs and \p Rhs.
llvm::CallInst *createMemcmp(TrelkCustomFunctionBodyBuilder &B,
                             llvm::Value *Lhs, llvm::Value *Rhs,
                             llvm::Value *Length);

} // namespace trelk

#endif
