//===- sleef_provider.cpp - Elementary functions of the shared image -----===//

#include "intrinsics/sleef_provider.h"

#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/context.h"
#include "builder/function_cloning.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"
#include "target/90_target.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/MathExtras.h"

#include <optional>

using namespace llvm;

namespace trelk {

namespace {

// Gives declarations of elementary functions a body that calls a function cloned from the shared
// module. The declaration is first mapped to an operation and a base name; these, the first
// parameter's type and the target settings yield an ordered list of candidate names. The first
// candidate that has a body in the shared module is cloned into the declaration's module, or an
// existing clone of that name is reused. The new body cuts the arguments into chunks of the
// clone's lane count, calls it once per chunk and joins the results. Sincos takes a separate path
// because its two results leave through pointers.
constexpr int32_t WebAssemblyPlatform = 7;

// Membership has two effects in chooseOperation: it admits the operation, and it makes the
// provider refuse it while AtFinalize is set.
constexpr trelk_intrinsic_id DeferredNumbers[] = {
    Intrinsic_acos, Intrinsic_asin, Intrinsic_atan2,  Intrinsic_atan,
    Intrinsic_cos,  Intrinsic_cosh, Intrinsic_exp10,  Intrinsic_exp2,
    Intrinsic_exp,  Intrinsic_fmod, Intrinsic_log10,  Intrinsic_log,
    Intrinsic_pow,  Intrinsic_sin,  Intrinsic_sincos, Intrinsic_sinh,
    Intrinsic_tan,  Intrinsic_tanh, Intrinsic_maxnum, Intrinsic_minnum,
    Intrinsic_log2,
};

// Their functions carry no accuracy suffix (41 and 43 have no entry point).
constexpr uint32_t NoSuffixNumbers[] = {19, 20, 21, 23, 28, 41, 42, 43, 54, 57};

// Admitted whatever AtFinalize says, because none of these numbers is also in DeferredNumbers.
constexpr trelk_intrinsic_id FurtherNumbers[] = {
    Intrinsic_acosh, Intrinsic_asinh,  Intrinsic_atanh,  Intrinsic_cbrt,
    Intrinsic_cospi, Intrinsic_erfc,   Intrinsic_erf,    Intrinsic_expm1,
    Intrinsic_hypot, Intrinsic_ldexp,  Intrinsic_lgamma, Intrinsic_log1p,
    Intrinsic_sinpi, Intrinsic_tgamma,
};

// Ties an LLVM intrinsic to the base name searched in the shared module and to the number the
// lists above use. The two names can differ: maxnum is searched as fmax.
struct LlvmRow {
  Intrinsic::ID Id;
  const char *Base;
  trelk_intrinsic_id Number;
};

const LlvmRow LlvmRows[] = {
    {Intrinsic::cos, "cos", Intrinsic_cos},
    {Intrinsic::exp, "exp", Intrinsic_exp},
    {Intrinsic::exp2, "exp2", Intrinsic_exp2},
    {Intrinsic::log, "log", Intrinsic_log},
    {Intrinsic::log10, "log10", Intrinsic_log10},
    {Intrinsic::log2, "log2", Intrinsic_log2},
    {Intrinsic::pow, "pow", Intrinsic_pow},
    {Intrinsic::sin, "sin", Intrinsic_sin},
    {Intrinsic::maxnum, "fmax", Intrinsic_maxnum},
    {Intrinsic::minnum, "fmin", Intrinsic_minnum},
    {Intrinsic::ldexp, "ldexp", Intrinsic_ldexp},
};

// Used twice: to admit an operation in chooseOperation, and in candidatesFor to decide how its
// names are spelled.
bool isNoSuffix(trelk_intrinsic_id Number) {
  return is_contained(NoSuffixNumbers, uint32_t(Number));
}

// Base is a non-owning reference, so the text behind it has to stay alive until candidatesFor has
// built its names.
struct Operation {
  trelk_intrinsic_id Number;
  StringRef Base;
};

std::optional<Operation> chooseOperation(const Function &F,
                                         const trelk_TargetMachine &TM,
                                         bool AtFinalize) {
  Operation Op{NotAnIntrinsic, StringRef()};
  bool Direct = false;
  // Intrinsics are matched by ID, because the name of an overloaded one also carries its type, as
  // in llvm.sin.v4f32. An intrinsic without a row keeps NotAnIntrinsic and is refused below.
  if (F.isIntrinsic()) {
    for (const LlvmRow &Row : LlvmRows)
      if (Row.Id == F.getIntrinsicID()) {
        Op = {Row.Number, Row.Base};
        // These three are accepted without the membership test that follows the lookup.
        Direct = Row.Id == Intrinsic::maxnum || Row.Id == Intrinsic::minnum ||
                 Row.Id == Intrinsic::ldexp;
      }
  } else if (F.getName() == "ldexpf") {
    // The type letter is dropped from the base, since widthsOf adds the "f" for a float parameter
    // again.
    Op = {Intrinsic_ldexp, "ldexp"};
    Direct = true;
  } else {
    Op.Number = trelk_GetIntrinsicId(F, Op.Base);
  }
  if (Op.Number == NotAnIntrinsic)
    return std::nullopt;
  if (!Direct && !isNoSuffix(Op.Number) &&
      !IsSleefIntrinsicDeferred(Op.Number) &&
      !is_contained(FurtherNumbers, Op.Number))
    return std::nullopt;
  // Refusing here lets the caller tell "not in this phase" (false from the provider) from a failed
  // search, which is fatal.
  if (AtFinalize && IsSleefIntrinsicDeferred(Op.Number))
    return std::nullopt;
  if ((Op.Number == Intrinsic_maxnum || Op.Number == Intrinsic_minnum) &&
      isArm64Cpu(TM.Processor))
    return std::nullopt;
  return Op;
}

// A scalar counts as one lane, so the chunk loops below need no scalar case.
unsigned lanesOf(Type *Ty) {
  auto *VectorTy = dyn_cast<VectorType>(Ty);
  return VectorTy ? multiLLVMGetVectorNumElements(VectorTy) : 1;
}

// The widths of the first parameter's type; nullopt refuses the declaration
// (half precision), an empty list leaves no candidate.
std::optional<SmallVector<StringRef, 3>> widthsOf(Type *Ty, bool Strict) {
  Type *Element = Ty->getScalarType();
  if (Element->isHalfTy())
    return std::nullopt;
  if (!Ty->isVectorTy()) {
    if (Ty->isDoubleTy())
      return SmallVector<StringRef, 3>{Strict ? "d1" : ""};
    if (Ty->isFloatTy())
      return SmallVector<StringRef, 3>{Strict ? "f1" : "f"};
    return SmallVector<StringRef, 3>{};
  }
  // The widest useful function comes first and the scalar one last. Six floats give f8, f4, f: one
  // call with two filler lanes is preferred to two calls of four lanes or six scalar calls. Four
  // floats skip f8, as half of its lanes would be filler.
  unsigned Lanes = lanesOf(Ty);
  SmallVector<StringRef, 3> Widths;
  if (Element->isFloatTy()) {
    if (Lanes >= 5)
      Widths.push_back("f8");
    Widths.append({"f4", "f"});
  } else if (Element->isDoubleTy()) {
    if (Lanes >= 3)
      Widths.push_back("d4");
    Widths.append({"d2", ""});
  }
  return Widths;
}

// Lists the name endings from the most specific instruction set to the plain name, which ends each
// list as the last resort. The arrays are static because the returned ArrayRef only points at
// them.
ArrayRef<StringRef> instructionSetsOf(trelk_TargetCpu Cpu) {
  static const StringRef Avx2[] = {"avx2", "avx",  "avx2128",
                                   "sse4", "sse2", ""};
  static const StringRef Avx[] = {"avx", "sse4", "sse2", ""};
  static const StringRef Sse4[] = {"sse4", "sse2", ""};
  static const StringRef Sse2[] = {"sse2", ""};
  static const StringRef Neon[] = {"neon", ""};
  static const StringRef AdvSimd[] = {"advsimd", "advsimdnofma", ""};
  static const StringRef None[] = {""};
  switch (Cpu) {
  case TargetCpuAvx2:
    return Avx2;
  case TargetCpuAvx:
    return Avx;
  case TargetCpuX86Sse4:
  case TargetCpuX64Sse4:
    return Sse4;
  case TargetCpuX86Sse2:
  case TargetCpuX64Sse2:
    return Sse2;
  case TargetCpuArmv7a:
  case TargetCpuArmThumb2:
    return Neon;
  case TargetCpuArmv8a:
  case TargetCpuArmv8aHalfFp:
  case TargetCpuArmv9a:
    return AdvSimd;
  default:
    return None;
  }
}

std::optional<std::vector<std::string>>
candidatesFor(const Function &F, const trelk_TargetMachine &TM,
              bool AtFinalize) {
  std::optional<Operation> Op = chooseOperation(F, TM, AtFinalize);
  if (!Op || F.arg_empty())
    return std::nullopt;
  // The first parameter alone decides width and lane count; the other arguments are fitted to the
  // chosen function later. Hence the check for an empty parameter list above.
  Type *First = F.getFunctionType()->getParamType(0);
  bool Vector = First->isVectorTy();
  // An ilogb of a vector would need a vector result.
  if (Vector && Op->Number == Intrinsic_ilogb)
    return std::nullopt;
  bool Strict = TM.FloatMode == 2;
  std::optional<SmallVector<StringRef, 3>> Widths = widthsOf(First, Strict);
  if (!Widths)
    return std::nullopt;

  bool NoSuffix = isNoSuffix(Op->Number);
  // Instruction sets matter for vectors only. A strict scalar tries the "purec" form first; where
  // the accuracy part is empty, the underscore has to come with the set, hence "_purec".
  SmallVector<StringRef, 6> Sets;
  if (Vector)
    append_range(Sets, instructionSetsOf(TM.Processor));
  else if (Strict)
    Sets.append({NoSuffix ? "_purec" : "purec", ""});
  else
    Sets.push_back("");

  // The level picks which accuracy is tried first, but the other one stays as a fallback. Vector
  // operations without an accuracy try the bare underscore first, so "f4_avx2" comes before
  // "f4avx2".
  SmallVector<StringRef, 2> Accuracies;
  if (NoSuffix)
    Accuracies = Vector ? SmallVector<StringRef, 2>{"_", ""}
                        : SmallVector<StringRef, 2>{""};
  else if (TM.PrecisionLevel == 1)
    Accuracies = {"_u10", "_u35"};
  else
    Accuracies = {"_u35", "_u10"};

  std::string Prefix =
      Strict && TM.Platform != WebAssemblyPlatform ? "Sleef_cinz_" : "Sleef_";
  std::vector<std::string> Names;
  // The fast names are put in front of the regular ones, so an operation that has no fast function
  // still finds its regular one.
  if (TM.PrecisionLevel == 3 && !Strict)
    for (StringRef Set : Sets)
      for (StringRef Width : *Widths)
        Names.push_back(
            (Prefix + "fast" + Op->Base + Width + "_u3500" + Set).str());
  // Accuracy varies slowest and width fastest, so the preferred accuracy on a lesser instruction
  // set beats the other accuracy on the best set. A sin of four floats on AVX2 at the default
  // accuracy order tries Sleef_sinf4_u35avx2, Sleef_sinf_u35avx2, then Sleef_sinf4_u35avx.
  for (StringRef Accuracy : Accuracies)
    for (StringRef Set : Sets)
      for (StringRef Width : *Widths)
        Names.push_back((Prefix + Op->Base + Width + Accuracy + Set).str());
  return Names;
}

//===-- Lanes ------------------------------------------------------------===//

// Lanes First to First + Count - 1 of V (a scalar is splatted). Lanes past
// V's end are copies of lane 0 with DefinedTail (the image's parameters are
// noundef), else poison.
Value *takeLanes(TrelkCustomFunctionBodyBuilder &B, Value *V, unsigned First,
                 unsigned Count, bool DefinedTail) {
  if (!V->getType()->isVectorTy())
    return Count == 1 ? V : B.CreateVectorSplat(Count, V);
  unsigned Have = lanesOf(V->getType());
  // One lane comes back as a scalar, not as a one-lane vector, which is what a scalar function's
  // parameter needs.
  if (Count == 1)
    return multiLLVMExtractElement(B, V, First < Have ? First : 0);
  if (First == 0 && Count == Have)
    return V;
  // Taking 4 lanes from lane 4 of a 6-lane vector gives the mask 4, 5, 0, 0 with a defined tail
  // and 4, 5, -1, -1 without, where -1 makes a poison lane.
  SmallVector<int, 16> Mask;
  for (unsigned I = 0; I != Count; ++I)
    Mask.push_back(First + I < Have ? int(First + I) : DefinedTail ? 0 : -1);
  return B.CreateShuffleVector(V, V, Mask);
}

// An argument (lanes First on) as the parameter type of the called function.
Value *adaptArgument(TrelkCustomFunctionBodyBuilder &B, Value *V, Type *ParamTy,
                     unsigned First) {
  Value *Lanes = takeLanes(B, V, First, lanesOf(ParamTy), /*DefinedTail=*/true);
  if (Lanes->getType() == ParamTy)
    return Lanes;
  // An exponent of another integer width.
  return convertTo(B, Lanes, /*SourceSigned=*/true, ParamTy,
                   /*DestinationSigned=*/true);
}

// The lanes of the chunks, in order, as one vector of the result's lanes.
Value *joinChunks(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Chunks,
                  Type *ResultTy) {
  unsigned Lanes = lanesOf(ResultTy);
  if (Chunks.size() == 1)
    return takeLanes(B, Chunks[0], 0, Lanes, /*DefinedTail=*/false);
  if (isPowerOf2_64(Chunks.size())) {
    // Neighbours are concatenated pairwise until one vector is left, which needs an even count at
    // each level; hence the power-of-two test. Two chunks of 4 for a 6-lane result become 8 lanes,
    // and the final takeLanes drops the last two.
    SmallVector<Value *, 8> Level(Chunks.begin(), Chunks.end());
    while (Level.size() > 1) {
      SmallVector<Value *, 8> Next;
      for (unsigned I = 0; I < Level.size(); I += 2) {
        unsigned Half = lanesOf(Level[I]->getType());
        SmallVector<int, 32> Mask;
        for (unsigned L = 0; L != 2 * Half; ++L)
          Mask.push_back(int(L));
        Next.push_back(B.CreateShuffleVector(Level[I], Level[I + 1], Mask));
      }
      Level = std::move(Next);
    }
    return takeLanes(B, Level[0], 0, Lanes, /*DefinedTail=*/false);
  }
  // Each chunk, widened to the result's lanes, fills its own lanes.
  Value *Result = PoisonValue::get(
      FixedVectorType::get(Chunks[0]->getType()->getScalarType(), Lanes));
  unsigned Width = lanesOf(Chunks[0]->getType());
  for (unsigned C = 0; C != Chunks.size(); ++C) {
    Value *Wide = takeLanes(B, Chunks[C], 0, Lanes, /*DefinedTail=*/false);
    // Mask values from Lanes upward select from Wide. With three chunks of 4 for 12 lanes, result
    // lane 5 in round C = 1 gets 12 + 5 - 4 = 13, lane 1 of that chunk; lanes outside 4 to 7 keep
    // their own index and so their earlier value.
    SmallVector<int, 32> Mask;
    for (unsigned L = 0; L != Lanes; ++L)
      Mask.push_back(L >= C * Width && L < (C + 1) * Width
                         ? int(Lanes + L - C * Width)
                         : int(L));
    Result = B.CreateShuffleVector(Result, Wide, Mask);
  }
  return Result;
}

// Scalars assembled lane by lane into a vector of \p Ty.
Value *insertLanes(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Lanes,
                   Type *Ty) {
  // Starts from poison because the inserts fill each lane: with one-lane chunks there are as many
  // parts as lanes in Ty.
  Value *Result = PoisonValue::get(Ty);
  for (unsigned I = 0; I != Lanes.size(); ++I)
    Result = B.CreateInsertElement(Result, Lanes[I], B.getInt64(I));
  return Result;
}

// Chunk results (or one scalar) as a value of \p Ty.
Value *assemble(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Parts,
                unsigned ChunkLanes, Type *Ty) {
  if (!Ty->isVectorTy())
    return takeLanes(B, Parts[0], 0, 1, /*DefinedTail=*/false);
  if (ChunkLanes == 1)
    return insertLanes(B, Parts, Ty);
  return joinChunks(B, Parts, Ty);
}

// A call whose calling convention differs from the callee's is undefined behaviour in LLVM, so the
// convention is copied from the function.
CallInst *callCopy(TrelkCustomFunctionBodyBuilder &B, Function *Copy,
                   ArrayRef<Value *> Args) {
  CallInst *Call = multiLLVMCreateCall(B, Copy, Args);
  Call->setCallingConv(Copy->getCallingConv());
  return Call;
}

// Steps through the first argument's N lanes in strides of the callee's S lanes. Eight floats
// through a 4-lane function make two calls, at lanes 0 and 4; two floats make one call whose upper
// lanes repeat lane 0.
Value *buildCall(TrelkCustomFunctionBodyBuilder &B, Function &Declaration,
                 Function *Copy) {
  SmallVector<Value *, 4> Args = loadArguments(B, Declaration);
  FunctionType *CopyTy = Copy->getFunctionType();
  unsigned N = lanesOf(Args[0]->getType());
  unsigned S = lanesOf(CopyTy->getParamType(0));
  SmallVector<Value *, 16> Results;
  for (unsigned First = 0; First < N; First += S) {
    SmallVector<Value *, 3> Adapted;
    for (unsigned I = 0; I != Args.size() && I != CopyTy->getNumParams(); ++I)
      Adapted.push_back(
          adaptArgument(B, Args[I], CopyTy->getParamType(I), First));
    Results.push_back(callCopy(B, Copy, Adapted));
  }
  return assemble(B, Results, S, Declaration.getReturnType());
}

// sincos(x, sine pointer, cosine pointer).
void buildSinCos(TrelkCustomFunctionBodyBuilder &B, Function &Declaration,
                 Function *Copy) {
  SmallVector<Value *, 4> Args = loadArguments(B, Declaration);
  Value *X = Args[0];
  Type *XTy = X->getType();
  const AttributeList &Attrs = Copy->getAttributes();
  // Index of the parameter through which the callee returns its pair in memory, or -1 when the
  // pair is the return value.
  int ReturnSlot = -1;
  for (unsigned I = 0; I != 2 && I != Copy->arg_size(); ++I)
    if (Attrs.hasParamAttr(I, Attribute::StructRet))
      ReturnSlot = int(I);
  Type *InputTy =
      Copy->getFunctionType()->getParamType(ReturnSlot >= 0 ? 1 : 0);
  unsigned N = lanesOf(XTy);
  unsigned S = lanesOf(InputTy);

  // One entry per chunk in both lists, kept in lane order so that assemble can join them.
  SmallVector<Value *, 16> Sines, Cosines;
  for (unsigned First = 0; First < N; First += S) {
    Value *Input = adaptArgument(B, X, InputTy, First);
    Value *Result;
    if (ReturnSlot >= 0) {
      AllocaInst *Slot = B.createLocalVariable(
          Attrs.getParamStructRetType(ReturnSlot), "result", 0);
      Value *CallArgs[2];
      CallArgs[ReturnSlot] = Slot;
      CallArgs[1 - ReturnSlot] = Input;
      callCopy(B, Copy, CallArgs);
      Result = B.loadLocal(Slot);
    } else {
      Result = callCopy(B, Copy, {Input});
    }
    Type *ResultTy = Result->getType();
    // A pair may come back packed in one scalar, such as two floats in 64 bits. The bitcast makes
    // its halves addressable as lanes.
    if (!ResultTy->isStructTy() && !ResultTy->isVectorTy())
      Result = B.CreateBitCast(
          Result, FixedVectorType::get(InputTy->getScalarType(), 2));
    if (Result->getType()->isStructTy()) {
      Sines.push_back(B.CreateExtractValue(Result, 0));
      Cosines.push_back(B.CreateExtractValue(Result, 1));
    } else {
      Sines.push_back(multiLLVMExtractElement(B, Result, 0));
      Cosines.push_back(multiLLVMExtractElement(B, Result, 1));
    }
  }
  // An alignment of 1 assumes nothing about the two result pointers, whose alignment the
  // declaration does not tell.
  B.CreateAlignedStore(assemble(B, Sines, S, XTy), Args[1], Align(1));
  B.CreateAlignedStore(assemble(B, Cosines, S, XTy), Args[2], Align(1));
}

// Clones a function once per module: the name "trelk." plus the source name is the key, so several
// declarations share one copy.
Function *getOrCreateCopy(Module &M, Function &Source) {
  std::string Name = ("trelk." + Source.getName()).str();
  if (Function *Copy = M.getFunction(Name))
    return Copy;
  Function *Copy = Function::Create(Source.getFunctionType(),
                                    GlobalValue::InternalLinkage, Name, M);
  cloneFunctionInto(*Copy, Source, /*TagForTargetCpu=*/true);
  // Set after cloning, so the copy ends up private to this module whatever linkage data the clone
  // brought along. LLVM demands default visibility for internal functions.
  Copy->setLinkage(GlobalValue::InternalLinkage);
  Copy->setVisibility(GlobalValue::DefaultVisibility);
  Copy->setDSOLocal(true);
  Copy->setComdat(nullptr);
  return Copy;
}

} // namespace

bool IsSleefIntrinsicDeferred(trelk_intrinsic_id Id) {
  return is_contained(DeferredNumbers, Id);
}

// A refusal and an empty list look the same to the caller here, while SleefIntrinsicProvider
// returns false for the first and aborts for the second.
std::vector<std::string> getSleefCandidates(const Function &Declaration,
                                            const trelk_TargetMachine &TM,
                                            bool AtFinalize) {
  return candidatesFor(Declaration, TM, AtFinalize)
      .value_or(std::vector<std::string>());
}

// Returns false only when the declaration is refused, and leaves it untouched then. Once accepted,
// a missing function is a fatal error that lists the names tried.
bool SleefIntrinsicProvider(Function &Declaration,
                            const trelk_TargetMachine &TM, bool AtFinalize) {
  std::optional<std::vector<std::string>> Names =
      candidatesFor(Declaration, TM, AtFinalize);
  if (!Names)
    return false;
  Module *Shared =
      TrelkCustomContext::get(Declaration.getContext()).getSharedModule();
  Function *Source = nullptr;
  for (const std::string &Name : *Names) {
    Function *F = Shared->getFunction(Name);
    // A bare declaration in the shared module offers nothing to clone, so the search goes on to
    // the next name.
    if (F && !F->isDeclaration()) {
      Source = F;
      break;
    }
  }
  if (!Source)
    report_fatal_error("Unable to find sleef function `" +
                       Twine(join(*Names, ", ")) + "`");

  Function *Copy = getOrCreateCopy(*Declaration.getParent(), *Source);
  StringRef Base;
  // Decided while the declaration still has its original name, which is what the lookup goes by.
  bool SinCos = !Declaration.isIntrinsic() &&
                trelk_GetIntrinsicId(Declaration, Base) == Intrinsic_sincos;
  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(Declaration, nullptr);
  if (SinCos) {
    buildSinCos(*B, Declaration, Copy);
    B->createReturn(nullptr);
  } else {
    B->createReturn(buildCall(*B, Declaration, Copy));
  }
  endFunctionBody(B);

  Declaration.setLinkage(GlobalValue::InternalLinkage);
  Declaration.setVisibility(GlobalValue::DefaultVisibility);
  Declaration.setDSOLocal(true);
  // The body is just a thin wrapper round the call, so it is meant to vanish into its callers.
  Declaration.addFnAttr(Attribute::AlwaysInline);
  if (Declaration.hasFnAttribute(Attribute::StrictFP) &&
      !Source->hasFnAttribute(Attribute::StrictFP))
    Declaration.removeFnAttr(Attribute::StrictFP);
  // LLVM reserves the "llvm." prefix for intrinsics, which may not have a body. The rename comes
  // last because the steps above still need the intrinsic's identity.
  if (Declaration.getName().starts_with("llvm."))
    Declaration.setName("trelk." + Declaration.getName());
  return true;
}

} // namespace trelk
