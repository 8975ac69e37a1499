//===- 94_pass_inliner.h - Inlining by the library's cost policy -*- C++ -*-===//
//
// LLVM's call-graph inliner with every decision made by the own advisor:
// a plain call is inlined exactly when the library's inline cost is below
// the threshold (300, or 5 with the size flag); invokes never are.
//
// LLVM's inliner takes its advisor from InlineAdvisorAnalysis, so the
// optimisation run registers the own advisor's factory as the plug-in
// advisor and computes that analysis before the pipeline starts.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_INLINER_H
#define TRELK_PASSES_INLINER_H

#include "passes/pass_managers.h"

#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/Analysis/InlineAdvisor.h"
#include "llvm/Analysis/InlineCost.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/IPO/Inliner.h"

#include <memory>

namespace trelk {

class InlineAdvisor : public llvm::InlineAdvisor {
public:
  InlineAdvisor(llvm::Module &M, llvm::FunctionAnalysisManager &FAM,
                const llvm::InlineParams &Params);

  const llvm::InlineParams &params() const { return Params; }

  std::unique_ptr<llvm::InlineAdvice>
  getAdviceImpl(llvm::CallBase &CB) override;
  std::unique_ptr<llvm::InlineAdvice> getMandatoryAdvice(llvm::CallBase &CB,
                                                         bool Advice) override;

private:
  llvm::InlineParams Params;
};

struct InlinerPass : llvm::PassInfoMixin<InlinerPass> {
  explicit InlinerPass(const llvm::InlineParams &Params) : Params(Params) {}

  llvm::PreservedAnalyses run(llvm::LazyCallGraph::SCC &C,
                              llvm::CGSCCAnalysisManager &AM,
                              llvm::LazyCallGraph &CG,
                              llvm::CGSCCUpdateResult &UR);
  static llvm::StringRef name() { return "InlinerPass"; }
  static bool isRequired() { return false; }

  llvm::InlineParams Params;
  llvm::InlinerPass Inliner{/*OnlyMandatory=*/false,
                            llvm::ThinOrFullLTOPhase::None};
};

/// The inline parameters of the size flag: LLVM's defaults for the threshold
/// 5 when \p SizeFlag is set, for 300 otherwise.
llvm::InlineParams getInlinerParams(bool SizeFlag);

/// Makes the own advisor the one LLVM's inliner uses during the run of
/// \p MAM's pipeline on \p M.
void registerInlineAdvisor(llvm::ModuleAnalysisManager &MAM, llvm::Module &M);

void trelk_AddInlinerPass(TrelkCustomCGSCCPassManager &CGPM, bool SizeFlag);

} // namespace trelk

#endif
