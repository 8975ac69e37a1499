//===- trelk_internal.cpp - Helpers shared by all subsystems -------------===//

#include "builder/trelk_internal.h"
#include "builder/multi_llvm.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace trelk {

namespace {

// Answers questions about the target processor from one table and offers small IR helpers. The
// family predicates and targetCpuName index the table by processor number, which
// fetchTargetCpuFromModule reads from a module flag. The family values are single bits, so a row
// can belong to several families.
enum CpuFamily : uint8_t { None = 0, X86 = 1, X64 = 2, Arm = 4, Arm64 = 8 };

struct CpuRow {
  const char *Name;
  uint8_t Families;
};

// Rows follow the numeric order of trelk_TargetCpu. For example, armv8a is row 9 with families 4 |
// 8 = 12, so both isArmCpu and isArm64Cpu accept it.
constexpr CpuRow CpuTable[] = {
    {"auto", None},           {"x86_sse2", X86},
    {"x86_sse4", X86},        {"x64_sse2", X64},
    {"x64_sse4", X64},        {"avx", X64},
    {"avx2", X64},            {"wasm32", None},
    {"armv7a", Arm},          {"armv8a", Arm | Arm64},
    {"arm_thumb2", Arm},      {"armv8a_halffp", Arm | Arm64},
    {"armv9a", Arm | Arm64},  {"wasm64", None},
};

// A number past the table belongs to no family, and neither do rows marked None.
bool inFamily(trelk_TargetCpu Cpu, CpuFamily Family) {
  return Cpu < std::size(CpuTable) && (CpuTable[Cpu].Families & Family);
}

} // namespace

bool isX86Cpu(trelk_TargetCpu Cpu) { return inFamily(Cpu, X86); }
bool isX64Cpu(trelk_TargetCpu Cpu) { return inFamily(Cpu, X64); }
bool isArmCpu(trelk_TargetCpu Cpu) { return inFamily(Cpu, Arm); }
bool isArm64Cpu(trelk_TargetCpu Cpu) { return inFamily(Cpu, Arm64); }

StringRef targetCpuName(trelk_TargetCpu Cpu) {
  return Cpu < std::size(CpuTable) ? CpuTable[Cpu].Name : "";
}

void tagFunctionAsRequiringUniqueNameForTargetCpu(Function &F) {
  // The tuple is empty because the presence of the attachment is the whole message.
  F.addMetadata(TargetMetaName, *MDTuple::get(F.getContext(), {}));
}

trelk_TargetCpu fetchTargetCpuFromModule(const Module &M) {
  // The module must already carry this flag as an integer constant; extract does not accept a null
  // result.
  auto *Flag = mdconst::extract<ConstantInt>(M.getModuleFlag(TargetMetaName));
  return trelk_TargetCpu(uint32_t(Flag->getZExtValue()));
}

FunctionCallee getOrInsertFunction(Module &M, StringRef Name,
                                   FunctionType *Ty, bool Tag) {
  // Must be read before the insertion, after which the name exists in either case. It also keeps
  // the cast below to functions just declared here.
  bool Existed = M.getNamedValue(Name) != nullptr;
  FunctionCallee Callee = M.getOrInsertFunction(Name, Ty);
  if (Tag && !Existed)
    tagFunctionAsRequiringUniqueNameForTargetCpu(
        *cast<Function>(Callee.getCallee()));
  return Callee;
}

Value *createOrReduce(IRBuilderBase &B, Value *Vector, bool Flag) {
  unsigned Lanes =
      multiLLVMGetVectorNumElements(cast<VectorType>(Vector->getType()));
  // Four or more lanes use LLVM's reduction intrinsic. Fewer are chained, so three lanes give (l0
  // | l1) | l2 and a single lane is returned as extracted.
  if (Lanes > 3)
    return B.CreateOrReduce(Vector);
  Value *Result = multiLLVMExtractElement(B, Vector, 0);
  for (unsigned Lane = 1; Lane < Lanes; ++Lane)
    Result = multiLLVMOr(B, Result, multiLLVMExtractElement(B, Vector, Lane));
  return Result;
}

MemoryLocation getMemoryLocation(const Value *Ptr) {
  // An alias query with this location cannot assume that accesses start at Ptr or have a known
  // size.
  return MemoryLocation(Ptr, LocationSize::beforeOrAfterPointer());
}

} // namespace trelk
