//===- arithmetic.cpp - Arithmetic, comparison and conversion ------------===//

#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/types.h"
#include "intrinsics/entry_points.h"

#include "llvm/IR/ConstantFolder.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;

namespace trelk {

namespace {

// Turns typed operations into LLVM instructions by table lookup. The operation or comparison
// indexes a row of opcodes or predicates, and the type of the left operand, together with a flag,
// picks the column. Cases the tables cannot express, such as floating-point remainder, wrap flags
// and pointer equality, are handled around the lookup. The conversions below instead mostly let
// LLVM derive the cast from the two types and their signedness.
enum class FlagKind { NoWrap, Signed, None };

struct BinaryRow {
  Instruction::BinaryOps Float;
  Instruction::BinaryOps Integer;
  Instruction::BinaryOps SignedInteger;
  FlagKind Flag;
};

// Indexed by the value of BinaryOperation. Rows and enumerators expand from the same list, so
// their order cannot drift apart.
constexpr BinaryRow BinaryRows[] = {
#define TRELK_BINARY_ROW(Name, FloatOp, IntOp, SignedOp, Flag)                 \
  {Instruction::FloatOp, Instruction::IntOp, Instruction::SignedOp,            \
   FlagKind::Flag},
    TRELK_BINARY_OPERATIONS(TRELK_BINARY_ROW)
#undef TRELK_BINARY_ROW
};

enum class ComparisonForm { Ordered, Equality };

struct ComparisonRow {
  CmpInst::Predicate Signed;
  CmpInst::Predicate Unsigned;
  CmpInst::Predicate Ordered;
  CmpInst::Predicate Unordered;
  ComparisonForm Form;
};

constexpr ComparisonRow ComparisonRows[] = {
#define TRELK_COMPARISON_ROW(Name, Signed, Unsigned, OrderedPred,              \
                             UnorderedPred, Form)                              \
  {CmpInst::Signed, CmpInst::Unsigned, CmpInst::OrderedPred,                   \
   CmpInst::UnorderedPred, ComparisonForm::Form},
    TRELK_COMPARISONS(TRELK_COMPARISON_ROW)
#undef TRELK_COMPARISON_ROW
};

bool isFloatingPoint(const Value *V) {
  return V->getType()->getScalarType()->isFloatingPointTy();
}

} // namespace

Value *createBinaryOperation(TrelkCustomFunctionBodyBuilder &B,
                             BinaryOperation Op, Value *LHS, Value *RHS,
                             bool Flag) {
  const BinaryRow &Row = BinaryRows[size_t(Op)];
  // Has to come before the lookup: Rem has no floating-point opcode in its row and would otherwise
  // fall through to urem or srem.
  if (Op == BinaryOperation::Rem && isFloatingPoint(LHS))
    return emitOwnIntrinsic(B, Intrinsic_fmod, "fmod", {LHS, RHS});
  if (Row.Float != Instruction::BinaryOpsEnd && isFloatingPoint(LHS))
    return B.CreateBinOp(Row.Float, LHS, RHS);
  // For Div the flag selects sdiv over udiv, for ShiftRight ashr over lshr.
  if (Row.Flag == FlagKind::Signed)
    return B.CreateBinOp(Flag ? Row.SignedInteger : Row.Integer, LHS, RHS);
  // Past this point only Add, Sub and Mul with the flag set remain.
  if (Row.Flag != FlagKind::NoWrap || !Flag)
    return B.CreateBinOp(Row.Integer, LHS, RHS);
  // As IRBuilder's CreateAdd and friends do with both wrap flags.
  if (Value *Folded = ConstantFolder().FoldNoWrapBinOp(
          Row.Integer, LHS, RHS, /*HasNUW=*/true, /*HasNSW=*/true))
    return Folded;
  // Built directly because the wrap flags need an instruction to sit on, while CreateBinOp may
  // return a folded constant.
  BinaryOperator *Result =
      B.Insert(BinaryOperator::Create(Row.Integer, LHS, RHS));
  Result->setHasNoUnsignedWrap();
  Result->setHasNoSignedWrap();
  return Result;
}

