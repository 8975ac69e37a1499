//===- 94_pass_sleef_injection.h - Bodies deferred to optimisation -*- C++ -*-//
//
// Gives the intrinsic declarations that finalisation deferred their bodies,
// in the forms the vectorisers left them, and inlines those bodies into
// every caller.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_SLEEF_INJECTION_H
#define TRELK_PASSES_94_PASS_SLEEF_INJECTION_H

#include "passes/pass_managers.h"

#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/ProfileSummaryInfo.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

struct trelk_TargetMachine;

namespace trelk {

inline constexpr char SleefInjectionTitle[] = "Trelk Sleef Injection";

class SleefInjection {
public:
  SleefInjection(const trelk_TargetMachine *TM, bool AlwaysInline)
      : TM(TM), AlwaysInline(AlwaysInline) {}

  /// True when the module had unused declarations or calls to inline.
  bool
  run(llvm::Module &M,
      llvm::function_ref<llvm::TargetTransformInfo &(llvm::Function &)> GetTTI,
      llvm::function_ref<const llvm::TargetLibraryInfo &(llvm::Function &)>
          GetTLI,
      llvm::function_ref<llvm::AssumptionCache &(llvm::Function &)> GetAC,
      llvm::ProfileSummaryInfo *PSI,
      llvm::FunctionAnalysisManager *FAM = nullptr);

  /// False for an instruction or a global variable, true for a value whose
  /// users are all, recursively, such values.
  static bool areAllUsersDead(llvm::Value *V);

private:
  const trelk_TargetMachine *TM;
  bool AlwaysInline;
};

class SleefInjectionPass : public llvm::PassInfoMixin<SleefInjectionPass> {
public:
  SleefInjectionPass(const trelk_TargetMachine *TM, bool AlwaysInline)
      : TM(TM), AlwaysInline(AlwaysInline) {}
  llvm::PreservedAnalyses run(llvm::Module &M,
                              llvm::ModuleAnalysisManager &MAM);
  static llvm::StringRef name() { return SleefInjectionTitle; }
  static bool isRequired() { return true; }

private:
  const trelk_TargetMachine *TM;
  bool AlwaysInline;
};

void trelk_AddSleefInjectionPass(TrelkCustomModulePassManager &MPM,
                                 const trelk_TargetMachine *TM,
                                 bool AlwaysInline);

} // namespace trelk

#endif
