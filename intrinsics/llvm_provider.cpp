//===- llvm_provider.cpp - Own intrinsics from LLVM intrinsics -----------===//

#include "intrinsics/llvm_provider.h"

#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/constants.h"
#include "builder/function_attributes.h"
#include "builder/linkage.h"
#include "builder/memory.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"
#include "builder/vectors.h"
#include "intrinsics/intrinsic_names.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/IntrinsicsX86.h"

using namespace llvm;

namespace trelk {

namespace {

// Gives the library's own intrinsics bodies made of LLVM intrinsics and plain instructions.
// LlvmIntrinsicProvider reads the intrinsic's number from the declaration's name; before
// finalisation it handles only fmod, and at finalisation it passes the number to
// implementAtFinalization. That function asks hasFinalizationBody first, then opens a body, lets
// createFinalizationBody emit the value and returns it. The trelk_llvm_ functions emit at the
// builder they are given and leave the function's frame to their caller. Processor and float mode,
// read from the target machine, decide between instruction sequences, so results for NaN or
// rounding can differ between targets.
bool isX86Processor(trelk_TargetCpu Cpu) {
  return Cpu >= TargetCpuX86Sse2 && Cpu <= TargetCpuAvx2;
}

// The AVX processors are listed because AVX implies SSE4. createShuffleCompress relies on this
// test, as its byte shuffle needs SSSE3, which SSE4 implies as well.
bool hasSse4(trelk_TargetCpu Cpu) {
  return Cpu == TargetCpuX86Sse4 || Cpu == TargetCpuX64Sse4 ||
         Cpu == TargetCpuAvx || Cpu == TargetCpuAvx2;
}

bool isFastFloatMode(const trelk_TargetMachine &TM) {
  return TM.FloatMode == 3;
}

unsigned laneCount(Type *Ty) {
  return multiLLVMGetVectorNumElements(cast<VectorType>(Ty));
}

// The function being built must already sit in a module, because intrinsic declarations and the
// compress tables are placed there.
Module &moduleOf(TrelkCustomFunctionBodyBuilder &B) {
  return *B.getFunction()->getParent();
}

// OverloadTypes must name exactly the types the intrinsic is overloaded on, and is empty for one
// with a fixed signature such as x86_sse_movmsk_ps.
CallInst *callIntrinsic(TrelkCustomFunctionBodyBuilder &B, Intrinsic::ID Id,
                        ArrayRef<Type *> OverloadTypes,
                        ArrayRef<Value *> Args) {
  Function *Callee =
      multiLLVMGetIntrinsicDeclaration(&moduleOf(B), Id, OverloadTypes);
  return multiLLVMCreateCall(B, Callee, Args);
}

// A call overloaded on the first argument's type.
CallInst *callOverloaded(TrelkCustomFunctionBodyBuilder &B, Intrinsic::ID Id,
                         ArrayRef<Value *> Args) {
  return callIntrinsic(B, Id, {Args[0]->getType()}, Args);
}

Value *add(TrelkCustomFunctionBodyBuilder &B, Value *L, Value *R) {
  return createBinaryOperation(B, BinaryOperation::Add, L, R, false);
}

Value *mul(TrelkCustomFunctionBodyBuilder &B, Value *L, Value *R) {
  return createBinaryOperation(B, BinaryOperation::Mul, L, R, false);
}

Value *lane(TrelkCustomFunctionBodyBuilder &B, Value *V, unsigned Lane) {
  return vectorGetComponentFixed(B, V, Lane);
}

// A left fold of the lanes from lane 0.
template <typename CombineFn>
Value *foldLanes(TrelkCustomFunctionBodyBuilder &B, Value *V,
                 CombineFn Combine) {
  // Starting from lane 0 instead of a neutral element lets the same fold serve sums, minima and
  // logical AND, and a one-lane vector comes back as its lane. Three lanes combine as (x0, x1),
  // then x2; for floating point that order affects rounding.
  Value *Result = lane(B, V, 0);
  for (unsigned I = 1, E = laneCount(V->getType()); I != E; ++I)
    Result = Combine(Result, lane(B, V, I));
  return Result;
}

// max, maxUnsigned, min and minUnsigned: NaN in either argument wins unless
// the float mode is fast.
Value *createMinMax(const trelk_TargetMachine &TM,
                    TrelkCustomFunctionBodyBuilder &B, Comparison Cmp,
                    bool Unsigned, Value *A, Value *Bv) {
  if (!A->getType()->isFPOrFPVectorTy())
    return B.CreateSelect(createComparison(B, Cmp, A, Bv, Unsigned), A, Bv);
  // The comparison is false when either side is NaN, so a false result alone does not say which
  // operand to return.
  Value *Ordered = createComparison(B, Cmp, A, Bv, false);
  // Fast mode takes the second operand whenever the comparison fails: max(NaN, 1) gives 1, but
  // max(1, NaN) gives NaN.
  if (isFastFloatMode(TM))
    return B.CreateSelect(Ordered, A, Bv);
  // Only NaN is unordered with itself. For max(NaN, 1) the comparison fails and A is NaN, so A is
  // returned; for max(1, NaN) A is a number, so B is returned, which is the NaN. The same inner
  // choice yields 3 for max(1, 3).
  Value *ANaN = B.CreateFCmpUNO(A, A);
  return B.CreateSelect(Ordered, A, B.CreateSelect(ANaN, A, Bv));
}

Value *createNumMinMax(const trelk_TargetMachine &TM,
                       TrelkCustomFunctionBodyBuilder &B, bool Max,
                       ArrayRef<Value *> Args) {
  // The select returns the second operand when the comparison fails, so in fast mode maxnum(1,
  // NaN) is NaN, whereas the LLVM intrinsic below returns the operand that is a number, here 1.
  if (isFastFloatMode(TM)) {
    Comparison Cmp = Max ? Comparison::GreaterThan : Comparison::LessThan;
    return B.CreateSelect(createComparison(B, Cmp, Args[0], Args[1], false),
                          Args[0], Args[1]);
  }
  return callOverloaded(B, Max ? Intrinsic::maxnum : Intrinsic::minnum,
                        {Args[0], Args[1]});
}

// Floating point goes through fabs because a comparison with zero would keep -0.0 as it is, while
// fabs clears the sign bit. Integers choose between X and 0 - X lane by lane; the comparison is
// signed.
Value *createAbs(TrelkCustomFunctionBodyBuilder &B, Value *X) {
  Type *Ty = X->getType();
  if (Ty->isFPOrFPVectorTy())
    return callOverloaded(B, Intrinsic::fabs, {X});
  Value *Zero = Constant::getNullValue(Ty);
  Value *NonNegative =
      createComparison(B, Comparison::GreaterOrEqual, X, Zero, false);
  Value *Negated =
      createBinaryOperation(B, BinaryOperation::Sub, Zero, X, false);
  return B.CreateSelect(NonNegative, X, Negated);
}

// cmax, cmaxUnsigned, cmin and cminUnsigned.
Value *createHorizontalMinMax(const trelk_TargetMachine &TM,
                              TrelkCustomFunctionBodyBuilder &B, bool Max,
                              bool Unsigned, Value *X) {
  Type *Ty = X->getType();
  // A scalar is its own minimum and maximum.
  if (!Ty->isVectorTy())
    return X;
  // On Arm, outside fast mode, the lanes are folded one pair at a time with maxnum or minnum, so a
  // NaN lane is passed over as long as another lane holds a number.
  if (Ty->isFPOrFPVectorTy() && isArmCpu(TM.Processor) &&
      !isFastFloatMode(TM)) {
    Intrinsic::ID Id = Max ? Intrinsic::maxnum : Intrinsic::minnum;
    return foldLanes(B, X, [&](Value *L, Value *R) {
      return callOverloaded(B, Id, {L, R});
    });
  }
  // Fewer lanes are widened with copies of lane 0; more are all reduced.
  Value *Four =
      laneCount(Ty) > 4 ? X : convertToVector(B, X, 4, /*UndefinedTail=*/false);
  // Repeating lane 0 cannot change a minimum or maximum. Filling with zeros could: the maximum of
  // {-5, -3} would become 0. Signedness matters only for the integer reductions.
  Intrinsic::ID Id;
  if (Ty->isFPOrFPVectorTy())
    Id = Max ? Intrinsic::vector_reduce_fmax : Intrinsic::vector_reduce_fmin;
  else if (Max)
    Id = Unsigned ? Intrinsic::vector_reduce_umax
                  : Intrinsic::vector_reduce_smax;
  else
    Id = Unsigned ? Intrinsic::vector_reduce_umin
                  : Intrinsic::vector_reduce_smin;
  return callOverloaded(B, Id, {Four});
}

Constant *createShuffleMaskArray(LLVMContext &Context) {
  SmallVector<Constant *, 16> Entries;
  for (unsigned I = 0; I != 16; ++I) {
    SmallVector<uint8_t, 16> Bytes;
    for (unsigned K = 0; K != 4; ++K)
      if (!(I & (1u << K)))
        for (unsigned Byte = 0; Byte != 4; ++Byte)
          Bytes.push_back(uint8_t(4 * K + Byte));
    // pshufb writes zero for a control byte with its top bit set, so 128 clears the lanes behind
    // the packed ones.
    Bytes.resize(16, 128);
    Entries.push_back(ConstantDataVector::get(Context, Bytes));
  }
  auto *EntryTy = FixedVectorType::get(Type::getInt8Ty(Context), 16);
  return ConstantArray::get(ArrayType::get(EntryTy, 16), Entries);
}

Constant *createPopcountArray(LLVMContext &Context) {
  SmallVector<uint8_t, 16> Counts;
  for (unsigned I = 0; I != 16; ++I)
    Counts.push_back(uint8_t(4 - llvm::popcount(I)));
  return ConstantDataArray::get(Context, Counts);
}

GlobalVariable *getOrCreateTable(Module &M, StringRef Name,
                                 Constant *(*Create)(LLVMContext &)) {
  // The name is the only key, so each table is built once per module and later bodies share it. An
  // existing global is returned without a look at its type, so a name must not be used for two
  // different tables.
  if (GlobalVariable *G = M.getNamedGlobal(Name))
    return G;
  Constant *Init = Create(M.getContext());
  return new GlobalVariable(M, Init->getType(), /*isConstant=*/false,
                            GlobalValue::InternalLinkage, Init, Name);
}

// Packs the selected lanes with one byte shuffle; all 16 bytes are stored.
Value *createShuffleCompress(TrelkCustomFunctionBodyBuilder &B, Value *V,
                             Value *Out, Value *Mask) {
  Module &M = moduleOf(B);
  LLVMContext &Context = M.getContext();
  auto *I32x4 = FixedVectorType::get(B.getInt32Ty(), 4);
  auto *F32x4 = FixedVectorType::get(B.getFloatTy(), 4);
  auto *I8x16 = FixedVectorType::get(B.getInt8Ty(), 16);

  // Mask holds one i1 per lane. Inverting and sign-extending it fills the lanes that are left out
  // with ones, and movmsk then collects the four sign bits with lane 0 in bit 0. A mask of {0, 1,
  // 0, 1} gives index 5.
  Value *Unselected = B.CreateSExt(createNot(B, Mask), I32x4);
  Value *Index = callIntrinsic(B, Intrinsic::x86_sse_movmsk_ps, {},
                               {bitCastTo(&B, Unselected, F32x4)});

  GlobalVariable *Shuffles =
      getOrCreateTable(M, CompressShuffleMaskArrayName, createShuffleMaskArray);
  Value *Zero = B.getInt32(0);
  // The leading zero steps through the pointer to the array itself; Index then picks one of its 16
  // entries.
  Value *EntryAddress = createElementAddress(B, Shuffles->getValueType(),
                                             Shuffles, {Zero, Index});
  Value *Entry = createLoad(B, I8x16, EntryAddress, 0, {});
  Value *Packed = callIntrinsic(B, Intrinsic::x86_ssse3_pshuf_b_128, {},
                                {bitCastTo(&B, V, I8x16), Entry});
  // Out needs room for four lanes even when fewer are selected. For lanes {a, b, c, d} and index 5
  // this stores {b, d, 0, 0}.
  createStore(B, Out, Packed, 1, false);

  GlobalVariable *Counts =
      getOrCreateTable(M, CompressPopcountArrayName, createPopcountArray);
  // The same index serves both tables, so the count always agrees with the lanes just packed:
  // index 5 reads 2.
  Value *CountAddress =
      createElementAddress(B, Counts->getValueType(), Counts, {Zero, Index});
  Value *Count = createLoad(B, Type::getInt8Ty(Context), CountAddress, 1, {});
  return B.CreateZExt(Count, B.getInt32Ty());
}

// Writes each selected lane in its own block; only those lanes are stored.
Value *createBranchCompress(TrelkCustomFunctionBodyBuilder &B, Value *V,
                            Value *Out, Value *Mask) {
  Type *ElementTy = cast<VectorType>(V->getType())->getElementType();
  // The output pointer and the count change in some blocks and not in others. Keeping them in
  // local variables lets the blocks join again without phi nodes.
  AllocaInst *Ptr = B.createLocalVariable(Out->getType(), "ptr", 0);
  B.storeLocal(Ptr, Out);
  const char *const Names[] = {"c0", "ic1", "c1", "ic2",
                               "c2", "ic3", "c3", "endc"};
  // Blocks come in pairs: 2 * K writes lane K, and 2 * K + 1 is where both paths meet and the next
  // lane is tested.
  BasicBlock *Blocks[8];
  for (unsigned I = 0; I != 8; ++I)
    Blocks[I] = B.createLabel(Names[I]);
  AllocaInst *Popcount = B.createLocalVariable(B.getInt32Ty(), "popcount", 0);
  B.storeLocal(Popcount, B.getInt32(0));

  for (unsigned K = 0; K != 4; ++K) {
    BasicBlock *Write = Blocks[2 * K];
    BasicBlock *Next = Blocks[2 * K + 1];
    // The mask lane is extracted in the block that ends here, before the insertion point moves. A
    // clear bit jumps past the write and leaves pointer and count alone.
    B.CreateCondBr(lane(B, Mask, K), Write, Next);
    B.SetInsertPoint(Write);
    Value *Address = B.loadLocal(Ptr);
    createStore(B, Address, lane(B, V, K), 1, false);
    // The pointer advances by one element only after a write, so the selected lanes end up next to
    // each other. For a mask of {0, 1, 0, 1}, lane 1 goes to Out[0] and lane 3 to Out[1].
    B.storeLocal(Ptr,
                 createElementAddress(B, ElementTy, Address, {B.getInt32(1)}));
    B.storeLocal(Popcount, add(B, B.loadLocal(Popcount), B.getInt32(1)));
    B.CreateBr(Next);
    // After the last lane this leaves the builder in endc, where the count is loaded and the
    // caller's own instructions continue.
    B.SetInsertPoint(Next);
  }
  return B.loadLocal(Popcount);
}

// An own intrinsic that is one call of an LLVM intrinsic.
struct DirectRow {
  trelk_intrinsic_id Number;
  // Must be overloaded on the type of its first argument alone, because createDirectCall supplies
  // no other overload type.
  Intrinsic::ID Id;
};

// Rows are searched by number, so their order is free as long as no number repeats. round and rint
// are not interchangeable: llvm.round takes 2.5 to 3, while rint follows the current rounding mode
// and gives 2 under round-to-nearest-even.
const DirectRow DirectRows[] = {
    {Intrinsic_cos, Intrinsic::cos},     {Intrinsic_exp2, Intrinsic::exp2},
    {Intrinsic_exp, Intrinsic::exp},     {Intrinsic_log10, Intrinsic::log10},
    {Intrinsic_log, Intrinsic::log},     {Intrinsic_pow, Intrinsic::pow},
    {Intrinsic_sin, Intrinsic::sin},     {Intrinsic_popcount, Intrinsic::ctpop},
    {Intrinsic_sqrt, Intrinsic::sqrt},   {Intrinsic_floor, Intrinsic::floor},
    {Intrinsic_ceil, Intrinsic::ceil},   {Intrinsic_trunc, Intrinsic::trunc},
    {Intrinsic_round, Intrinsic::round}, {Intrinsic_rint, Intrinsic::rint},
    {Intrinsic_log2, Intrinsic::log2},
};

Value *createDirectCall(TrelkCustomFunctionBodyBuilder &B, Intrinsic::ID Id,
                        ArrayRef<Value *> Args) {
  CallInst *Call = callOverloaded(B, Id, Args);
  // The attribute goes on the intrinsic's declaration, not on this call, so it is shared by every
  // call of that declaration in the module.
  Call->getCalledFunction()->addFnAttr(Attribute::StrictFP);
  return Call;
}

// The finalisation body of \p Number, or null when it has none.
Value *createFinalizationBody(const trelk_TargetMachine &TM,
                              TrelkCustomFunctionBodyBuilder &B,
                              trelk_intrinsic_id Number,
                              ArrayRef<Value *> Args) {
  for (const DirectRow &Row : DirectRows)
    if (Row.Number == Number)
      return createDirectCall(B, Row.Id, Args);
  switch (Number) {
  case Intrinsic_dot:
    return trelk_llvm_dot(TM, B, Args);
  case Intrinsic_csum:
    return trelk_llvm_csum(TM, B, Args);
  case Intrinsic_fma:
    return trelk_llvm_fma(TM, B, Args);
  case Intrinsic_mad:
    return trelk_llvm_mad(TM, B, Args);
  case Intrinsic_copysign:
    return trelk_llvm_copysign(TM, B, Args);
  case Intrinsic_max:
  case Intrinsic_maxUnsigned:
    return createMinMax(TM, B, Comparison::GreaterThan,
                        Number == Intrinsic_maxUnsigned, Args[0], Args[1]);
  case Intrinsic_min:
  case Intrinsic_minUnsigned:
    return createMinMax(TM, B, Comparison::LessThan,
                        Number == Intrinsic_minUnsigned, Args[0], Args[1]);
  case Intrinsic_maxnum:
    return trelk_llvm_maxnum(TM, B, Args);
  case Intrinsic_minnum:
    return trelk_llvm_minnum(TM, B, Args);
  case Intrinsic_abs:
    return createAbs(B, Args[0]);
  case Intrinsic_sign:
    return trelk_llvm_sign(TM, B, Args);
  case Intrinsic_cmax:
  case Intrinsic_cmaxUnsigned:
    return createHorizontalMinMax(TM, B, /*Max=*/true,
                                  Number == Intrinsic_cmaxUnsigned, Args[0]);
  case Intrinsic_cmin:
  case Intrinsic_cminUnsigned:
    return createHorizontalMinMax(TM, B, /*Max=*/false,
                                  Number == Intrinsic_cminUnsigned, Args[0]);
  case Intrinsic_any:
    return trelk_llvm_any(TM, B, Args);
  case Intrinsic_all:
    return trelk_llvm_all(TM, B, Args);
  case Intrinsic_bitmask:
    return trelk_llvm_bitmask(TM, B, Args);
  case Intrinsic_lzcnt:
    return trelk_llvm_lzcnt(TM, B, Args);
  case Intrinsic_tzcnt:
    return trelk_llvm_tzcnt(TM, B, Args);
  case Intrinsic_compress:
    return trelk_llvm_compress(TM, B, Args);
  default:
    return nullptr;
  }
}

// This must stay in step with createFinalizationBody: its result goes straight into a return, so a
// number accepted here needs a body there. The last test is a range over the numbers of
// intrinsic_table.def, so a row numbered between fma and mad is accepted too.
bool hasFinalizationBody(trelk_intrinsic_id Number) {
  for (const DirectRow &Row : DirectRows)
    if (Row.Number == Number)
      return true;
  return Number == Intrinsic_dot || Number == Intrinsic_compress ||
         Number == Intrinsic_lzcnt || Number == Intrinsic_tzcnt ||
         (Number >= Intrinsic_fma && Number <= Intrinsic_mad);
}

bool isThreeLaneVector(Type *Ty) {
  return Ty->isVectorTy() && laneCount(Ty) == 3;
}

bool implementAtFinalization(Function &F, const trelk_TargetMachine &TM,
                             trelk_intrinsic_id Number) {
  // The test comes before a body is begun, so a refused declaration is still body-less when the
  // next provider sees it.
  if (!hasFinalizationBody(Number))
    return false;
  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(F, nullptr);
  SmallVector<Value *, 4> Args = loadArguments(*B, F);
  B->createReturn(createFinalizationBody(TM, *B, Number, Args));
  endFunctionBody(B);

  if (Number == Intrinsic_tzcnt && isArmCpu(TM.Processor) &&
      isThreeLaneVector(F.getReturnType())) {
    // optnone keeps the optimiser away from the lane-by-lane result that trelk_llvm_tzcnt builds
    // for this case. LLVM accepts optnone only together with noinline, so the two must be set as a
    // pair.
    setFunctionAttribute(F, AttributeOptNone);
    setFunctionAttribute(F, AttributeNoInline);
  }
  // LLVM requires a function with local linkage to have default visibility and to be dso_local, so
  // these settings belong together.
  F.setLinkage(GlobalValue::InternalLinkage);
  F.setVisibility(GlobalValue::DefaultVisibility);
  F.setDSOLocal(true);
  F.addFnAttr(Attribute::InlineHint);
  return true;
}

// Half precision fmod through double: x - trunc(x / y) * y with the sign of
// x, or x itself when |x| < |y|. Every quotient of two halves (below 2^40)
// keeps its integer part exact in double. Single precision quotients reach
// 2^277, beyond any wider type: its fmod is left to the exact one of the
// shared image.
bool implementFmod(Function &F) {
  // A refusal leaves the declaration without a body, so another provider can still take it.
  Type *Ty = F.getReturnType();
  if (!Ty->getScalarType()->isHalfTy())
    return false;
  Type *WideTy = Type::getDoubleTy(F.getContext());
  if (Ty->isVectorTy())
    WideTy = VectorType::get(WideTy, cast<VectorType>(Ty)->getElementCount());

  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(F, nullptr);
  Value *X = B->loadArgument(0);
  Value *Y = B->loadArgument(1);
  Value *XW = B->CreateFPExt(X, WideTy);
  Value *YW = B->CreateFPExt(Y, WideTy);
  // For -5.5 and 2 the quotient is -2.75, its integer part -2, and the remainder -5.5 + 4 = -1.5.
  // A zero divisor ends in infinity times zero or a NaN quotient, so the result is NaN.
  Value *Q = B->CreateFDiv(XW, YW);
  Value *T = callOverloaded(*B, Intrinsic::trunc, {Q});
  Value *R = B->CreateFSub(XW, B->CreateFMul(T, YW));
  // A zero remainder keeps the dividend's sign, as fmod's.
  Value *RN =
      callOverloaded(*B, Intrinsic::copysign, {B->CreateFPTrunc(R, Ty), X});
  // The select is more than a shortcut: for an infinite divisor the integer part is 0, and 0 times
  // infinity makes the computed remainder NaN, where fmod has to return x. A NaN operand fails the
  // ordered comparison and keeps the computed NaN.
  Value *Smaller = B->CreateFCmpOLT(callOverloaded(*B, Intrinsic::fabs, {X}),
                                    callOverloaded(*B, Intrinsic::fabs, {Y}));
  B->createReturn(B->CreateSelect(Smaller, X, RN));
  endFunctionBody(B);

  // This may change the calling convention, and LLVM makes a call whose convention differs from
  // its callee's undefined. The loop below therefore updates calls of F, but not calls that merely
  // pass F as an argument.
  setFunctionLinkage(F, LinkageInternalFastAlias);
  // The calls so far use the declaration's C convention: they follow.
  for (User *U : F.users())
    if (auto *Call = dyn_cast<CallBase>(U))
      if (Call->getCalledOperand() == &F)
        Call->setCallingConv(F.getCallingConv());
  return true;
}

} // namespace

Value *trelk_llvm_dot(const trelk_TargetMachine &TM,
                      TrelkCustomFunctionBodyBuilder &B,
                      ArrayRef<Value *> Args) {
  // The products are summed by csum, so its order of additions and its rounding apply here too.
  // For scalars the product itself is the result.
  return trelk_llvm_csum(TM, B, {mul(B, Args[0], Args[1])});
}

Value *trelk_llvm_csum(const trelk_TargetMachine &,
                       TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args) {
  Value *X = Args[0];
  Type *Ty = X->getType();
  if (!Ty->isVectorTy())
    return X;
  auto Add = [&](Value *L, Value *R) { return add(B, L, R); };
  Type *ElementTy = Ty->getScalarType();
  // Doubles and vectors without exactly four lanes are added from lane 0 upwards. Four-lane
  // vectors of narrower floats take the pairwise route below, which can round differently.
  if (ElementTy->isDoubleTy() || laneCount(Ty) != 4)
    return foldLanes(B, X, Add);
  if (ElementTy->isIntegerTy())
    return callOverloaded(B, Intrinsic::vector_reduce_add, {X});
  // (x0 + x1) + (x2 + x3) in two vector additions.
  Value *S = vectorShuffleFixed(B, X, X, {1, 1, 3, 3});
  // For {1, 2, 3, 4}, S is {2, 2, 4, 4} and T is {3, 4, 7, 8}. Indices 4 to 7 of the next shuffle
  // read T, so U is {7, 8, 4, 4}, and lane 0 of the final sum is 3 + 7 = 10. The other lanes are
  // leftovers.
  Value *T = add(B, X, S);
  Value *U = vectorShuffleFixed(B, S, T, {6, 7, 2, 3});
  return lane(B, add(B, T, U), 0);
}

Value *trelk_llvm_fma(const trelk_TargetMachine &TM,
                      TrelkCustomFunctionBodyBuilder &B,
                      ArrayRef<Value *> Args) {
  // With AVX2 the product is not rounded before the addition. Other processors get the separate
  // multiply and add of trelk_llvm_mad, so the last bits can depend on the target.
  if (TM.Processor == TargetCpuAvx2)
    return callOverloaded(B, Intrinsic::fma, {Args[0], Args[1], Args[2]});
  return trelk_llvm_mad(TM, B, Args);
}

Value *trelk_llvm_mad(const trelk_TargetMachine &,
                      TrelkCustomFunctionBodyBuilder &B,
                      ArrayRef<Value *> Args) {
  return add(B, mul(B, Args[0], Args[1]), Args[2]);
}

Value *trelk_llvm_maxnum(const trelk_TargetMachine &TM,
                         TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args) {
  return createNumMinMax(TM, B, /*Max=*/true, Args);
}

Value *trelk_llvm_minnum(const trelk_TargetMachine &TM,
                         TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args) {
  return createNumMinMax(TM, B, /*Max=*/false, Args);
}

Value *trelk_llvm_copysign(const trelk_TargetMachine &,
                           TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args) {
  // Magnitude of the first operand, sign of the second: 3 and -0.0 give -3.
  return callOverloaded(B, Intrinsic::copysign, {Args[0], Args[1]});
}

Value *trelk_llvm_sign(const trelk_TargetMachine &,
                       TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args) {
  Value *X = Args[0];
  Type *Ty = X->getType();
  Constant *Zero = Constant::getNullValue(Ty);
  if (Ty->isFPOrFPVectorTy()) {
    // NaN and both zeros give +0.0.
    Value *IsZero = B.CreateFCmpUEQ(X, Zero);
    // The 1.0 takes the sign of X, giving 1.0 or -1.0; for a zero or NaN lane this value is
    // computed but not selected.
    Value *One =
        callOverloaded(B, Intrinsic::copysign, {ConstantFP::get(Ty, 1.0), X});
    return B.CreateSelect(IsZero, Zero, One);
  }
  Value *IsZero = createComparison(B, Comparison::Equal, X, Zero, false);
  Value *Negative = createComparison(B, Comparison::LessThan, X, Zero, false);
  // All bits set is -1 in an integer lane. For -7 Negative holds and the result is -1; for 0 the
  // outer select overrides the 1 chosen here.
  Value *Sign = B.CreateSelect(Negative, Constant::getAllOnesValue(Ty),
                               ConstantInt::get(Ty, 1));
  return B.CreateSelect(IsZero, Zero, Sign);
}

Value *trelk_llvm_any(const trelk_TargetMachine &,
                      TrelkCustomFunctionBodyBuilder &B,
                      ArrayRef<Value *> Args) {
  Value *X = Args[0];
  // Lanes become booleans first, so the result is exactly 0 or 1 whatever the lanes hold: {0, 6,
  // 0} gives 1.
  Value *C = createComparison(B, Comparison::NotEqual, X,
                              Constant::getNullValue(X->getType()), false);
  if (X->getType()->isVectorTy())
    C = createOrReduce(B, C);
  return B.CreateZExt(C, B.getInt32Ty());
}

Value *trelk_llvm_all(const trelk_TargetMachine &TM,
                      TrelkCustomFunctionBodyBuilder &B,
                      ArrayRef<Value *> Args) {
  Value *X = Args[0];
  Value *C = createNot(B, createComparison(B, Comparison::Equal, X,
                                           Constant::getNullValue(X->getType()),
                                           false));
  if (X->getType()->isVectorTy()) {
    if (isArmCpu(TM.Processor)) {
      C = foldLanes(B, C,
                    [&](Value *L, Value *R) { return B.CreateAnd(L, R); });
    } else {
      // Widening with copies of lane 0 leaves a logical AND unchanged: {1, 1, 0} becomes {1, 1, 0,
      // 1} and still gives 0. An undefined fourth lane could alter the answer.
      if (laneCount(C->getType()) == 3)
        C = convertToVector(B, C, 4, /*UndefinedTail=*/false);
      C = callOverloaded(B, Intrinsic::vector_reduce_and, {C});
    }
  }
  return B.CreateZExt(C, B.getInt32Ty());
}

Value *trelk_llvm_bitmask(const trelk_TargetMachine &TM,
                          TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args) {
  Value *X = Args[0];
  if (isX86Processor(TM.Processor)) {
    // Sign extension turns each true lane into all ones, so movmsk can read the lanes from their
    // sign bits. X must have four lanes; {1, 0, 1, 1} gives 13.
    Value *Lanes = B.CreateSExt(convertToBool1(B, X),
                                FixedVectorType::get(B.getInt32Ty(), 4));
    Value *Floats =
        bitCastTo(&B, Lanes, FixedVectorType::get(B.getFloatTy(), 4));
    return callIntrinsic(B, Intrinsic::x86_sse_movmsk_ps, {}, {Floats});
  }
  // The other processors build the same number by shifting lane K to bit K: {1, 0, 1, 1} gives 1 +
  // 4 + 8 = 13. A null Mask marks the first lane, which has nothing to be combined with.
  Value *Mask = nullptr;
  for (unsigned K = 0; K != 4; ++K) {
    // Lanes wider than i32 hold 0 or 1 as well: their low bits suffice.
    Value *Bit = B.CreateZExtOrTrunc(lane(B, X, K), B.getInt32Ty());
    if (K)
      Bit = B.CreateShl(Bit, K);
    Mask = Mask ? B.CreateOr(Mask, Bit) : Bit;
  }
  return Mask;
}

Value *trelk_llvm_lzcnt(const trelk_TargetMachine &,
                        TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args) {
  // The false flag makes a zero input well defined: an i32 of 0 counts 32, and 1 counts 31.
  return callOverloaded(B, Intrinsic::ctlz, {Args[0], B.getFalse()});
}

Value *trelk_llvm_tzcnt(const trelk_TargetMachine &TM,
                        TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args) {
  // As for lzcnt, the false flag defines zero, which counts the full width; 8 counts 3.
  Value *Count = callOverloaded(B, Intrinsic::cttz, {Args[0], B.getFalse()});
  if (!isArmCpu(TM.Processor) || !isThreeLaneVector(Count->getType()))
    return Count;
  // Rebuilt lane by lane.
  Value *Result = UndefValue::get(Count->getType());
  for (unsigned K = 0; K != 3; ++K)
    Result = vectorSetComponentFixed(B, Result, lane(B, Count, K), K);
  return Result;
}

Value *trelk_llvm_compress(const trelk_TargetMachine &TM,
                           TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args) {
  // Args are the vector, the output address and the mask. Both routes return the number of
  // selected lanes, but they leave different memory behind those lanes: the shuffle overwrites it
  // with zeros, the branches do not touch it. Callers should rely on the counted lanes only.
  if (hasSse4(TM.Processor))
    return createShuffleCompress(B, Args[0], Args[1], Args[2]);
  return createBranchCompress(B, Args[0], Args[1], Args[2]);
}

bool LlvmIntrinsicProvider(Function &Declaration, const trelk_TargetMachine &TM,
                           bool AtFinalize) {
  StringRef Base;
  trelk_intrinsic_id Number = trelk_GetIntrinsicId(Declaration, Base);
  // The C library's square roots carry no intrinsic number, so they are recognised by name and
  // given the same body as the library's own sqrt.
  if (Number == NotAnIntrinsic &&
      (Declaration.getName() == "sqrt" || Declaration.getName() == "sqrtf"))
    Number = Intrinsic_sqrt;
  // Before finalisation only fmod is considered, and implementFmod accepts it for half precision
  // alone. Any other declaration is answered with false and stays untouched.
  if (!AtFinalize)
    return Number == Intrinsic_fmod && implementFmod(Declaration);
  return implementAtFinalization(Declaration, TM, Number);
}

} // namespace trelk
