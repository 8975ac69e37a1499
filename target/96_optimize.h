//===- 96_optimize.h - Optimising a module ---------------------*- C++ -*-===//
//
// trelk_OptimizeModule: diagnostics forwarded to the host, the target's
// library information with its vector-function table, instrumentation,
// analysis managers and the alias-analysis stack around the fixed pipeline,
// and the clean-up after it has run.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_96_OPTIMIZE_H
#define TRELK_TARGET_96_OPTIMIZE_H

#include "builder/multi_llvm.h"
#include "target/90_target.h"
#include "trelk.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/StringSaver.h"

namespace trelk {

/// Optimises \p M, bound to \p TM, at \p Level (0 to 3); \p SizeLevel favours
/// small code, \p DebugFlags go to the debug-information strip pass. Every
/// diagnostic of the module's context reaches \p Callback meanwhile.
void optimizeModule(llvm::Module &M, const trelk_TargetMachine &TM,
                    void *UserData, trelk_DiagnosticCallback Callback,
                    unsigned Level, bool SizeLevel,
                    trelk_DebugDataFlags DebugFlags);

/// The vector variants that LLVM's vectorisers may call for processor
/// \p Cpu; the names are kept in \p Names.
llvm::SmallVector<MultiLLVMVecDesc, 128>
getVectorFunctionTable(llvm::LLVMContext &Context, trelk_TargetCpu Cpu,
                       llvm::StringSaver &Names);

/// The library information of \p TM's triple: no vector library, no
/// memset_pattern functions, the vector-function table of \p TM's processor
/// (whose names \p Names keeps).
llvm::TargetLibraryInfoImpl
createTargetLibraryInfo(const trelk_TargetMachine &TM,
                        llvm::LLVMContext &Context, llvm::StringSaver &Names);

} // namespace trelk

#endif
