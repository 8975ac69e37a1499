//===- 96_optimize.cpp - Optimising a module -----------------------------===//

#include "target/96_optimize.h"

#include "intrinsics/intrinsic_names.h"
#include "passes/94_pass_deterministic_constant_folding.h"
#include "passes/94_pass_inliner.h"
#include "passes/pass_managers.h"
#include "passes/zraa_alias_analysis.h"
#include "target/97_pipeline.h"
#include "target/98_optimizer_diagnostics.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/BasicAliasAnalysis.h"
#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/Analysis/ScopedNoAliasAA.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/PassTimingInfo.h"
#include "llvm/IR/ValueHandle.h"
#include "llvm/Pass.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/StandardInstrumentations.h"
#include "llvm/Support/VirtualFileSystem.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"

using namespace llvm;

namespace trelk {

namespace {

// A scalar function with variants at every width of the table: an own
// intrinsic (one type tag per argument) or an LLVM intrinsic (one tag).
struct VectorFunctionFamily {
  // The complete stem for an LLVM intrinsic; for an own one, the part that follows
  // IntrinsicPrefix.
  const char *Base;
  // NotAnIntrinsic marks an LLVM intrinsic and selects the naming path in familyName.
  trelk_intrinsic_id Id;
  // Also the number of "v" letters in the vector ABI prefix.
  unsigned Arguments;
};

const VectorFunctionFamily VectorFunctionFamilies[] = {
    {"llvm.pow", NotAnIntrinsic, 2}, {"atan2", Intrinsic_atan2, 2},
    {"fmod", Intrinsic_fmod, 2},     {"tan", Intrinsic_tan, 1},
    {"exp10", Intrinsic_exp10, 1},   {"cosh", Intrinsic_cosh, 1},
    {"sinh", Intrinsic_sinh, 1},     {"tanh", Intrinsic_tanh, 1},
    {"acos", Intrinsic_acos, 1},     {"asin", Intrinsic_asin, 1},
    {"atan", Intrinsic_atan, 1},     {"llvm.sqrt", NotAnIntrinsic, 1},
    {"llvm.sin", NotAnIntrinsic, 1}, {"llvm.cos", NotAnIntrinsic, 1},
    {"llvm.exp", NotAnIntrinsic, 1}, {"llvm.exp2", NotAnIntrinsic, 1},
    {"llvm.log", NotAnIntrinsic, 1}, {"llvm.log2", NotAnIntrinsic, 1},
};

// Factor counts elements, not bits; Double chooses between double and float elements.
struct VectorWidth {
  bool Double;
  unsigned Factor;
  bool AvxOnly;
};

// The first three shapes fit in 128 bits. Eight floats or four doubles take 256 bits and are
// therefore limited to the AVX processors.
const VectorWidth VectorWidths[] = {
    {false, 2, false}, {false, 4, false}, {true, 2, false},
    {false, 8, true},  {true, 4, true},
};

constexpr char ConditionalAbortName[] = "movra.trelk.conditional.abort";
constexpr unsigned ConditionalAbortArguments = 4;
constexpr unsigned ConditionalAbortFactors[] = {4, 8};

// Builds the start of a vector-function ABI name: "N" for unmasked, the factor, then one "v" per
// vector argument. Factor 4 with two arguments gives "_ZGV_LLVM_N4vv".
std::string vectorABIPrefix(unsigned Factor, unsigned Arguments) {
  return "_ZGV_LLVM_N" + std::to_string(Factor) + std::string(Arguments, 'v');
}

std::string familyName(const VectorFunctionFamily &Family, Type *Ty) {
  if (Family.Id == NotAnIntrinsic)
    return std::string(Family.Base) + "." + getMangledTypeStr(Ty);
  // Own intrinsics repeat the type once per argument, so atan2 passes it twice and tan once; the
  // LLVM branch above adds a single tag even for llvm.pow.
  SmallVector<Type *, 2> Arguments(Family.Arguments, Ty);
  return getIntrinsicName(std::string(IntrinsicPrefix) + Family.Base, Family.Id,
                          Arguments);
}

AAManager
createAliasAnalysis(TrelkCustomFunctionAnalysisManager &FAM,
                    unsigned Level) {
  AAManager AA;
  AA.registerFunctionAnalysis<BasicAA>();
  if (Level >= 2) {
    AA.registerFunctionAnalysis<ScopedNoAliasAA>();
    trelk_AddExtraAliasAnalysisPass(FAM, AA);
  }
  return AA;
}

} // namespace

// Yields scalar-to-vector mappings whose strings live in the storage behind Names, which must
// outlast every use of the table.
SmallVector<MultiLLVMVecDesc, 128> getVectorFunctionTable(LLVMContext &Context,
                                                          trelk_TargetCpu Cpu,
                                                          StringSaver &Names) {
  SmallVector<MultiLLVMVecDesc, 128> Table;
  StringRef Scalar = ConditionalAbortName;
  // These two entries do not depend on the processor. Factor 4 maps the scalar name to the same
  // name plus ".4", with the prefix "_ZGV_LLVM_N4vvvv". Scalar itself points at a constant and
  // needs no saving.
  for (unsigned Factor : ConditionalAbortFactors)
    Table.push_back(
        {Scalar, Names.save(Scalar + "." + Twine(Factor)), Factor,
         Names.save(vectorABIPrefix(Factor, ConditionalAbortArguments))});

  // Exactly these two processors get the wide shapes. With 18 families the table has 2 + 5 * 18 =
  // 92 entries for them and 2 + 3 * 18 = 56 for any other value.
  bool Avx = Cpu == TargetCpuAvx || Cpu == TargetCpuAvx2;
  for (const VectorWidth &Width : VectorWidths) {
    if (Width.AvxOnly && !Avx)
      continue;
    Type *Element =
        Width.Double ? Type::getDoubleTy(Context) : Type::getFloatTy(Context);
    Type *Vector = FixedVectorType::get(Element, Width.Factor);
    for (const VectorFunctionFamily &Family : VectorFunctionFamilies)
      Table.push_back(
          {Names.save(familyName(Family, Element)),
           Names.save(familyName(Family, Vector)), Width.Factor,
           Names.save(vectorABIPrefix(Width.Factor, Family.Arguments))});
  }
  return Table;
}

TargetLibraryInfoImpl createTargetLibraryInfo(const trelk_TargetMachine &TM,
                                              LLVMContext &Context,
                                              StringSaver &Names) {
  // Dereferences the LLVM target machine, so the record must still hold one.
  TargetLibraryInfoImpl TLII(TM.TargetMachine->getTargetTriple());
  // Keeps LLVM's loop idiom recognition from turning loops that store a pattern into calls of
  // these library routines.
  TLII.setUnavailable(LibFunc_memset_pattern16);
  TLII.setUnavailable(LibFunc_memset_pattern4);
  TLII.setUnavailable(LibFunc_memset_pattern8);
  SmallVector<VecDesc, 128> Descriptions;
  // Copying a description copies only its string references, so this temporary table may go while
  // the storage behind Names must stay.
  for (const MultiLLVMVecDesc &Mapping :
       getVectorFunctionTable(Context, TM.Processor, Names))
    Descriptions.push_back(Mapping);
  TLII.addVectorizableFunctions(Descriptions);
  return TLII;
}

namespace {

// Adds the globals \p C refers to, through constant expressions and
// aggregates, to \p Found.
void collectGlobals(Constant *C, SmallPtrSetImpl<Constant *> &Seen,
                    SmallVectorImpl<WeakVH> &Found) {
  if (!Seen.insert(C).second)
    return;
  if (auto *GV = dyn_cast<GlobalValue>(C)) {
    Found.push_back(GV);
    return;
  }
  for (Value *Operand : C->operands())
    collectGlobals(cast<Constant>(Operand), Seen, Found);
}

// The members of "llvm.compiler.used", added to \p Members.
void collectCompilerUsed(Module &M, SmallVectorImpl<WeakVH> &Members) {
  GlobalVariable *Used =
      M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true);
  SmallPtrSet<Constant *, 16> Seen;
  if (Used && Used->hasInitializer())
    collectGlobals(Used->getInitializer(), Seen, Members);
}

// Erases "llvm.compiler.used" and what only it kept alive: its members (now
// and \p Before, as passes may erase it on the way) that nothing else uses,
// if declarations or of local linkage (such as the vector variants the
// vectoriser did not call), then the globals of local linkage that only
// they used.
void eraseCompilerUsed(Module &M, SmallVector<WeakVH, 16> Before) {
  SmallVector<WeakVH, 16> Worklist = std::move(Before);
  collectCompilerUsed(M, Worklist);
  SmallPtrSet<const Value *, 16> Members;
  for (const WeakVH &Member : Worklist)
    Members.insert(Member);
  if (GlobalVariable *Used =
          M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true))
    Used->eraseFromParent();

