//===- multi_llvm.h - Wrappers over LLVM APIs that move between releases -===//
//
// Every use of an LLVM operation whose interface differs between the LLVM
// releases the library builds on goes through one of these wrappers, so the
// differences live here and nowhere else.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_MULTI_LLVM_H
#define TRELK_BUILDER_MULTI_LLVM_H

#include "llvm/Analysis/InlineCost.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/Transforms/Utils/Cloning.h"

namespace trelk {

/// One scalar-to-vector function mapping of fixed width.
struct MultiLLVMVecDesc {
  llvm::StringRef ScalarName;
  llvm::StringRef VectorName;
  uint32_t VectorizationFactor;
  llvm::StringRef VectorABIPrefix;

  operator llvm::VecDesc() const;
};

llvm::Function *multiLLVMGetIntrinsicDeclaration(llvm::Module *M,
                                                 llvm::Intrinsic::ID Id,
                                                 llvm::ArrayRef<llvm::Type *>
                                                     OverloadTypes = {});
llvm::PointerType *multiLLVMBuilderGetPtrTy(llvm::IRBuilderBase &B);
llvm::PointerType *multiLLVMGetOpaquePointerType(llvm::LLVMContext &Context);
llvm::CallInst *multiLLVMCreateCall(llvm::IRBuilderBase &B,
                                    llvm::FunctionCallee Callee,
                                    llvm::ArrayRef<llvm::Value *> Args);
unsigned multiLLVMGetVectorNumElements(llvm::VectorType *Ty);
llvm::Value *multiLLVMCreateShuffleVector(llvm::IRBuilderBase &B,
                                          llvm::Value *V1, llvm::Value *V2,
                                          llvm::ArrayRef<unsigned> Mask);
void multiLLVMInlineFunction(llvm::CallBase &Call,
                             llvm::InlineFunctionInfo &IFI,
                             llvm::AAResults *AAR);
llvm::FixedVectorType *multiLLVMGetVectorType(llvm::Type *ElementTy,
                                              unsigned Lanes);
llvm::Value *multiLLVMExtractElement(llvm::IRBuilderBase &B,
                                     llvm::Value *Vector, unsigned Lane);
llvm::Value *multiLLVMOr(llvm::IRBuilderBase &B, llvm::Value *LHS,
                         llvm::Value *RHS);
void multiLLVMSetFunctionOnlyWritesMemory(llvm::Function &F);
llvm::AttributeSet multiLLVMGetFnAttrs(const llvm::AttributeList &Attrs);
llvm::AttributeSet multiLLVMGetRetAttrs(const llvm::AttributeList &Attrs);
llvm::AttributeSet multiLLVMGetParamAttrs(const llvm::AttributeList &Attrs,
                                          unsigned ParamNo);
bool multiLLVMHasParamAttr(const llvm::AttributeList &Attrs, unsigned ParamNo,
                           llvm::Attribute::AttrKind Kind);
void multiLLVMAddRetAttr(llvm::CallBase &Call, llvm::Attribute::AttrKind Kind);
llvm::Align multiLLVMGetAlignment(const llvm::StoreInst &Store);
bool multiLLVMIsOpaquePointerType(const llvm::Type *Ty);
/// The in-memory value type of a pointer argument, null when it has none.
llvm::Type *multiLLVMGetPointeeType(const llvm::Argument &Arg);

/// The inlining cost of the library's own inliner: never for indirect
/// calls and intrinsics, always for a void callee that only writes memory,
/// LLVM's cost model otherwise.
llvm::InlineCost multiLLVMGetInlineCost(
    llvm::CallBase &Call,
    llvm::function_ref<llvm::TargetTransformInfo &(llvm::Function &)> GetTTI,
    llvm::function_ref<const llvm::TargetLibraryInfo &(llvm::Function &)>
        GetTLI,
    llvm::function_ref<llvm::AssumptionCache &(llvm::Function &)> GetAC,
    const llvm::InlineParams &Params, llvm::ProfileSummaryInfo *PSI);

} // namespace trelk

#endif
