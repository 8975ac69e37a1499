//===- entry_points.h - Emitting the library's own intrinsics --*- C++ -*-===//

#ifndef TRELK_INTRINSICS_ENTRY_POINTS_H
#define TRELK_INTRINSICS_ENTRY_POINTS_H

#include "builder/body_builder.h"
#include "intrinsics/intrinsic_names.h"

namespace trelk {

/// Declares the numbered intrinsic for the argument types (once per name,
/// tagged per processor) and calls it with \p Args.
llvm::CallInst *emitOwnIntrinsic(TrelkCustomFunctionBodyBuilder &B,
                                 trelk_intrinsic_id Id, llvm::StringRef Base,
                                 llvm::ArrayRef<llvm::Value *> Args);

/// The four expectation intrinsics that the checking passes consume.
enum class Expectation { Alias, NoAlias, Vectorized, NotVectorized };
llvm::CallInst *emitExpectation(TrelkCustomFunctionBodyBuilder &B,
                                Expectation Kind,
                                llvm::ArrayRef<llvm::Value *> Args);

/// Calls of the module's MXCSR helpers, built on first use.
llvm::CallInst *emitGetCsr(TrelkCustomFunctionBodyBuilder &B);
llvm::CallInst *emitSetCsr(TrelkCustomFunctionBodyBuilder &B,
                           llvm::Value *Value);

/// The pause hint of the module's architecture; null where it has none.
llvm::CallInst *emitPause(TrelkCustomFunctionBodyBuilder &B);
llvm::CallInst *emitPrefetch(TrelkCustomFunctionBodyBuilder &B,
                             llvm::Value *Ptr, llvm::Value *ReadWrite,
                             llvm::Value *Locality);
/// llvm.expect of the value as a boolean.
llvm::CallInst *emitExpect(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                           bool Expected);
llvm::CallInst *emitAssume(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V);
llvm::CallInst *emitIsConstant(TrelkCustomFunctionBodyBuilder &B,
                               llvm::Value *V);
/// A sequentially consistent atomic read-modify-write; the old value.
llvm::Value *emitAtomic(TrelkCustomFunctionBodyBuilder &B,
                        llvm::AtomicRMWInst::BinOp Op, llvm::Value *Ptr,
                        llvm::Value *V);

} // namespace trelk

#endif
