//===- debug_functions.cpp - Subprograms, variables, type bindings -------===//

#include "builder/debug_functions.h"
#include "builder/body_builder.h"

#include "llvm/IR/Constants.h"

using namespace llvm;

namespace trelk {

DISubprogram *DebugFunctionBuilder::end(DIFile *File, uint32_t Line) {
  DIBuilder &DIB = DM.getBuilder();
  SmallVector<Metadata *, 9> Types = {ReturnType};
  for (auto [I, Type] : enumerate(Parameters)) {
    // Exactly the object-pointer flag, on a copy of its own.
    Types.push_back(int64_t(I) == ThisIndex
                        ? MDNode::replaceWithDistinct(
                              Type->cloneWithFlags(DINode::FlagObjectPointer))
                        : Type);
  }
  DISubroutineType *Ty =
      DIB.createSubroutineType(DIB.getOrCreateTypeArray(Types));
  DISubprogram::DISPFlags SPFlags = DISubprogram::SPFlagDefinition;
  if (DM.isOptimized())
    SPFlags |= DISubprogram::SPFlagOptimized;

  // A null owner, or one that is not a composite type, falls through to a plain function scoped to
  // the file.
  if (auto *Composite = dyn_cast_or_null<DICompositeType>(Owner))
    return DIB.createMethod(Composite, Name, LinkageName, File, Line, Ty,
                            /*VTableIndex=*/0, /*ThisAdjustment=*/0,
                            /*VTableHolder=*/nullptr, DINode::FlagZero,
                            SPFlags);
  return DIB.createFunction(File, Name, LinkageName, File, Line, Ty,
                            /*ScopeLine=*/Line, DINode::FlagZero, SPFlags);
}

void setCurrentDebugLocation(TrelkCustomFunctionBodyBuilder &B, DIScope *Scope,
                             uint32_t Line) {
  Function *F = B.getFunction();
  // Scope may be a nested lexical block, so the enclosing subprogram is looked up from it. One
  // already attached is kept.
  if (!F->getSubprogram())
    if (auto *Local = dyn_cast_or_null<DILocalScope>(Scope))
      F->setSubprogram(Local->getSubprogram());
  if (Scope)
    B.SetCurrentDebugLocation(
        DILocation::get(B.getContext(), Line, 0, Scope, nullptr));
}

DbgRecord *createDebugLocalVariable(DebugModule &DM, Value *Storage,
                                    DIScope *Scope, DIType *Type,
                                    const char *Name, DIFile *File,
                                    uint32_t Line, int32_t ArgNumber) {
  // LLVM's DWARF writer crashes on variables of a line-tables-only unit.
  if (DM.isLineTablesOnly())
    return nullptr;

  DIBuilder &DIB = DM.getBuilder();
  // A null name becomes empty. Otherwise "List`1.Item" turns into "List::Item": dots become "::",
  // then the backtick and its digits go.
  std::string VarName = DebugMetadata_FilterTypeNames(Name ? Name : "");
  DILocalVariable *Var =
      ArgNumber == AutoVariableArgument
          ? DIB.createAutoVariable(Scope, VarName, File, Line, Type)
          : DIB.createParameterVariable(Scope, VarName, unsigned(ArgNumber),
                                        File, Line, Type);
  // Scope is dereferenced here, so unlike in setCurrentDebugLocation it must not be null.
  DILocation *Loc =
      DILocation::get(Scope->getContext(), Line, 0, Scope, nullptr);
  DIExpression *Expr = DIB.createExpression();

  DbgInstPtr Declare;
  if (auto *I = dyn_cast<Instruction>(Storage)) {
    // Storage may still be the last instruction of an unfinished block; the declaration is then
    // appended to that block.
    if (Instruction *Next = I->getNextNode())
      Declare = DIB.insertDeclare(Storage, Var, Expr, Loc, Next->getIterator());
    else
      Declare = DIB.insertDeclare(Storage, Var, Expr, Loc, I->getParent());
  } else if (auto *Arg = dyn_cast<Argument>(Storage)) {
    BasicBlock &Entry = Arg->getParent()->getEntryBlock();
    Declare = Entry.empty() ? DIB.insertDeclare(Storage, Var, Expr, Loc, &Entry)
                            : DIB.insertDeclare(Storage, Var, Expr, Loc,
                                                Entry.getFirstNonPHIIt());
  } else {
    return nullptr;
  }
  return cast<DbgRecord *>(Declare);
}

void bindTypeAndDebugType(Module &M, Type *Ty, DIType *DebugType) {
  // Pointers are opaque in LLVM, so one IR pointer type would stand for many pointees and could
  // not identify a debug type.
  if (!DebugType || Ty->isPointerTy())
    return;
  LLVMContext &Ctx = M.getContext();
  // Metadata cannot hold an IR type directly, so a null constant carries it. Binding the same type
  // again appends another pair.
  M.getOrInsertNamedMetadata(TypeMapMetaName)
      ->addOperand(
          MDNode::get(Ctx, {ConstantAsMetadata::get(Constant::getNullValue(Ty)),
                            DebugType}));
}

void mirrorParametersToStackSlot(TrelkCustomFunctionBodyBuilder &B,
                                 DIScope *Scope, DIFile *File, uint32_t Line) {
  Function *F = B.getFunction();
  // The function needs its subprogram by now, with a debug type for each IR argument.
  DITypeRefArray Types = F->getSubprogram()->getType()->getTypeArray();
  for (Argument &Arg : F->args()) {
    uint32_t Index = Arg.getArgNo();
    // The value is loaded before the slot is registered below; in the other order the load would
    // read the slot before anything was stored in it.
    Value *V = B.loadArgument(Index);
    AllocaInst *Slot =
        B.createLocalVariable(Arg.getType(), Arg.getName(), /*Alignment=*/0);
    B.getParameterSlots()[Index] = Slot;
    B.storeLocal(Slot, V);
    // Argument 0 takes Types[1] and is declared as parameter 1, since element 0 is the return type
    // and debug parameters count from 1.
    createDebugLocalVariable(*B.getDebugModule(), Slot, Scope, Types[Index + 1],
                             Arg.getName().str().c_str(), File, Line,
                             int32_t(Index + 1));
  }
}

} // namespace trelk
