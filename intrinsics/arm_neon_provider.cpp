//===- arm_neon_provider.cpp - Bodies from the embedded Arm modules ------===//

#include "intrinsics/arm_neon_provider.h"

#include "builder/context.h"
#include "builder/function_cloning.h"
#include "target/90_target.h"

#include "llvm/Support/ErrorHandling.h"

using namespace llvm;

namespace trelk {

// Fills a declaration whose name carries one of two Arm substrings by cloning the same-named body
// from an embedded module chosen by processor, and returns false with the declaration untouched
// for other names.
bool ArmNeonIntrinsicProvider(Function &Declaration,
                              const trelk_TargetMachine &TM,
                              bool /*AtFinalize*/) {
  StringRef Name = Declaration.getName();
  if (!Name.contains("trelk_armneon_") && !Name.contains("trelk_arm64_"))
    return false;

  TrelkCustomContext &Context =
      TrelkCustomContext::get(Declaration.getContext());
  bool Arm64 = isArm64Cpu(TM.Processor);
  Function *Source =
      Context
          .getArmNeonModule(Arm64 ? TrelkCustomContext::Arm64AdvSimd
                                  : TrelkCustomContext::Armv7Neon)
          ->getFunction(Name);
  // The half module is searched only on Arm64 and only after a miss, so a name present in both
  // resolves to Arm64AdvSimd.
  if (!Source && Arm64)
    Source = Context.getArmNeonModule(TrelkCustomContext::Arm64AdvSimdHalf)
                 ->getFunction(Name);
  if (!Source)
    report_fatal_error("Unable to find Arm Neon function `" + Twine(Name) +
                       "`");

  cloneFunctionInto(Declaration, *Source, /*TagForTargetCpu=*/false);
  // LLVM rejects internal linkage on a function without a body, so the clone has to come first.
  Declaration.setLinkage(GlobalValue::InternalLinkage);
  Declaration.addFnAttr(Attribute::AlwaysInline);
  Declaration.setCallingConv(CallingConv::C);
  return true;
}

} // namespace trelk
