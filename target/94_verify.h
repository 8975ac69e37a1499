//===- 94_verify.h - Verification, cross-check, exports ---------*- C++ -*-===//
//
// Checks the front end runs on finished modules: LLVM's verifier followed by
// the library's own rules on direct calls and retained debug variables; a
// cross-check of modules compiled for different processors behind one
// dispatch; and the list of the names a module exports.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_94_VERIFY_H
#define TRELK_TARGET_94_VERIFY_H

#include "trelk.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Module.h"

#include <cstdint>

namespace trelk {

/// Reports a typeless byval parameter anywhere in the module, which LLVM's
/// verifier would dereference. True when one was reported.
bool checkByValTypes(const llvm::Module &M,
                     llvm::function_ref<void(llvm::StringRef)> Report);

/// The library's own rules: direct calls agree with their callee on the
/// calling convention and the ABI attributes, and subprograms that scope an
/// instruction retain only their own variables. Reports at most one fault;
/// true when one was reported.
bool checkCallsAndRetainedNodes(
    const llvm::Module &M, llvm::function_ref<void(llvm::StringRef)> Report);

/// LLVM's verifier, then the own rules; true when something is wrong.
bool verifyModule(const llvm::Module &M, void *UserData,
                  trelk_MessageCallback Callback);

/// True when a link-once-ODR definition exists under one name in modules of
/// two different processors; each conflict is reported.
bool crossVerifyModulesForDispatch(llvm::ArrayRef<const llvm::Module *> Modules,
                                   llvm::ArrayRef<uint32_t> ProcessorIds,
                                   void *UserData,
                                   trelk_MessageCallback Callback);

/// Calls \p Callback with the name of every defined function of external
/// linkage, in the module's order.
void getExternalFunctionsInModule(const llvm::Module &M,
                                  trelk_NameCallback Callback);

} // namespace trelk

#endif