Value *createComparison(TrelkCustomFunctionBodyBuilder &B, Comparison Cmp,
                        Value *LHS, Value *RHS, bool UnsignedOrUnordered) {
  const ComparisonRow &Row = ComparisonRows[size_t(Cmp)];
  // With a NaN operand LessThan is false when ordered and true when unordered, whereas NotEqual is
  // true either way.
  if (isFloatingPoint(LHS))
    return B.CreateFCmp(UnsignedOrUnordered ? Row.Unordered : Row.Ordered, LHS,
                        RHS);
  // Ordered comparisons, and vectors of pointers, skip this and compare the pointers directly.
  if (Row.Form == ComparisonForm::Equality && LHS->getType()->isPointerTy()) {
    LHS = B.CreatePtrToInt(LHS, B.getInt64Ty());
    RHS = B.CreatePtrToInt(RHS, B.getInt64Ty());
  }
  return B.CreateICmp(UnsignedOrUnordered ? Row.Unsigned : Row.Signed, LHS,
                      RHS);
}

Value *createNot(TrelkCustomFunctionBodyBuilder &B, Value *V) {
  return B.CreateXor(V, Constant::getAllOnesValue(V->getType()));
}

Value *createNeg(TrelkCustomFunctionBodyBuilder &B, Value *V) {
  if (isFloatingPoint(V))
    return B.CreateFNeg(V);
  // The subtraction wraps, so the smallest value maps to itself: in i8, 0 - (-128) is -128.
  return B.CreateSub(Constant::getNullValue(V->getType()), V);
}

Value *convertTo(TrelkCustomFunctionBodyBuilder &B, Value *V, bool SourceSigned,
                 Type *DestTy, bool DestinationSigned) {
  // inttoptr zero-extends a narrower integer: an i32 -1 would become 0xFFFFFFFF in a 64-bit
  // pointer. Extending by sign first keeps all bits set.
  if (SourceSigned && DestTy->isPointerTy()) {
    const Module &M = *B.getFunction()->getParent();
    uint64_t PointerBytes = typeAllocSize(M, DestTy);
    if (typeAllocSize(M, V->getType()) < PointerBytes)
      V = B.CreateSExt(V, B.getIntNTy(unsigned(PointerBytes * 8)));
  }
  Instruction::CastOps Op =
      CastInst::getCastOpcode(V, SourceSigned, DestTy, DestinationSigned);
  return B.CreateCast(Op, V, DestTy);
}

Value *convertToBool1(TrelkCustomFunctionBodyBuilder &B, Value *V) {
  Type *Ty = V->getType();
  if (Ty->isIntegerTy(1))
    return V;
  // sext maps true to a nonzero value, so its i1 operand already is the answer and no comparison
  // is needed. An i1 behind a zext is not recognised and gets compared.
  if (auto *Widened = dyn_cast<SExtInst>(V))
    if (Widened->getOperand(0)->getType()->isIntegerTy(1))
      return Widened->getOperand(0);
  // The comparison is ordered, so NaN gives false, as do 0.0 and -0.0.
  if (Ty->isFloatingPointTy())
    return B.CreateFCmpONE(V, ConstantFP::get(Ty, 0.0));
  return B.CreateICmpNE(V, Constant::getNullValue(Ty));
}

// Treating the source as unsigned makes true become 1; as a signed i1 it would become -1.
Value *convertBool1To(TrelkCustomFunctionBodyBuilder &B, Value *V, Type *Ty) {
  Instruction::CastOps Op = CastInst::getCastOpcode(V, /*SrcIsSigned=*/false,
                                                    Ty, /*DstIsSigned=*/false);
  return B.CreateCast(Op, V, Ty);
}

Value *pointerToInt(TrelkCustomFunctionBodyBuilder &B, Value *V, Type *IntTy) {
  return B.CreatePtrToInt(V, IntTy);
}

Value *intToPointer(TrelkCustomFunctionBodyBuilder &B, Value *V, Type *PtrTy) {
  return B.CreateIntToPtr(V, PtrTy);
}

Value *bitCastTo(TrelkCustomFunctionBodyBuilder *B, Value *V, Type *Ty) {
  if (B)
    return B->CreateBitCast(V, Ty);
  return ConstantExpr::getBitCast(cast<Constant>(V), Ty);
}

Constant *sizeOf(Type *Ty) { return ConstantExpr::getSizeOf(Ty); }

} // namespace trelk
