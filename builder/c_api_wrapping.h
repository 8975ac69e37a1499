//===- c_api_wrapping.h - Handles of the C interface -----------*- C++ -*-===//
//
// One wrap/unwrap pair per handle type. LLVM's own C bindings define wrap()
// for the same classes, which argument-dependent lookup always finds, so
// exported functions call these as trelk::wrap.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_C_API_WRAPPING_H
#define TRELK_BUILDER_C_API_WRAPPING_H

#include "builder/context.h"
#include "trelk.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/Type.h"
#include "llvm/IR/Value.h"

// Exported functions carry default visibility; everything else is hidden.
#define TRELK_API extern "C" __attribute__((visibility("default")))

#define TRELK_DEFINE_CONVERSIONS(Class, Ref)                                  \
  inline Class *unwrap(Ref P) { return reinterpret_cast<Class *>(P); }         \
  inline Ref wrap(const Class *P) {                                            \
    return reinterpret_cast<Ref>(const_cast<Class *>(P));                      \
  }

namespace llvm {
class BasicBlock;
class DbgRecord;
class Metadata;
} // namespace llvm

namespace trelk {

class CallBuilder;
class ConstantAggregateBuilder;
class DebugFunctionBuilder;
class DebugModule;
class DebugStructBodyBuilder;
class FunctionDeclarationBuilder;
class StructBodyBuilder;
class TrelkCustomFunctionBodyBuilder;

TRELK_DEFINE_CONVERSIONS(TrelkCustomContext, TrelkContextRef)
TRELK_DEFINE_CONVERSIONS(llvm::Module, TrelkModuleRef)
TRELK_DEFINE_CONVERSIONS(llvm::Type, TrelkTypeRef)
TRELK_DEFINE_CONVERSIONS(llvm::Value, TrelkValueRef)
TRELK_DEFINE_CONVERSIONS(llvm::BasicBlock, TrelkLabelRef)
TRELK_DEFINE_CONVERSIONS(StructBodyBuilder, TrelkStructBodyBuilderRef)
TRELK_DEFINE_CONVERSIONS(FunctionDeclarationBuilder,
                         TrelkFunctionDeclarationBuilderRef)
TRELK_DEFINE_CONVERSIONS(TrelkCustomFunctionBodyBuilder,
                         TrelkFunctionBodyBuilderRef)
TRELK_DEFINE_CONVERSIONS(DebugModule, TrelkDebugModuleRef)
TRELK_DEFINE_CONVERSIONS(ConstantAggregateBuilder,
                         TrelkConstantAggregateBuilderRef)
TRELK_DEFINE_CONVERSIONS(CallBuilder, TrelkCallBuilderRef)
TRELK_DEFINE_CONVERSIONS(llvm::Metadata, TrelkMetadataRef)
TRELK_DEFINE_CONVERSIONS(DebugStructBodyBuilder,
                         TrelkDebugStructBodyBuilderRef)
TRELK_DEFINE_CONVERSIONS(DebugFunctionBuilder, TrelkDebugFunctionBuilderRef)
TRELK_DEFINE_CONVERSIONS(llvm::DbgRecord, TrelkDebugRecordRef)

template <typename T> T *unwrap(TrelkValueRef P) {
  return llvm::cast<T>(unwrap(P));
}

/// Debug metadata handles may be null.
template <typename T> T *unwrapMetadata(TrelkMetadataRef P) {
  return llvm::cast_or_null<T>(unwrap(P));
}

} // namespace trelk

#endif
