//===- 94_pass_deterministic_constant_folding.cpp - Host-independent folds ===//

#include "passes/94_pass_deterministic_constant_folding.h"

#include "intrinsics/intrinsic_names.h"

#include "data/math/vmath_registry.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/Analysis/ConstantFolding.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Intrinsics.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace llvm;

// The deterministic scalar functions of the vector math library, compiled
// for the host into the library (hidden); null-terminated.
extern "C" const vm_entry trelk_fold_entries[];

namespace trelk {

namespace {

// When a folded result is the canonical quiet NaN instead.
enum class NaNWhen {
  NaN,           // x is NaN
  NaNOrInfinite, // x is NaN or infinite
  OutsideUnit,   // x is NaN, infinite or |x| > 1
  EitherNaN,     // x or y is NaN
  BelowZero,     // x is NaN or x < 0 (not -0)
  Fmod,          // x is NaN or infinite, or y is zero or NaN
  Pow,           // deterministic_pow
};

// One foldable function: how its library symbol is spelled and which inputs give NaN without
// calling it.
struct FoldRow {
  trelk_intrinsic_id Number;
  const char *Base;
  // Counts the floating-point inputs, not the call's operands: sincos has 1 here, though its call
  // also carries two result pointers.
  unsigned Arguments;
  NaNWhen Rule;
  // Goes between the precision and "purec" in the symbol. fmod has only "_", since its name
  // carries no accuracy.
  const char *Accuracy;
};

// The functions folded; a row folds once the library has its function.
const FoldRow FoldRows[] = {
    {Intrinsic_acos, "acos", 1, NaNWhen::OutsideUnit, "_u10"},
    {Intrinsic_asin, "asin", 1, NaNWhen::OutsideUnit, "_u10"},
    {Intrinsic_atan2, "atan2", 2, NaNWhen::EitherNaN, "_u10"},
    {Intrinsic_atan, "atan", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_cos, "cos", 1, NaNWhen::NaNOrInfinite, "_u10"},
    {Intrinsic_cosh, "cosh", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_exp10, "exp10", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_exp2, "exp2", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_exp, "exp", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_fmod, "fmod", 2, NaNWhen::Fmod, "_"},
    {Intrinsic_log10, "log10", 1, NaNWhen::BelowZero, "_u10"},
    {Intrinsic_log, "log", 1, NaNWhen::BelowZero, "_u10"},
    {Intrinsic_pow, "pow", 2, NaNWhen::Pow, "_u10"},
    {Intrinsic_sin, "sin", 1, NaNWhen::NaNOrInfinite, "_u10"},
    {Intrinsic_sinh, "sinh", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_tan, "tan", 1, NaNWhen::NaNOrInfinite, "_u10"},
    {Intrinsic_tanh, "tanh", 1, NaNWhen::NaN, "_u10"},
    {Intrinsic_sqrt, "sqrt", 1, NaNWhen::BelowZero, "_u05"},
    {Intrinsic_log2, "log2", 1, NaNWhen::BelowZero, "_u10"},
    {Intrinsic_sincos, "sincos", 1, NaNWhen::NaNOrInfinite, "_u10"},
};

// Maps an LLVM intrinsic to the library's own number, so that both spellings of a function share
// one FoldRow and fold to the same bits.
struct LlvmRow {
  Intrinsic::ID Id;
  trelk_intrinsic_id Number;
};

// Read by visitCall and by markFoldedIntrinsicsStrict, so a new row changes both. Its number also
// needs a FoldRow: without one, visitCall leaves the call as it is.
const LlvmRow LlvmRows[] = {
    {Intrinsic::cos, Intrinsic_cos},     {Intrinsic::exp, Intrinsic_exp},
    {Intrinsic::exp2, Intrinsic_exp2},   {Intrinsic::log, Intrinsic_log},
    {Intrinsic::log10, Intrinsic_log10}, {Intrinsic::log2, Intrinsic_log2},
    {Intrinsic::pow, Intrinsic_pow},     {Intrinsic::sin, Intrinsic_sin},
    {Intrinsic::sqrt, Intrinsic_sqrt},
};

const FoldRow *rowOf(unsigned Number) {
  for (const FoldRow &Row : FoldRows)
    if (Row.Number == Number)
      return &Row;
  return nullptr;
}

// Looks the function up by its composed symbol name; null when the library's table has no such
// entry, which makes every caller decline the fold.
vm_array_fn hostFunction(const FoldRow &Row, bool Double) {
  std::string Name = getDeterministicFunctionName(Row.Number, Double);
  for (const vm_entry *E = trelk_fold_entries; E->name; ++E)
    if (Name == E->name)
      return E->fn;
  return nullptr;
}

// Decides from the inputs alone, before the library function is called. Bounds are exclusive:
// acos(1) and sqrt(-0.0) still reach the function, acos(1.5) and sqrt(-1) do not. Y matters only
// to the two-argument rules.
template <typename T> bool isNaNResult(NaNWhen Rule, T X, T Y) {
  switch (Rule) {
  case NaNWhen::NaN:
    return std::isnan(X);
  case NaNWhen::NaNOrInfinite:
    return !std::isfinite(X);
  case NaNWhen::OutsideUnit:
    return !std::isfinite(X) || std::fabs(X) > T(1);
  case NaNWhen::EitherNaN:
    return std::isnan(X) || std::isnan(Y);
  case NaNWhen::BelowZero:
    return std::isnan(X) || X < T(0);
  case NaNWhen::Fmod:
    return !std::isfinite(X) || Y == T(0) || std::isnan(Y);
  // compute handles pow itself, because some of its results are 1 even for a NaN input.
  case NaNWhen::Pow:
    return false;
  }
  return false;
}

// Applies the row's rules around its deterministic function: two results
// for sincos, one otherwise.
template <typename T>
bool compute(const FoldRow &Row, T X, T Y, T &Result, T &Second) {
  // Looked up before the special cases, so that a function absent from the library never folds,
  // not even for inputs such as pow(x, 0) that need no call.
  vm_array_fn Fn = hostFunction(Row, std::is_same_v<T, double>);
  if (!Fn)
    return false;
  constexpr T NaN = std::numeric_limits<T>::quiet_NaN();
  // The test for 1 has to precede the NaN test: pow(NaN, 0) is 1, while pow(NaN, 2) is NaN. For a
  // negative base, modf gives the fraction of y: pow(-8, 0.5) has 0.5 left and is NaN, pow(-2, 3)
  // has 0 left and goes on to the library.
  if (Row.Rule == NaNWhen::Pow) {
    // Annex F: pow(x, +-0) and pow(+1, y) are 1, NaN or not.
    if (Y == T(0) || X == T(1)) {
      Result = T(1);
      return true;
    }
    double Whole;
    if (std::isnan(X) || std::isnan(Y) ||
        (std::isfinite(X) && X < T(0) && std::isfinite(Y) &&
         std::modf(double(Y), &Whole) != 0)) {
      Result = NaN;
      return true;
    }
  } else if (isNaNResult(Row.Rule, X, Y)) {
    Result = Second = NaN;
    return true;
  }
  Fn(&X, &Y, &Result, &Second, 1);
  // Any NaN folds to the canonical one.
  if (std::isnan(Result))
    Result = NaN;
  if (std::isnan(Second))
    Second = NaN;
  return true;
}

// The results of \p Row on constant lanes of one element type: half and
// single precision compute in single precision.
bool computeConstants(const FoldRow &Row, Type *ElementTy,
                      ArrayRef<const ConstantFP *> Args, Constant *&Result,
                      Constant *&Second) {
  if (!ElementTy->isHalfTy() && !ElementTy->isFloatTy() &&
      !ElementTy->isDoubleTy())
    return false;
  bool Double = ElementTy->isDoubleTy();
  // A one-argument row gets zero for its missing y, which none of the one-argument rules looks at.
  auto Value = [&](unsigned I) {
    if (I >= Args.size())
      return APFloat(0.0);
    APFloat V = Args[I]->getValueAPF();
    bool Lost;
    // Exact in each case, as half widens to single and the other two keep their format; rounding
    // mode and Lost therefore have no influence.
    V.convert(Double ? APFloat::IEEEdouble() : APFloat::IEEEsingle(),
              APFloat::rmNearestTiesToEven, &Lost);
    return V;
  };
  // S starts at zero because the pow special cases return without writing a second result, and S
  // is turned into a constant below regardless.
  double R, S = 0;
  if (Double) {
    if (!compute<double>(Row, Value(0).convertToDouble(),
                         Value(1).convertToDouble(), R, S))
      return false;
  } else {
    float RF, SF = 0;
    if (!compute<float>(Row, Value(0).convertToFloat(),
                        Value(1).convertToFloat(), RF, SF))
      return false;
    R = RF;
    S = SF;
  }
  // Single widens to double exactly, so a half result is rounded just once more, here, from the
  // single-precision value.
  Result = ConstantFP::get(ElementTy, R);
  Second = ConstantFP::get(ElementTy, S);
  return true;
}

// The lanes of the constant arguments as floating-point constants of one
// element type (scalars: one lane); false when one is not.
bool constantLanes(CallInst &Call, unsigned Arguments, Type *Ty,
                   SmallVectorImpl<SmallVector<const ConstantFP *, 2>> &Lanes) {
  // More operands than Arguments are accepted for sincos, whose pointers follow x. visitCall
  // checks the exact count itself.
  if (Call.arg_size() < Arguments || Arguments == 0)
    return false;
  unsigned N = 1;
  // A scalable vector has no lane count known at compile time and is refused.
  if (auto *VectorTy = dyn_cast<FixedVectorType>(Ty))
    N = VectorTy->getNumElements();
  else if (Ty->isVectorTy())
    return false;
  Lanes.assign(N, {});
  for (unsigned A = 0; A != Arguments; ++A) {
    auto *C = dyn_cast<Constant>(Call.getArgOperand(A));
    if (!C || C->getType() != Ty)
      return false;
    for (unsigned L = 0; L != N; ++L) {
      // An undef or poison lane is no ConstantFP, so a single one keeps the whole call from
      // folding. Lanes is indexed by lane first, then by argument: for pow on two lanes, Lanes[1]
      // holds x and y of the second.
      auto *Lane = dyn_cast_or_null<ConstantFP>(
          Ty->isVectorTy() ? C->getAggregateElement(L) : C);
      if (!Lane)
        return false;
      Lanes[L].push_back(Lane);
    }
  }
  return true;
}

// Only direct calls of a declaration qualify: a function with a body in this module defines its
// own result.
bool isFoldableCallee(const CallInst &Call) {
  const Function *Callee = Call.getCalledFunction();
  return Callee && Callee->getFunctionType() == Call.getFunctionType() &&
         Callee->isDeclaration();
}

} // namespace

// For example, acos in double precision gives "Sleef_cinz_acosd1_u10purec" and fmod in single
// precision "Sleef_cinz_fmodf1_purec". A number without a row gives an empty string.
std::string getDeterministicFunctionName(unsigned Number, bool Double) {
  const FoldRow *Row = rowOf(Number);
  if (!Row)
    return std::string();
  return std::string("Sleef_cinz_") + Row->Base + (Double ? "d1" : "f1") +
         Row->Accuracy + "purec";
}

bool canFoldDeterministically(unsigned Number, bool Double) {
  const FoldRow *Row = rowOf(Number);
  return Row && hostFunction(*Row, Double);
}

// Returns nullopt when the number has no row or the library lacks the function. Only the first
// result comes back, so sincos yields the sine.
template <typename T> std::optional<T> foldWithRow(unsigned Number, T X, T Y) {
  const FoldRow *Row = rowOf(Number);
  T R, S;
  if (!Row || !compute<T>(*Row, X, Y, R, S))
    return std::nullopt;
  return R;
}

// NaN also stands for a missing library function; a caller that must tell the two apart can use
// foldDeterministic.
double deterministic_pow(double X, double Y) {
  return foldWithRow<double>(Intrinsic_pow, X, Y)
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

std::optional<double> foldDeterministic(unsigned Number, double X, double Y) {
  return foldWithRow<double>(Number, X, Y);
}

std::optional<float> foldDeterministic(unsigned Number, float X, float Y) {
  return foldWithRow<float>(Number, X, Y);
}

bool DeterministicConstantFolding::visitSinCos(CallInst &Call) {
  if (Call.arg_size() != 3)
    return false;
  Type *Ty = Call.getArgOperand(0)->getType();
  SmallVector<SmallVector<const ConstantFP *, 2>, 8> Lanes;
  if (!constantLanes(Call, 1, Ty, Lanes))
    return false;
  // Never null, as FoldRows lists sincos.
  const FoldRow &Row = *rowOf(Intrinsic_sincos);
  Type *ElementTy = Ty->getScalarType();
  SmallVector<Constant *, 8> Sines, Cosines;
  // All lanes are computed before the IR is touched, so a failure on a later lane leaves the call
  // intact.
  for (auto &Lane : Lanes) {
    Constant *Sine, *Cosine;
    if (!computeConstants(Row, ElementTy, Lane, Sine, Cosine))
      return false;
    Sines.push_back(Sine);
    Cosines.push_back(Cosine);
  }
  Constant *SineValue = Sines[0], *CosineValue = Cosines[0];
  if (Ty->isVectorTy()) {
    // Vector lanes are stored as an array, which puts the lanes one after the other in memory.
    ArrayType *ArrayTy = ArrayType::get(ElementTy, Sines.size());
    SineValue = ConstantArray::get(ArrayTy, Sines);
    CosineValue = ConstantArray::get(ArrayTy, Cosines);
  }
  // The pointers may be unaligned, as for the run-time body's stores.
  IRBuilder<> B(&Call);
  B.CreateAlignedStore(SineValue, Call.getArgOperand(1), Align(1));
  B.CreateAlignedStore(CosineValue, Call.getArgOperand(2), Align(1));
  Call.eraseFromParent();
  return true;
}

// On true the call has been erased and the reference is dead; on false nothing has changed.
bool DeterministicConstantFolding::visitCall(CallInst &Call,
                                             const DataLayout &DL) {
  if (!isFoldableCallee(Call))
    return false;
  Function *Callee = Call.getCalledFunction();
  StringRef Base;
  unsigned Number = trelk_GetIntrinsicId(*Callee, Base);
  // Taken out first, since its results go through pointers and not through the call's value, which
  // the code below replaces.
  if (Number == Intrinsic_sincos)
    return visitSinCos(Call);
  if (Number == NotAnIntrinsic) {
    // Once mapped to a number, an LLVM intrinsic no longer reaches LLVM's folder below: if the
    // library cannot compute it, the call stays for run time.
    for (const LlvmRow &Row : LlvmRows)
      if (Row.Id == Callee->getIntrinsicID())
        Number = Row.Number;
    if (Number == NotAnIntrinsic) {
      // Calls that are neither own intrinsics nor in LlvmRows are left to LLVM's constant folder.
      Constant *C = ConstantFoldInstruction(&Call, DL, /*TLI=*/nullptr);
      if (!C)
        return false;
      Call.replaceAllUsesWith(C);
      Call.eraseFromParent();
      return true;
    }
  }
  const FoldRow *Row = rowOf(Number);
  if (!Row || Row->Number == Intrinsic_sincos)
    return false;

  // The result type also fixes the type of every argument, as constantLanes rejects an operand of
  // another type.
  Type *Ty = Call.getType();
  SmallVector<SmallVector<const ConstantFP *, 2>, 8> Lanes;
  if (Call.arg_size() != Row->Arguments ||
      !constantLanes(Call, Row->Arguments, Ty, Lanes))
    return false;
  SmallVector<Constant *, 8> Results;
  for (auto &Lane : Lanes) {
    Constant *Result, *Unused;
    if (!computeConstants(*Row, Ty->getScalarType(), Lane, Result, Unused))
      return false;
    Results.push_back(Result);
  }
  Call.replaceAllUsesWith(Ty->isVectorTy() ? ConstantVector::get(Results)
                                           : Results[0]);
  Call.eraseFromParent();
  return true;
}

bool DeterministicConstantFolding::run(Function &F) {
  // The calls are collected up front because folding erases instructions, which would upset a walk
  // over the function.
  SmallVector<CallInst *, 32> Work;
  for (Instruction &I : instructions(F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      Work.push_back(Call);
  if (Work.empty())
    return false;

  const DataLayout &DL = F.getDataLayout();
  bool Changed = false;
  bool Again;
  // Ends because every further round needs a fold in the last one, and each fold clears an entry
  // of Work for good.
  do {
    Again = false;
    for (CallInst *&Call : Work) {
      if (!Call)
        continue;
      // The users have to be noted before visitCall, which erases the call and with it the list of
      // its users.
      SmallSetVector<Instruction *, 16> Candidates;
      for (User *U : Call->users())
        if (auto *I = dyn_cast<Instruction>(U))
          Candidates.insert(I);
      if (!visitCall(*Call, DL))
        continue;
      Call = nullptr;
      // A folded call may make an earlier call's arguments constant.
      Changed = Again = true;
      // Carries the constant on through plain instructions. In sqrt(cos(0) + 3) the cosine becomes
      // 1 and the addition 4, after which the sqrt call has a constant argument and folds when
      // Work reaches it.
      while (!Candidates.empty()) {
        Instruction *I = Candidates.pop_back_val();
        // Calls are left to Work, which may still hold a pointer to them; erasing one here would
        // leave that pointer dangling.
        if (isa<CallBase>(I))
          continue;
        Constant *C = ConstantFoldInstruction(I, DL, /*TLI=*/nullptr);
        if (!C)
          continue;
        // Collected before the replacement, which empties the list of users.
        for (User *U : I->users())
          if (auto *UI = dyn_cast<Instruction>(U))
            if (UI != I)
              Candidates.insert(UI);
        I->replaceAllUsesWith(C);
        I->eraseFromParent();
      }
    }
  } while (Again);
  return Changed;
}

// Covers only declarations present when it runs; an intrinsic declared later is unmarked.
// visitCall does not look at the attribute, so marked calls still fold there.
void markFoldedIntrinsicsStrict(Module &M) {
  for (Function &F : M)
    for (const LlvmRow &Row : LlvmRows)
      if (F.getIntrinsicID() == Row.Id)
        F.addFnAttr(Attribute::StrictFP);
}

PreservedAnalyses
DeterministicConstantFoldingPass::run(Function &F, FunctionAnalysisManager &) {
  return DeterministicConstantFolding().run(F) ? PreservedAnalyses::none()
                                               : PreservedAnalyses::all();
}

void trelk_AddDeterministicConstantFoldingPass(
    TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(DeterministicConstantFoldingPass());
}

} // namespace trelk
