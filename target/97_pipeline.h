//===- 97_pipeline.h - The optimisation pipeline by level ------*- C++ -*-===//
//
// The fixed pass order of trelk_OptimizeModule: LLVM's passes with fixed
// options and the own passes through their registration functions, chosen
// by the optimisation level, the size flag and the target machine's float
// mode only.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_97_PIPELINE_H
#define TRELK_TARGET_97_PIPELINE_H

#include "passes/pass_managers.h"
#include "target/90_target.h"
#include "trelk.h"

namespace trelk {

/// Appends the whole pipeline to \p MPM. \p TM is kept by own passes and must
/// outlive the run. A level above 3 is taken as it is: every condition is
/// evaluated on the number as written.
void buildOptimizationPipeline(TrelkCustomModulePassManager &MPM,
                               const trelk_TargetMachine &TM, unsigned Level,
                               bool SizeLevel, trelk_DebugDataFlags DebugFlags);

} // namespace trelk

#endif