  SmallPtrSet<Constant *, 16> Seen;
  while (!Worklist.empty()) {
    auto *GV = dyn_cast_or_null<GlobalValue>(Worklist.pop_back_val());
    if (!GV)
      continue;
    GV->removeDeadConstantUsers();
    if (!GV->use_empty())
      continue;
    if (!GV->hasLocalLinkage() &&
        !(GV->isDeclaration() && Members.contains(GV)))
      continue;
    Seen.clear();
    if (auto *F = dyn_cast<Function>(GV)) {
      for (Instruction &I : instructions(*F))
        for (Value *Operand : I.operands())
          if (auto *C = dyn_cast<Constant>(Operand))
            collectGlobals(C, Seen, Worklist);
    } else if (auto *Variable = dyn_cast<GlobalVariable>(GV)) {
      if (Variable->hasInitializer())
        collectGlobals(Variable->getInitializer(), Seen, Worklist);
    } else if (auto *Alias = dyn_cast<GlobalAlias>(GV)) {
      collectGlobals(Alias->getAliasee(), Seen, Worklist);
    }
    GV->eraseFromParent();
  }
}

} // namespace

void optimizeModule(Module &M, const trelk_TargetMachine &TM, void *UserData,
                    trelk_DiagnosticCallback Callback, unsigned Level,
                    bool SizeLevel, trelk_DebugDataFlags DebugFlags) {
  LLVMContext &Context = M.getContext();
  // Before LLVM's folds, which would use the host's mathematics library.
  markFoldedIntrinsicsStrict(M);
  SmallVector<WeakVH, 16> CompilerUsed;
  collectCompilerUsed(M, CompilerUsed);
  OptimizerDiagnosticContext Sink{UserData, Callback};
  installOptimizerDiagnosticHandler(Context, Sink);

  // The descriptions refer to these names until the analyses are gone.
  BumpPtrAllocator NameStorage;
  StringSaver Names(NameStorage);
  TargetLibraryInfoImpl TLII = createTargetLibraryInfo(TM, Context, Names);
  {
    PassInstrumentationCallbacks PIC;
    OptNoneInstrumentation OptNone(/*DebugLogging=*/false);
    OptNone.registerCallbacks(PIC);
    PrintIRInstrumentation PrintIR;
    PrintIR.registerCallbacks(PIC);
    std::unique_ptr<TimePassesHandler> TimePasses;
    if (TimePassesIsEnabled) {
      TimePasses = std::make_unique<TimePassesHandler>();
      TimePasses->registerCallbacks(PIC);
    }

    PassBuilder PB(TM.TargetMachine, PipelineTuningOptions(), std::nullopt,
                   &PIC, vfs::getRealFileSystem());
    LoopAnalysisManager LAM;
    PB.registerLoopAnalyses(LAM);

    // Registered first, so that the pass builder's defaults do not apply.
    TrelkCustomFunctionAnalysisManager FAM;
    FAM.registerPass([&] { return TM.TargetMachine->getTargetIRAnalysis(); });
    FAM.registerPass([&] { return TargetLibraryAnalysis(TLII); });
    AAManager AA = createAliasAnalysis(FAM, Level);
    FAM.registerPass([&] { return std::move(AA); });
    PB.registerFunctionAnalyses(FAM);

    CGSCCAnalysisManager CGAM;
    PB.registerCGSCCAnalyses(CGAM);
    ModuleAnalysisManager MAM;
    PB.registerModuleAnalyses(MAM);
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    registerInlineAdvisor(MAM, M);

    TrelkCustomModulePassManager MPM;
    buildOptimizationPipeline(MPM, TM, Level, SizeLevel, DebugFlags);
    MPM.run(M, MAM);
  }

  // The vector variants the vectoriser's mappings listed there, also where
  // a pass erased the variable earlier.
  for (const MultiLLVMVecDesc &Mapping :
       getVectorFunctionTable(Context, TM.Processor, Names))
    for (const std::string &Name :
         {Mapping.VectorName.str(), ("trelk." + Mapping.VectorName).str()})
      if (GlobalValue *Variant = M.getNamedValue(Name))
        CompilerUsed.push_back(Variant);
  eraseCompilerUsed(M, std::move(CompilerUsed));
  for (Function &F : M)
    if (F.getName().starts_with("llvm."))
      F.removeDeadConstantUsers();
  removeOptimizerDiagnosticHandler(Context);
}

} // namespace trelk
