//===- arithmetic.h - Arithmetic, comparison and conversion -----*- C++ -*-===//
//
// One operation serves integers and floating point: the first operand's
// scalar type chooses the instruction. Signedness travels as a flag. Every
// builder returns what LLVM's IR builder returns, a folded constant when the
// operands are constants.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_ARITHMETIC_H
#define TRELK_BUILDER_ARITHMETIC_H

#include "llvm/IR/Constant.h"
#include "llvm/IR/Type.h"
#include "llvm/IR/Value.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

// X(Name, floating-point opcode or BinaryOpsEnd for none, integer opcode,
//   signed integer opcode, meaning of the flag: NoWrap, Signed or None).
// A floating-point Rem is the fmod intrinsic, not the row's frem.
#define TRELK_BINARY_OPERATIONS(X)                                             \
  X(Add, FAdd, Add, Add, NoWrap)                                               \
  X(Sub, FSub, Sub, Sub, NoWrap)                                               \
  X(Mul, FMul, Mul, Mul, NoWrap)                                               \
  X(Div, FDiv, UDiv, SDiv, Signed)                                             \
  X(Rem, BinaryOpsEnd, URem, SRem, Signed)                                     \
  X(And, BinaryOpsEnd, And, And, None)                                         \
  X(Or, BinaryOpsEnd, Or, Or, None)                                            \
  X(Xor, BinaryOpsEnd, Xor, Xor, None)                                         \
  X(ShiftLeft, BinaryOpsEnd, Shl, Shl, None)                                   \
  X(ShiftRight, BinaryOpsEnd, LShr, AShr, Signed)

// X(Name, signed integer, unsigned integer, ordered and unordered
//   floating-point predicate, form: Ordered, or Equality, which has no flag
//   and compares two scalar pointers as i64).
#define TRELK_COMPARISONS(X)                                                   \
  X(LessOrEqual, ICMP_SLE, ICMP_ULE, FCMP_OLE, FCMP_ULE, Ordered)              \
  X(LessThan, ICMP_SLT, ICMP_ULT, FCMP_OLT, FCMP_ULT, Ordered)                 \
  X(GreaterOrEqual, ICMP_SGE, ICMP_UGE, FCMP_OGE, FCMP_UGE, Ordered)           \
  X(GreaterThan, ICMP_SGT, ICMP_UGT, FCMP_OGT, FCMP_UGT, Ordered)              \
  X(Equal, ICMP_EQ, ICMP_EQ, FCMP_OEQ, FCMP_OEQ, Equality)                     \
  X(NotEqual, ICMP_NE, ICMP_NE, FCMP_UNE, FCMP_UNE, Equality)

enum class BinaryOperation {
#define TRELK_BINARY_ENUMERATOR(Name, FloatOp, IntOp, SignedOp, Flag) Name,
  TRELK_BINARY_OPERATIONS(TRELK_BINARY_ENUMERATOR)
#undef TRELK_BINARY_ENUMERATOR
};

enum class Comparison {
#define TRELK_COMPARISON_ENUMERATOR(Name, Signed, Unsigned, Ordered,           \
                                    Unordered, Form)                           \
  Name,
  TRELK_COMPARISONS(TRELK_COMPARISON_ENUMERATOR)
#undef TRELK_COMPARISON_ENUMERATOR
};

/// \p Flag is the operation's no-wrap or signed flag; operations without one
/// ignore it.
llvm::Value *createBinaryOperation(TrelkCustomFunctionBodyBuilder &B,
                                   BinaryOperation Op, llvm::Value *LHS,
                                   llvm::Value *RHS, bool Flag);
/// \p UnsignedOrUnordered is ignored by Equal and NotEqual.
llvm::Value *createComparison(TrelkCustomFunctionBodyBuilder &B, Comparison Cmp,
                              llvm::Value *LHS, llvm::Value *RHS,
                              bool UnsignedOrUnordered);
/// Xor with the all-ones value of the type.
llvm::Value *createNot(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V);
/// fneg, or a sub from zero without wrap flags.
llvm::Value *createNeg(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V);

/// The cast llvm::CastInst::getCastOpcode chooses; a signed source narrower
/// than a destination pointer is sign-extended to the pointer's size first.
llvm::Value *convertTo(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                       bool SourceSigned, llvm::Type *DestTy,
                       bool DestinationSigned);
/// \p V as an i1: itself, the i1 behind a sext, or a comparison with zero.
llvm::Value *convertToBool1(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V);
/// zext or uitofp of an i1.
llvm::Value *convertBool1To(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                            llvm::Type *Ty);
llvm::Value *pointerToInt(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                          llvm::Type *IntTy);
llvm::Value *intToPointer(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                          llvm::Type *PtrTy);
/// A bitcast through \p B, or without a builder the constant bitcast of
/// \p V, which is then a constant.
llvm::Value *bitCastTo(TrelkCustomFunctionBodyBuilder *B, llvm::Value *V,
                       llvm::Type *Ty);
/// The allocation size of \p Ty, an i64 constant expression.
llvm::Constant *sizeOf(llvm::Type *Ty);

} // namespace trelk

#endif
