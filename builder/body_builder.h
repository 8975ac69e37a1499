//===- body_builder.h - The builder of a function body ----------*- C++ -*-===//
//
// Every instruction of a function body is emitted through one
// TrelkCustomFunctionBodyBuilder, from beginFunctionBody to endFunctionBody.
// It is LLVM's IR builder with the constant folder, so operations on constant
// operands fold; it also holds the body's debug module and the stack slots
// that mirror its parameters.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_BODY_BUILDER_H
#define TRELK_BUILDER_BODY_BUILDER_H

#include "builder/function_declaration.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"

namespace trelk {

class DebugModule;

class TrelkCustomFunctionBodyBuilder : public llvm::IRBuilder<> {
public:
  using ParameterSlotMap = llvm::SmallDenseMap<uint32_t, llvm::AllocaInst *, 4>;

  /// A builder at the end of \p BB.
  TrelkCustomFunctionBodyBuilder(llvm::BasicBlock *BB, DebugModule *DM)
      : IRBuilder(BB), DbgModule(DM) {}

  /// The debug-information builder of the body's module, or null.
  DebugModule *getDebugModule() const { return DbgModule; }
  /// Parameter index to the stack slot that mirrors the parameter.
  ParameterSlotMap &getParameterSlots() { return ParameterSlots; }
  const ParameterSlotMap &getParameterSlots() const { return ParameterSlots; }

  /// The function that holds the insertion block.
  llvm::Function *getFunction() const { return GetInsertBlock()->getParent(); }

  /// A new block appended to the function; the insertion point stays.
  llvm::BasicBlock *createLabel(llvm::StringRef Name);
  /// Branches to \p BB unless the insertion block ends in a terminator, then
  /// moves the insertion point to the end of \p BB.
  void emitLabel(llvm::BasicBlock *BB);
  /// A return of \p V; null or a void value returns nothing.
  llvm::ReturnInst *createReturn(llvm::Value *V);

  /// A stack slot at the top of the entry block, in front of earlier slots.
  /// A non-zero \p Alignment is rounded down to a power of two; 0 keeps the
  /// preferred alignment of \p Ty.
  llvm::AllocaInst *createLocalVariable(llvm::Type *Ty, llvm::StringRef Name,
                                        uint32_t Alignment);
  llvm::LoadInst *loadLocal(llvm::AllocaInst *Slot);
  /// A store of \p V into \p Slot, or a memset when \p V is a zero aggregate.
  llvm::Instruction *storeLocal(llvm::AllocaInst *Slot, llvm::Value *V);
  /// A load of the parameter's slot when it has one, else the argument.
  llvm::Value *loadArgument(uint32_t Index);

  llvm::CallInst *getStackPointer();
  llvm::CallInst *getFramePointer();

  /// Puts an llvm.assume of each recorded parameter range at the top of the
  /// entry block and removes the range metadata.
  void emitParameterRangeAssumptions();

private:
  llvm::Module &getModule() const { return *getFunction()->getParent(); }

  DebugModule *DbgModule;
  ParameterSlotMap ParameterSlots;
};

/// Appends the block "entry" to \p F and returns a builder at its end.
TrelkCustomFunctionBodyBuilder *beginFunctionBody(llvm::Function &F,
                                                  DebugModule *DM);
/// The values of every parameter of \p F (loadArgument of each).
llvm::SmallVector<llvm::Value *, 4>
loadArguments(TrelkCustomFunctionBodyBuilder &B, const llvm::Function &F);
/// Emits the parameter range assumptions and deletes \p B.
void endFunctionBody(TrelkCustomFunctionBodyBuilder *B);

/// Prints the value's textual IR on standard error, without a newline.
void dumpValue(const llvm::Value &V);

} // namespace trelk

#endif
