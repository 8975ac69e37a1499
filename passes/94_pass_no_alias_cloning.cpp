//===- 94_pass_no_alias_cloning.cpp - No-alias parameters for disjoint calls -===//

#include "passes/94_pass_no_alias_cloning.h"

#include "builder/debug_functions.h"
#include "builder/linkage.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Analysis/CaptureTracking.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <map>

using namespace llvm;

namespace trelk {

namespace {

// Pointer link levels that the sub-pointer collection follows.
constexpr unsigned SubPointerDepth = 5;

// The function types must agree because parameter numbers are used as argument numbers throughout.
// Functions with external linkage are left out, as callers in other modules would not keep a new
// no-alias promise.
Function *directDefinedCallee(const CallInst &Call) {
  auto *F = dyn_cast<Function>(Call.getCalledOperand());
  if (!F || F->getFunctionType() != Call.getFunctionType() ||
      F->isDeclaration() || F->hasExternalLinkage())
    return nullptr;
  return F;
}

// The IR type "trelk.typemap" binds to the pointee of \p Arg's debug type.
Type *typeMapPointee(const Argument &Arg) {
  const Function &F = *Arg.getParent();
  const DISubprogram *SP = F.getSubprogram();
  NamedMDNode *TypeMap = F.getParent()->getNamedMetadata(TypeMapMetaName);
  if (!SP || !SP->getType() || !TypeMap)
    return nullptr;
  // Entry 0 of a subroutine type is the return type, so parameter 0 is described by entry 1 and
  // the array needs at least two entries for it.
  DITypeRefArray Types = SP->getType()->getTypeArray();
  if (!Types.get() || Arg.getArgNo() + 1 >= Types.size())
    return nullptr;
  const auto *Pointer =
      dyn_cast_or_null<DIDerivedType>(Types[Arg.getArgNo() + 1]);
  if (!Pointer || !Pointer->getBaseType())
    return nullptr;
  // The constant in operand 0 only carries its type; its value is not read. Debug types are
  // matched by node identity.
  for (MDNode *Pair : TypeMap->operands())
    if (Pair->getNumOperands() >= 2 &&
        Pair->getOperand(1).get() == Pointer->getBaseType())
      if (auto *C = mdconst::dyn_extract_or_null<Constant>(Pair->getOperand(0)))
        return C->getType();
  return nullptr;
}

// Whether the callee can reach argument \p I's memory through no pointer
// but the parameter: it touches only argument memory, or the argument is a
// local object nobody else has the address of and the callee keeps none.
bool reachedOnlyThroughParameter(CallInst &Call, Function &Callee, unsigned I,
                                 DominatorTree *DT) {
  if (Callee.getMemoryEffects().onlyAccessesArgPointees())
    return true;
  const Value *Object = getUnderlyingObject(Call.getArgOperand(I));
  bool Local = isa<AllocaInst>(Object);
  if (const auto *Source = dyn_cast<CallInst>(Object))
    Local = Source->returnDoesNotAlias();
  // The call itself is excluded from the capture search because it does receive the address; the
  // callee's no-capture attribute covers that part.
  return Local && Callee.getArg(I)->hasNoCaptureAttr() &&
         !PointerMayBeCapturedBefore(Object, /*ReturnCaptures=*/true, &Call, DT,
                                     /*IncludeI=*/false);
}

} // namespace

// Users were created after what they use, so going backwards erases a load before its address.
// MemberTypes is keyed by these instructions and must be cleared with them, or a later instruction
// at a reused address could find a stale type.
void NoAliasCloning::eraseTemporaries() {
  for (Instruction *I : reverse(Temporaries)) {
    I->dropAllReferences();
    I->eraseFromParent();
  }
  Temporaries.clear();
  MemberTypes.clear();
}

// Lists what can be reached from V, inserting address and load instructions before Call that the
// caller must remove with eraseTemporaries. False means the walk could not be completed, and List
// is then only partial. Each struct level costs one of Depth: from 5, an argument's struct and
// four nested below it are followed, and a fifth nested one gives up.
bool NoAliasCloning::findSubPointers(CallInst &Call, Value *V,
                                     SmallVectorImpl<Value *> &List,
                                     unsigned Depth) {
  if (Depth == 0)
    return false;
  Type *Pointee = nullptr;
  if (auto *Slot = dyn_cast<AllocaInst>(V)) {
    Pointee = Slot->getAllocatedType();
  } else if (auto *Arg = dyn_cast<Argument>(V)) {
    Pointee = multiLLVMGetPointeeType(*Arg);
    if (!Pointee && !(Pointee = typeMapPointee(*Arg)))
      return false;
  } else if (Type *Member = MemberTypes.lookup(V)) {
    Pointee = Member;
  } else {
    // A loaded pointer, or any other value: what it points to is unknown.
    return false;
  }
  auto *Struct = dyn_cast<StructType>(Pointee);
  if (!Struct)
    return true;

  IRBuilder<> B(&Call);
  B.SetCurrentDebugLocation(Call.getDebugLoc());
  for (unsigned I = 0, E = Struct->getNumElements(); I != E; ++I) {
    Type *Element = Struct->getElementType(I);
    if (!Element->isPointerTy() && !Element->isStructTy())
      continue;
    // V is an alloca, an argument or an address made here, not a constant, so the builder cannot
    // fold the result and the cast holds.
    auto *Address =
        cast<Instruction>(B.CreateConstInBoundsGEP2_32(Struct, V, 0, I));
    Temporaries.push_back(Address);
    MemberTypes[Address] = Element;
    List.push_back(Address);
    Value *Next = Address;
    if (Element->isPointerTy()) {
      auto *Load = B.CreateLoad(Element, Address);
      Temporaries.push_back(Load);
      List.push_back(Load);
      Next = Load;
    }
    // A loaded pointer has no recorded type, so the recursion fails on it. For { i32, ptr } the
    // first member is skipped, the second is listed with its load, and the whole walk then returns
    // false.
    if (!findSubPointers(Call, Next, List, Depth - 1))
      return false;
  }
  return true;
}

// Answers true unless disjointness is proven: an incomplete walk and any result other than NoAlias
// both count as aliasing. With A equal to B it asks whether the argument can be reached again
// through its own members. A pointer to i32 gives an empty list there, and so the answer false.
bool NoAliasCloning::doCallArgsAlias(CallInst &Call, AAResults &AA, unsigned A,
                                     unsigned B) {
  Value *ArgA = Call.getArgOperand(A);
  Value *ArgB = Call.getArgOperand(B);
  auto apart = [&](Value *X, Value *Y) {
    return AA.alias(getMemoryLocation(X), getMemoryLocation(Y)) ==
           AliasResult::NoAlias;
  };
  bool Alias = true;
  if (A == B) {
    SmallVector<Value *, 8> Subs;
    if (findSubPointers(Call, ArgA, Subs, SubPointerDepth))
      Alias = any_of(Subs, [&](Value *Sub) { return !apart(Sub, ArgA); });
  } else if (apart(ArgA, ArgB)) {
    // The arguments head their own lists, so each is also compared with the other's members. This
    // is tried only after the arguments themselves proved disjoint, which spares building
    // temporaries for nothing.
    SmallVector<Value *, 8> ListA{ArgA}, ListB{ArgB};
    if (findSubPointers(Call, ArgA, ListA, SubPointerDepth) &&
        findSubPointers(Call, ArgB, ListB, SubPointerDepth))
      Alias = any_of(ListA, [&](Value *X) {
        return any_of(ListB, [&](Value *Y) { return !apart(X, Y); });
      });
  }
  // Must follow the last alias query, as the lists point at these instructions.
  eraseTemporaries();
  return Alias;
}

// Bits are parameter numbers: for (ptr, i32, ptr) with both pointers qualifying, bits 0 and 2 are
// set. Parameters that are already no-alias stay clear. Call must have passed directDefinedCallee,
// or the cast fails.
SmallBitVector NoAliasCloning::getDesiredNoAliasArguments(CallInst &Call,
                                                          const Analyses &A) {
  Function &Callee = *cast<Function>(Call.getCalledOperand());
  SmallVector<unsigned, 8> Candidates;
  for (Argument &Arg : Callee.args())
    if (Arg.getType()->isPointerTy() && !Arg.hasNoAliasAttr())
      Candidates.push_back(Arg.getArgNo());
  SmallBitVector Desired(Callee.arg_size());
  for (unsigned C : Candidates) {
    Desired.set(C);
    for (unsigned D : Candidates)
      if (doCallArgsAlias(Call, *A.AA, C, D)) {
        Desired.reset(C);
        break;
      }
    // Being disjoint from the other arguments is not enough, since the callee might reach the same
    // memory through a global or a saved pointer.
    if (Desired.test(C) && !reachedOnlyThroughParameter(Call, Callee, C, A.DT))
      Desired.reset(C);
  }
  return Desired;
}

// Works from callers to callees, starting at external functions without uses in the module. An
// attribute given to a callee can let alias analysis prove more about the calls inside it, so the
// callee is queued after it is changed.
bool NoAliasCloning::run(Module &M, AnalysesGetter Get) {
  SmallVector<Function *, 16> Worklist;
  for (Function &F : M)
    if (F.hasExternalLinkage() && F.use_empty())
      Worklist.push_back(&F);

  // Calls of one callee that want the same set share one function through this map.
  std::map<std::pair<Function *, std::vector<bool>>, Function *> Cache;
  auto key = [](Function *C, const SmallBitVector &Set) {
    std::vector<bool> Bits(Set.size());
    for (unsigned I = 0, E = Set.size(); I != E; ++I)
      Bits[I] = Set.test(I);
    return std::make_pair(C, Bits);
  };

  SmallPtrSet<Function *, 16> Visited;
  bool Changed = false;
  // Indexed because the list grows while it is walked.
  for (size_t Next = 0; Next != Worklist.size(); ++Next) {
    Function *F = Worklist[Next];
    if (F->isDeclaration() || !Visited.insert(F).second)
      continue;
    Analyses A = Get(*F);
    // Collected first, since the alias queries insert and erase instructions in F.
    SmallVector<CallInst *, 16> Calls;
    for (BasicBlock &BB : *F)
      for (Instruction &I : BB)
        if (auto *Call = dyn_cast<CallInst>(&I))
          if (directDefinedCallee(*Call))
            Calls.push_back(Call);

    for (CallInst *Call : Calls) {
      Function *C = directDefinedCallee(*Call);
      if (!C)
        continue;
      SmallBitVector Set = getDesiredNoAliasArguments(*Call, A);
      if (Set.none()) {
        Worklist.push_back(C);
        continue;
      }
      auto Key = key(C, Set);
      auto Cached = Cache.find(Key);
      if (Cached == Cache.end()) {
        Function *T = C;
        // If this call is the only use, the callee is changed in place and no clone is needed.
        if (!C->hasOneUse()) {
          // Under SizeLevel a clone is made only if the other direct calls want the same set. If
          // one call wants {0, 2} and another {0}, this call stays on the original.
          if (SizeLevel) {
            bool Same = true;
            for (User *U : C->users())
              if (auto *Other = dyn_cast<CallInst>(U))
                if (Other != Call && Other->getCalledOperand() == C)
                  Same = Same && getDesiredNoAliasArguments(
                                     *Other, Get(*Other->getFunction())) == Set;
            if (!Same) {
              Worklist.push_back(C);
              continue;
            }
          }
          // The empty map keeps all parameters, so the clone has the same type and the bits in Set
          // still fit it.
          ValueToValueMapTy Map;
          T = CloneFunction(C, Map);
          if (T->getLinkage() == GlobalValue::LinkOnceODRLinkage)
            setFunctionLinkage(*T, 5);
        }
        for (unsigned I : Set.set_bits())
          T->addParamAttr(I, Attribute::NoAlias);
        Cached = Cache.insert({Key, T}).first;
        Worklist.push_back(T);
      }
      Function *Target = Cached->second;
      Call->setCalledFunction(Target->getFunctionType(), Target);
      Changed = true;
    }
  }

  SmallVector<Function *, 8> Dead;
  for (Function &F : M) {
    // Only what other modules cannot see either.
    if (F.hasExternalLinkage() || !F.isDiscardableIfUnused())
      continue;
    // A single use inside the function's own body is recursion and does not keep it alive.
    bool OnlySelf = F.hasOneUse();
    if (OnlySelf) {
      auto *I = dyn_cast<Instruction>(*F.user_begin());
      OnlySelf = I && I->getFunction() == &F;
    }
    if (F.use_empty() || OnlySelf)
      Dead.push_back(&F);
  }
  // References are dropped in all dead functions before any is erased, because a recursive one
  // still uses itself and a function must have no uses when it is deleted.
  for (Function *F : Dead)
    F->dropAllReferences();
  for (Function *F : Dead)
    F->eraseFromParent();
  return Changed || !Dead.empty();
}

PreservedAnalyses NoAliasCloningPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  FunctionAnalysisManager &FAM =
      MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  bool Changed = NoAliasCloning(SizeLevel).run(M, [&](Function &F) {
    return NoAliasCloning::Analyses{&FAM.getResult<AAManager>(F),
                                    &FAM.getResult<DominatorTreeAnalysis>(F)};
  });
  if (!Changed)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<AAManager>();
  return PA;
}

void trelk_AddNoAliasCloningPass(TrelkCustomModulePassManager &MPM,
                                 bool SizeLevel) {
  MPM.addPass(NoAliasCloningPass(SizeLevel));
}

} // namespace trelk
