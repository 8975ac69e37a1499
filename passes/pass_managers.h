//===- pass_managers.h - Managers the own passes are added to --*- C++ -*-===//
//
// The optimisation pipeline hands these managers to the registration
// functions of the own passes. They are LLVM's managers without state of
// their own: nested into another manager they keep LLVM's name, required
// flag and pipeline text, and they destroy their passes last added first.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_PASS_MANAGERS_H
#define TRELK_PASSES_PASS_MANAGERS_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/IR/PassManager.h"

#include <initializer_list>

namespace trelk {

/// Titles of the own passes whose registration functions exist and are
/// called by the pipeline. A pass's title joins this list together with its
/// registration call.
inline constexpr std::initializer_list<llvm::StringLiteral>
    RegisteredOwnPassTitles = {
        "Trelk Strip Debug Info Pass",
        "Trelk Make Exports Debug Friendly",
        "Trelk Pre Inlining Assume Propagation",
        "Group IndexMeta To External Functions Pass",
        "Trelk Early Mem Opts",
        "Trelk Post Inlining Function Elimination",
        "Trelk Fold Constant Variables",
        "Trelk Dead Loop Removal",
        "Trelk Intrinsic Implementations",
        "Trelk Deterministic Constant Folding",
        "Trelk Sleef Injection",
        "Trelk Peephole",
        "InlinerPass",
        "Trelk Conditional Abort Transform",
        "Trelk Conditional Abort Insertion",
        "Trelk Rename ODR tagged CPU METADATA Pass",
        "Trelk Save Context State For Safe Trelk Abort",
        "ZRAAAliasAnalysisProvider",
        "StackAliasAnalysisProvider",
        "ReturnNoAliasAnalysisProvider",
        "Trelk ZRAA Intrinsic Replacement",
        "Trelk No Vectorize Alloca Loops",
        "Trelk Loop Intrinsic Replacement",
        "Trelk Loop Intrinsic Validation",
        "Trelk SPMD Vectorize",
        "Trelk No Alias Cloning",
};

inline bool isOwnPassRegistered(llvm::StringRef Title) {
  for (llvm::StringRef Registered : RegisteredOwnPassTitles)
    if (Registered == Title)
      return true;
  return false;
}

} // namespace trelk

// LLVM's pass model names a nested manager after its type; name() gives the
// nestable managers the names of LLVM's own, whatever the compiler's spelling
// of template arguments.

class TrelkCustomModulePassManager : public llvm::PassManager<llvm::Module> {
public:
  TrelkCustomModulePassManager() = default;
  TrelkCustomModulePassManager(TrelkCustomModulePassManager &&) = default;
  TrelkCustomModulePassManager &
  operator=(TrelkCustomModulePassManager &&) = default;
  ~TrelkCustomModulePassManager() {
    while (!Passes.empty())
      Passes.pop_back();
  }
};

class TrelkCustomFunctionPassManager
    : public llvm::PassManager<llvm::Function> {
public:
  TrelkCustomFunctionPassManager() = default;
  TrelkCustomFunctionPassManager(TrelkCustomFunctionPassManager &&) = default;
  TrelkCustomFunctionPassManager &
  operator=(TrelkCustomFunctionPassManager &&) = default;
  ~TrelkCustomFunctionPassManager() {
    while (!Passes.empty())
      Passes.pop_back();
  }

  static llvm::StringRef name() { return "PassManager<Function>"; }
};

class TrelkCustomCGSCCPassManager : public llvm::CGSCCPassManager {
public:
  TrelkCustomCGSCCPassManager() = default;
  TrelkCustomCGSCCPassManager(TrelkCustomCGSCCPassManager &&) = default;
  TrelkCustomCGSCCPassManager &
  operator=(TrelkCustomCGSCCPassManager &&) = default;
  ~TrelkCustomCGSCCPassManager() {
    while (!Passes.empty())
      Passes.pop_back();
  }

  static llvm::StringRef name() {
    return "PassManager<LazyCallGraph::SCC, CGSCCAnalysisManager, "
           "LazyCallGraph &, CGSCCUpdateResult &>";
  }
};

class TrelkCustomFunctionAnalysisManager
    : public llvm::AnalysisManager<llvm::Function> {};

#endif
