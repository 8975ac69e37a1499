//===- c_api_body.cpp - Function bodies, labels, locals and arguments ----===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;
using namespace trelk;

// Exposes the life of a function body to C callers: begin returns a builder handle, the other
// calls emit blocks, branches, locals and argument reads through it, and end deletes it, after
// which the handle is dead. Labels are created first and placed later, so forward jumps can name a
// block before it has code. Each block must finish with one terminator, and code that follows a
// terminator needs a new label emitted first.
TRELK_API TrelkFunctionBodyBuilderRef trelk_BeginFunctionBody(
    TrelkValueRef Function, TrelkDebugModuleRef DebugModule) {
  return trelk::wrap(beginFunctionBody(*unwrap<llvm::Function>(Function),
                                       unwrap(DebugModule)));
}

TRELK_API void trelk_EndFunctionBody(TrelkFunctionBodyBuilderRef Builder) {
  endFunctionBody(unwrap(Builder));
}

TRELK_API TrelkLabelRef trelk_CreateLabel(TrelkFunctionBodyBuilderRef Builder,
                                          const char *Name) {
  return trelk::wrap(unwrap(Builder)->createLabel(Name));
}

TRELK_API void trelk_EmitLabel(TrelkFunctionBodyBuilderRef Builder,
                               TrelkLabelRef Label) {
  unwrap(Builder)->emitLabel(unwrap(Label));
}

// The branch terminates the current block. A following trelk_EmitLabel sees that terminator and
// adds no fall-through branch of its own.
TRELK_API void trelk_Goto(TrelkFunctionBodyBuilderRef Builder,
                          TrelkLabelRef Label) {
  unwrap(Builder)->CreateBr(unwrap(Label));
}

// Condition must be an i1; wider integers have to be reduced first, for example with
// trelk_ConvertToBool1.
TRELK_API void trelk_GotoIfElse(TrelkFunctionBodyBuilderRef Builder,
                                TrelkValueRef Condition, TrelkLabelRef IfTrue,
                                TrelkLabelRef IfFalse) {
  unwrap(Builder)->CreateCondBr(unwrap(Condition), unwrap(IfTrue),
                                unwrap(IfFalse));
}

TRELK_API void trelk_Return(TrelkFunctionBodyBuilderRef Builder,
                            TrelkValueRef Value) {
  unwrap(Builder)->createReturn(unwrap(Value));
}

// Counts as the block's terminator and lets the optimizer assume that this point is never reached.
TRELK_API void trelk_Unreachable(TrelkFunctionBodyBuilderRef Builder) {
  unwrap(Builder)->CreateUnreachable();
}

TRELK_API TrelkValueRef trelk_CreateSwitch(TrelkFunctionBodyBuilderRef Builder,
                                           TrelkValueRef Value,
                                           TrelkLabelRef Default,
                                           int32_t CaseCount) {
  // CaseCount merely reserves room in the switch; adding more or fewer cases later is allowed. The
  // switch terminates the block, yet cases can still be attached through the returned handle.
  return trelk::wrap(
      unwrap(Builder)->CreateSwitch(unwrap(Value), unwrap(Default), CaseCount));
}

TRELK_API void trelk_AddSwitchCase(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef Switch, TrelkValueRef Value,
                                   TrelkLabelRef Label) {
  // The case is added to the switch itself, so the builder isn't needed and may already stand in
  // another block. Value must be an integer constant of the switch operand's type, and LLVM
  // requires each case value to be unique within one switch.
  unwrap<SwitchInst>(Switch)->addCase(unwrap<ConstantInt>(Value),
                                      unwrap(Label));
}

TRELK_API TrelkValueRef trelk_CreateLocalVariable(
    TrelkFunctionBodyBuilderRef Builder, TrelkTypeRef Type, const char *Name,
    uint32_t Alignment) {
  return trelk::wrap(
      unwrap(Builder)->createLocalVariable(unwrap(Type), Name, Alignment));
}

TRELK_API TrelkValueRef trelk_LoadLocal(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Local) {
  // Local must be the handle of a stack slot, from which the loaded type can be read. Other
  // pointers go through trelk_Load, which is told the type.
  return trelk::wrap(unwrap(Builder)->loadLocal(unwrap<AllocaInst>(Local)));
}

TRELK_API TrelkValueRef trelk_StoreLocal(TrelkFunctionBodyBuilderRef Builder,
                                         TrelkValueRef Local,
                                         TrelkValueRef Value) {
  return trelk::wrap(
      unwrap(Builder)->storeLocal(unwrap<AllocaInst>(Local), unwrap(Value)));
}

TRELK_API TrelkValueRef trelk_LoadLocalAddress(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Local) {
  // A stack slot's value in LLVM is already its address, so the handle is returned as it is and no
  // instruction is emitted.
  return Local;
}

TRELK_API TrelkValueRef trelk_LoadArgument(TrelkFunctionBodyBuilderRef Builder,
                                           uint32_t Index) {
  return trelk::wrap(unwrap(Builder)->loadArgument(Index));
}

TRELK_API TrelkValueRef
trelk_GetStackPointer(TrelkFunctionBodyBuilderRef Builder) {
  return trelk::wrap(unwrap(Builder)->getStackPointer());
}

TRELK_API TrelkValueRef
trelk_GetFramePointer(TrelkFunctionBodyBuilderRef Builder) {
  return trelk::wrap(unwrap(Builder)->getFramePointer());
}

TRELK_API void trelk_DumpValue(TrelkValueRef Value) {
  dumpValue(*unwrap(Value));
}
