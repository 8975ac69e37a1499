//===- 94_pass_peephole.cpp - Local rewrites proven by scalar evolution ---===//

#include "passes/94_pass_peephole.h"

#include "llvm/ADT/APFloat.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/PatternMatch.h"

#include <cmath>
#include <cstdint>
#include <limits>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace trelk {

namespace {

// The square root of \p V rounded once to its own format; none for formats
// other than half, float and double.
std::optional<APFloat> correctlyRoundedRoot(const APFloat &V) {
  const fltSemantics &Sem = V.getSemantics();
  if (&Sem != &APFloat::IEEEhalf() && &Sem != &APFloat::IEEEsingle() &&
      &Sem != &APFloat::IEEEdouble())
    return std::nullopt;
  bool LosesInfo;
  APFloat Wide = V;
  Wide.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &LosesInfo);
  // A double root rounded to half or float is correctly rounded: double
  // carries more than twice their precision plus two bits.
  APFloat Root(std::sqrt(Wide.convertToDouble()));
  Root.convert(Sem, APFloat::rmNearestTiesToEven, &LosesInfo);
  return Root;
}

// The exact square of one lane, when comparing the radicand with it keeps
// the comparison's outcome for every radicand.
ConstantFP *squaredLane(ConstantFP &Lane, CmpInst::Predicate Predicate) {
  const APFloat &C = Lane.getValueAPF();
  if (!C.isFiniteNonZero() || C.isNegative())
    return nullptr;
  APFloat Square = C;
  if (Square.multiply(C, APFloat::rmTowardPositive) != APFloat::opOK)
    return nullptr;
  // Between the square and its neighbour on the predicate's side lies no
  // radicand: the neighbour's root must differ from C.
  bool Below = Predicate == CmpInst::FCMP_OLT ||
               Predicate == CmpInst::FCMP_OGE ||
               Predicate == CmpInst::FCMP_ULT || Predicate == CmpInst::FCMP_UGE;
  APFloat Neighbour = Square;
  Neighbour.next(/*nextDown=*/Below);
  std::optional<APFloat> Root = correctlyRoundedRoot(Neighbour);
  if (!Root || Root->bitwiseIsEqual(C))
    return nullptr;
  return ConstantFP::get(Lane.getContext(), Square);
}

bool isOrderingPredicate(CmpInst::Predicate P) {
  switch (P) {
  case CmpInst::FCMP_OGT:
  case CmpInst::FCMP_OGE:
  case CmpInst::FCMP_OLT:
  case CmpInst::FCMP_OLE:
  case CmpInst::FCMP_UGT:
  case CmpInst::FCMP_UGE:
  case CmpInst::FCMP_ULT:
  case CmpInst::FCMP_ULE:
    return true;
  default:
    return false;
  }
}

Value *squareRootArgument(Value *V) {
  auto *Call = dyn_cast<CallInst>(V);
  const Function *Callee = Call ? Call->getCalledFunction() : nullptr;
  if (!Callee || Callee->getIntrinsicID() != Intrinsic::sqrt)
    return nullptr;
  return Call->getArgOperand(0);
}

} // namespace

Constant *replaceWithSquaredConstant(Constant *C,
                                     CmpInst::Predicate Predicate) {
  if (auto *Scalar = dyn_cast<ConstantFP>(C))
    return squaredLane(*Scalar, Predicate);
  auto *Lanes = dyn_cast<FixedVectorType>(C->getType());
  if (!Lanes)
    return nullptr;
  SmallVector<Constant *, 8> Squares;
  for (unsigned I = 0, E = Lanes->getNumElements(); I != E; ++I) {
    auto *Lane = dyn_cast_or_null<ConstantFP>(C->getAggregateElement(I));
    ConstantFP *Square = Lane ? squaredLane(*Lane, Predicate) : nullptr;
    if (!Square)
      return nullptr;
    Squares.push_back(Square);
  }
  return ConstantVector::get(Squares);
}

bool Peephole::run(Function &F, LoopInfo &Loops, ScalarEvolution &Evolution) {
  LI = &Loops;
  SE = &Evolution;
  Changed = false;
  for (BasicBlock &Block : F)
    for (Instruction &I : make_early_inc_range(Block)) {
      if (auto *BO = dyn_cast<BinaryOperator>(&I))
        visitBinaryOperator(*BO);
      else if (auto *ZExt = dyn_cast<ZExtInst>(&I))
        visitZExt(*ZExt);
      else if (auto *SExt = dyn_cast<SExtInst>(&I))
        visitSExt(*SExt);
      else if (auto *Cmp = dyn_cast<FCmpInst>(&I))
        visitFCmp(*Cmp);
      else if (auto *Call = dyn_cast<CallInst>(&I))
        visitCall(*Call);
    }
  LI = nullptr;
  SE = nullptr;
  return Changed;
}

const SCEV *Peephole::scev(Value *V) {
  if (auto *I = dyn_cast<Instruction>(V))
    if (Loop *L = LI->getLoopFor(I->getParent()))
      return SE->getSCEVAtScope(V, L);
  return SE->getSCEV(V);
}

