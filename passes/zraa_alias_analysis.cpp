//===- zraa_alias_analysis.cpp - Disjointness from managed types ---------===//

#include "passes/zraa_alias_analysis.h"

#include "builder/debug_functions.h"
#include "builder/struct_layout.h"
#include "passes/stack_alias_analysis.h"

#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DataLayout.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Operator.h"

using namespace llvm;

namespace trelk {

AnalysisKey ZRAAAliasAnalysisProvider::Key;

namespace {

// Descending into members of members: deeper than any real type nests.
constexpr unsigned MaxFieldDepth = 64;

const DIDerivedType *asPointer(const DIType *D) {
  const auto *Derived = dyn_cast_or_null<DIDerivedType>(D);
  if (Derived && Derived->getTag() == dwarf::DW_TAG_pointer_type)
    return Derived;
  return nullptr;
}

const DICompositeType *asStructure(const DIType *D) {
  const auto *Composite = dyn_cast_or_null<DICompositeType>(D);
  if (Composite && Composite->getTag() == dwarf::DW_TAG_structure_type)
    return Composite;
  return nullptr;
}

// Element Index of the subroutine type of \p SP, null when missing.
const DIType *subroutineElement(const DISubprogram *SP, unsigned Index) {
  if (!SP || !SP->getType())
    return nullptr;
  DITypeRefArray Types = SP->getType()->getTypeArray();
  if (!Types.get() || Index >= Types.size())
    return nullptr;
  return Types[Index];
}

const Function *directCallee(const CallBase &Call) {
  const auto *F = dyn_cast<Function>(Call.getCalledOperand());
  if (F && F->getFunctionType() == Call.getFunctionType())
    return F;
  return nullptr;
}

// The memory a root's debug type describes: a global's variable type
// describes the memory at its address, so it stands for a pointer to that
// type (Indirect); an argument's or a result's type describes the pointer.
struct RootType {
  const DIType *D = nullptr;
  bool Indirect = false;
};

RootType getDitypeFromRoot(const Value *Root) {
  if (const auto *GV = dyn_cast<GlobalVariable>(Root)) {
    SmallVector<DIGlobalVariableExpression *, 1> Expressions;
    GV->getDebugInfo(Expressions);
    for (DIGlobalVariableExpression *E : Expressions)
      if (E->getVariable() && E->getVariable()->getType())
        return {E->getVariable()->getType(), true};
    return {};
  }
  if (const auto *Arg = dyn_cast<Argument>(Root))
    return {subroutineElement(Arg->getParent()->getSubprogram(),
                              Arg->getArgNo() + 1)};
  if (const auto *Call = dyn_cast<CallBase>(Root))
    if (const Function *Callee = directCallee(*Call))
      return {subroutineElement(Callee->getSubprogram(), 0)};
  return {};
}

// The member of \p D holding byte \p A, and its position among D's elements.
const DIDerivedType *findFieldWithIndex(const DICompositeType *D, uint64_t A,
                                        uint64_t &Position) {
  uint64_t K = 0;
  for (const DINode *Element : D->getElements()) {
    const auto *Member = dyn_cast_or_null<DIDerivedType>(Element);
    if (Member && Member->getTag() == dwarf::DW_TAG_member) {
      uint64_t Off = Member->getOffsetInBits();
      if (A < Off / 8)
        return nullptr;
      if (Member->getRawSizeInBits() && Member->getSizeInBits() &&
          A < (Off + Member->getSizeInBits()) / 8) {
        Position = K;
        return Member;
      }
    }
    ++K;
  }
  return nullptr;
}

// The member of \p D at the byte offset of element \p Index of \p S.
const DIDerivedType *getDiStructField(const DICompositeType *D, StructType *S,
                                      uint64_t Index, const DataLayout &DL) {
  if (Index >= S->getNumElements())
    return nullptr;
  uint64_t Bits = 8 * DL.getStructLayout(S)->getElementOffset(Index);
  for (const DINode *Element : D->getElements())
    if (const auto *Member = dyn_cast_or_null<DIDerivedType>(Element))
      if (Member->getOffsetInBits() == Bits)
        return Member;
  return nullptr;
}

} // namespace

bool ZRAAAliasAnalysis::update(const Function &F) {
  const Module *Current = F.getParent();
  if (!Current || Current == M)
    return false;
  M = Current;
  DL = &Current->getDataLayout();
  Info = std::make_shared<Maps>();
  for (StructType *S : Current->getIdentifiedStructTypes()) {
    // Unnamed structures share one metadata list: it describes none of them.
    if (!S->hasName())
      continue;
    NamedMDNode *Node =
        Current->getNamedMetadata((ZraaPrefix + S->getName()).str());
    if (!Node)
      continue;
    StructInfo &Entries = Info->Structs[S];
    Entries.resize(Node->getNumOperands(), 0);
    for (unsigned I = 0, E = Node->getNumOperands(); I != E; ++I) {
      MDNode *Tuple = Node->getOperand(I);
      if (Tuple->getNumOperands() == 0)
        continue;
      if (auto *Kind =
              mdconst::dyn_extract_or_null<ConstantInt>(Tuple->getOperand(0)))
        Entries[I] = unsigned(Kind->getValue().getZExtValue());
    }
  }
  if (NamedMDNode *TypeMap = Current->getNamedMetadata(TypeMapMetaName))
    for (MDNode *Pair : TypeMap->operands()) {
      if (Pair->getNumOperands() < 2)
        continue;
      auto *Constant =
          mdconst::dyn_extract_or_null<llvm::Constant>(Pair->getOperand(0));
      auto *Debug = dyn_cast_or_null<DIType>(Pair->getOperand(1));
      if (!Constant || !Debug)
        continue;
      Info->IRTypeOf[Debug] = Constant->getType();
      Info->DebugTypeOf[Constant->getType()] = Debug;
    }
  return true;
}

unsigned ZRAAAliasAnalysis::structEntry(const StructType *S,
                                        uint64_t Entry) const {
  auto It = Info->Structs.find(S);
  if (It == Info->Structs.end() || Entry >= It->second.size())
    return 0;
  return It->second[Entry];
}

bool ZRAAAliasAnalysis::getMemoryPath(const Value *V, const DataLayout &DL,
                                      MemoryPath &Path) {
  if (isa<GlobalVariable>(V) || isa<Argument>(V) || isa<CallInst>(V) ||
      isa<InvokeInst>(V) || isa<CallBrInst>(V)) {
    Path.push_back({V, MemoryStep::Root, 0, 0, nullptr});
    return true;
  }
  if (const auto *Load = dyn_cast<LoadInst>(V)) {
    if (!getMemoryPath(Load->getPointerOperand(), DL, Path))
      return false;
    Path.push_back({V, MemoryStep::Load, 0, 0, nullptr});
    return true;
  }
  if (const auto *GEP = dyn_cast<GEPOperator>(V)) {
    if (GEP->getPointerAddressSpace() != 0)
      return false;
    APInt Offset(DL.getIndexSizeInBits(0), 0);
    if (!GEP->accumulateConstantOffset(DL, Offset) ||
        !getMemoryPath(GEP->getPointerOperand(), DL, Path))
      return false;
    Path.back().Offset += Offset.getSExtValue();
    return true;
  }
  if (isa<BitCastInst>(V) || isa<PtrToIntInst>(V))
    return getMemoryPath(cast<Instruction>(V)->getOperand(0), DL, Path);
  if (const auto *Cast = dyn_cast<IntToPtrInst>(V)) {
    if (!getMemoryPath(Cast->getOperand(0), DL, Path))
      return false;
    Path.back().TypeOverride = Cast->getType();
    return true;
  }
  if (const auto *Extract = dyn_cast<ExtractValueInst>(V)) {
    if (!Extract->getAggregateOperand()->getType()->isStructTy() ||
        !getMemoryPath(Extract->getAggregateOperand(), DL, Path))
      return false;
    for (unsigned Index : Extract->indices())
      Path.push_back({V, MemoryStep::Extract, 0, Index, nullptr});
    return true;
  }
  return false;
}

bool ZRAAAliasAnalysis::getAccessPath(const MemoryPath &Memory,
                                      AccessPath &Access) const {
  if (Memory.empty() || !DL)
    return false;
  Access.push_back({AccessStep::Root, 0, 0, Memory.front().V, nullptr, false});
  RootType Root = getDitypeFromRoot(Memory.front().V);
  const DIType *D = Root.D;
  bool Indirect = Root.Indirect;
  if (!D)
    return false;

  for (size_t I = 1, E = Memory.size(); I != E; ++I) {
    const MemoryStep &Step = Memory[I];
    int64_t A = Memory[I - 1].Offset;
    if (Step.StepKind == MemoryStep::Extract) {
      const DICompositeType *Composite = asStructure(D);
      if (Indirect || !Composite || A != 0)
        return false;
      auto *S = dyn_cast_or_null<StructType>(Info->IRTypeOf.lookup(Composite));
      if (!S)
        return false;
      const DIDerivedType *Member =
          getDiStructField(Composite, S, Step.Index, *DL);
      if (!Member || !Member->getBaseType())
        return false;
      Access.push_back(
          {AccessStep::Field, Step.Index, 0, nullptr, S, /*FromOffset=*/false});
      D = Member->getBaseType();
      continue;
    }

    // A load through the pointer that D describes.
    Type *T = Step.TypeOverride ? Step.TypeOverride : Step.V->getType();
    if (Indirect) {
      Indirect = false;
    } else {
      const DIDerivedType *Pointer = asPointer(D);
      if (!Pointer)
        return false;
      D = Pointer->getBaseType();
    }
    if (!D || !D->getRawSizeInBits() || uint64_t(A) >= D->getSizeInBits() / 8)
      return false;
    uint64_t Rest = uint64_t(A);
    for (unsigned Depth = 0;; ++Depth) {
      if (Depth == MaxFieldDepth)
        return false;
      if (asPointer(D)) {
        if (!T->isPointerTy())
          return false;
        break;
      }
      if (Info->DebugTypeOf.lookup(T) == D)
        break;
      const DICompositeType *Composite = asStructure(D);
      auto *S =
          Composite
              ? dyn_cast_or_null<StructType>(Info->IRTypeOf.lookup(Composite))
              : nullptr;
      uint64_t Position = 0;
      const DIDerivedType *Member =
          S ? findFieldWithIndex(Composite, Rest, Position) : nullptr;
      if (!Member || !Member->getBaseType())
        return false;
      Access.push_back(
          {AccessStep::Field, Position, 0, nullptr, S, /*FromOffset=*/true});
      Rest -= Member->getOffsetInBits() / 8;
      D = Member->getBaseType();
    }
    Access.push_back({AccessStep::Dereference, 0, 0, nullptr, nullptr, false});
  }
  if (int64_t Trailing = Memory.back().Offset)
    Access.push_back(
        {AccessStep::Offset, 0, Trailing, nullptr, nullptr, false});
  return true;
}

AliasResult ZRAAAliasAnalysis::getStepAliasing(const AccessStep &A,
                                               const AccessStep &B) const {
  if (A.StepKind != B.StepKind)
    return AliasResult::MayAlias;
  switch (A.StepKind) {
  case AccessStep::Root:
    return A.RootValue == B.RootValue ? AliasResult::MustAlias
                                      : AliasResult::MayAlias;
  case AccessStep::Dereference:
    return AliasResult::MustAlias;
  case AccessStep::Field:
    if (A.Struct != B.Struct)
      return AliasResult::MayAlias;
    if (A.Index == B.Index)
      return AliasResult::MustAlias;
    if (structEntry(A.Struct, uint32_t(A.Index) + uint64_t(1)) &&
        structEntry(B.Struct, uint32_t(B.Index) + uint64_t(1)))
      return AliasResult::NoAlias;
    return AliasResult::MayAlias;
  default:
    return AliasResult::MayAlias;
  }
}

bool ZRAAAliasAnalysis::skipRemainingFields(const AccessPath &Path,
                                            size_t From) const {
  bool G = Path[From].FromOffset;
  bool Q = false;
  for (size_t I = From, E = Path.size(); I != E; ++I) {
    const AccessStep &Step = Path[I];
    if (Step.StepKind == AccessStep::Field) {
      if (Step.FromOffset != G)
        return false;
      Q = structEntry(Step.Struct, uint32_t(Step.Index) + uint64_t(1)) == 2;
      if (Q)
        G = true;
    } else if (Step.StepKind == AccessStep::Dereference) {
      if (!G)
        return false;
      G = Q;
      Q = false;
    } else {
      return false;
    }
  }
  return true;
}

AliasResult ZRAAAliasAnalysis::getPathAliasing(const AccessPath &A,
                                               const AccessPath &B) const {
  size_t N = std::min(A.size(), B.size());
  AliasResult R = AliasResult::MustAlias;
  for (size_t I = 0; I != N; ++I) {
    if (I != 0 && R == AliasResult::MayAlias)
      return AliasResult::MayAlias;
    R = getStepAliasing(A[I], B[I]);
    if (R == AliasResult::NoAlias)
      return skipRemainingFields(A, I) && skipRemainingFields(B, I)
                 ? AliasResult::NoAlias
                 : AliasResult::MayAlias;
  }
  if (A.size() == B.size())
    return R;
  if (R == AliasResult::MayAlias)
    return AliasResult::MayAlias;
  const AccessPath &Longer = A.size() > B.size() ? A : B;
  const AccessStep &Next = Longer[N];
  if (Next.StepKind == AccessStep::Field && structEntry(Next.Struct, 0) &&
      skipRemainingFields(Longer, N))
    return AliasResult::NoAlias;
  return AliasResult::MayAlias;
}

AliasResult ZRAAAliasAnalysis::alias(const MemoryLocation &LocA,
                                     const MemoryLocation &LocB, AAQueryInfo &,
                                     const Instruction *) {
  if (!DL)
    return AliasResult::MayAlias;
  MemoryPath MemoryA, MemoryB;
  AccessPath A, B;
  if (!getMemoryPath(LocA.Ptr, *DL, MemoryA) ||
      !getMemoryPath(LocB.Ptr, *DL, MemoryB) || !getAccessPath(MemoryA, A) ||
      !getAccessPath(MemoryB, B))
    return AliasResult::MayAlias;
  auto trailing = [](AccessPath &Path) -> int64_t {
    if (Path.back().StepKind != AccessStep::Offset)
      return 0;
    int64_t Offset = Path.back().ByteOffset;
    Path.pop_back();
    return Offset;
  };
  if (trailing(A) != trailing(B))
    return AliasResult::MayAlias;
  return getPathAliasing(A, B) == AliasResult::NoAlias ? AliasResult::NoAlias
                                                       : AliasResult::MayAlias;
}

bool ExtraAliasAnalysesEnabled = true;

void trelk_AddExtraAliasAnalysisPass(TrelkCustomFunctionAnalysisManager &FAM,
                                     AAManager &AA) {
  if (!ExtraAliasAnalysesEnabled)
    return;
  FAM.registerPass([] { return ZRAAAliasAnalysisProvider(); });
  AA.registerFunctionAnalysis<ZRAAAliasAnalysisProvider>();
  FAM.registerPass([] { return StackAliasAnalysisProvider(); });
  AA.registerFunctionAnalysis<StackAliasAnalysisProvider>();
  FAM.registerPass([] { return ReturnNoAliasAnalysisProvider(); });
  AA.registerFunctionAnalysis<ReturnNoAliasAnalysisProvider>();
}

} // namespace trelk