void Peephole::visitBinaryOperator(BinaryOperator &BO) {
  switch (BO.getOpcode()) {
  case Instruction::Add:
  case Instruction::Sub:
  case Instruction::Mul: {
    if (BO.hasNoSignedWrap() || BO.hasNoUnsignedWrap() ||
        !SE->isSCEVable(BO.getType()))
      return;
    const SCEV *LHS = scev(BO.getOperand(0));
    const SCEV *RHS = scev(BO.getOperand(1));
    bool Signed =
        SE->willNotOverflow(BO.getOpcode(), /*Signed=*/true, LHS, RHS, &BO);
    bool Unsigned =
        SE->willNotOverflow(BO.getOpcode(), /*Signed=*/false, LHS, RHS, &BO);
    if (Signed)
      BO.setHasNoSignedWrap();
    if (Unsigned)
      BO.setHasNoUnsignedWrap();
    Changed = true;
    return;
  }
  case Instruction::AShr: {
    if (!SE->isSCEVable(BO.getType()) ||
        !SE->isKnownNonNegative(scev(BO.getOperand(0))))
      return;
    IRBuilder<> Builder(&BO);
    Value *Logical = Builder.CreateLShr(BO.getOperand(0), BO.getOperand(1), "",
                                        BO.isExact());
    Logical->takeName(&BO);
    BO.replaceAllUsesWith(Logical);
    BO.eraseFromParent();
    Changed = true;
    return;
  }
  default:
    return;
  }
}

void Peephole::widenShift(CastInst &Ext, BinaryOperator &Shift) {
  // The shifted value is extended as the result was, the amount with zeros.
  IRBuilder<> Builder(&Shift);
  Builder.SetCurrentDebugLocation(Ext.getDebugLoc());
  Value *Wide =
      Builder.CreateCast(Ext.getOpcode(), Shift.getOperand(0), Ext.getType());
  Value *Amount = Builder.CreateZExt(Shift.getOperand(1), Ext.getType());
  Builder.SetCurrentDebugLocation(Shift.getDebugLoc());
  Value *Shifted = Builder.CreateBinOp(Shift.getOpcode(), Wide, Amount);
  if (auto *I = dyn_cast<Instruction>(Shifted))
    I->copyIRFlags(&Shift);
  Ext.replaceAllUsesWith(Shifted);
  Ext.eraseFromParent();
  if (Shift.use_empty())
    Shift.eraseFromParent();
  Changed = true;
}

void Peephole::visitSExt(SExtInst &SExt) {
  auto *Shift = dyn_cast<BinaryOperator>(SExt.getOperand(0));
  if (Shift && Shift->getOpcode() == Instruction::AShr)
    widenShift(SExt, *Shift);
}

void Peephole::visitZExt(ZExtInst &ZExt) {
  // Without no-unsigned-wrap the narrow shift drops bits the wide one keeps.
  auto *Shift = dyn_cast<BinaryOperator>(ZExt.getOperand(0));
  if (Shift && Shift->getOpcode() == Instruction::Shl &&
      Shift->hasNoUnsignedWrap())
    widenShift(ZExt, *Shift);
}

void Peephole::visitFCmp(FCmpInst &Cmp) {
  if (!Cmp.hasNoNaNs() || !isOrderingPredicate(Cmp.getPredicate()))
    return;
  // One side a square root, the other a constant: two roots compare unlike
  // their radicands when both round to one value.
  for (unsigned Root = 0; Root != 2; ++Root) {
    Value *Radicand = squareRootArgument(Cmp.getOperand(Root));
    auto *Bound = dyn_cast<Constant>(Cmp.getOperand(1 - Root));
    if (!Radicand || !Bound)
      continue;
    CmpInst::Predicate RootOnLeft =
        Root == 0 ? Cmp.getPredicate() : Cmp.getSwappedPredicate();
    Constant *Square = replaceWithSquaredConstant(Bound, RootOnLeft);
    if (!Square)
      return;
    Cmp.setOperand(Root, Radicand);
    Cmp.setOperand(1 - Root, Square);
    Changed = true;
    return;
  }
}

void Peephole::visitCall(CallInst &Call) {
  const Function *Callee = Call.getCalledFunction();
  if (!Callee || !Callee->isDeclaration() ||
      Callee->getIntrinsicID() != Intrinsic::expect)
    return;
  if (auto *Expected = dyn_cast<ConstantInt>(Call.getArgOperand(1)))
    propagateExpectToBranchWeights(Call, *Expected);
}

void Peephole::propagateExpectToBranchWeights(CallInst &Expect,
                                              const ConstantInt &Expected) {
  constexpr uint32_t Likely = std::numeric_limits<uint32_t>::max();
  Value *Condition = Expect.getArgOperand(0);
  MDBuilder Weights(Expect.getContext());
  for (User *U : make_early_inc_range(Expect.users())) {
    auto *Branch = dyn_cast<BranchInst>(U);
    if (!Branch)
      continue;
    if (!Branch->getMetadata(LLVMContext::MD_prof))
      Branch->setMetadata(
          LLVMContext::MD_prof,
          Expected.isZero()
              ? Weights.createBranchWeights(0, Likely, /*IsExpected=*/false)
              : Weights.createBranchWeights(Likely, 0, /*IsExpected=*/false));
    Branch->setCondition(Condition);
    Changed = true;
  }
  if (Expect.use_empty()) {
    Expect.eraseFromParent();
    Changed = true;
  } else if (auto *Constant = dyn_cast<llvm::Constant>(Condition)) {
    Expect.replaceAllUsesWith(Constant);
    Expect.eraseFromParent();
    Changed = true;
  }
}

PreservedAnalyses PeepholePass::run(Function &F, FunctionAnalysisManager &FAM) {
  bool Changed = Worker.run(F, FAM.getResult<LoopAnalysis>(F),
                            FAM.getResult<ScalarEvolutionAnalysis>(F));
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void trelk_AddPeepholePass(TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(PeepholePass());
}

} // namespace trelk
