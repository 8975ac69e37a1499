//===- platform_glue.h - Aborts, frames, set-jump and long-jump -*- C++ -*-===//
//
// The generated side of the runtime's abort contract: the Windows x64 chain
// of saved xmm6-xmm15 records, the abort trampoline that restores them, the
// registration of a module's .eh_frame, set-jump and long-jump, and the debug
// trap.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_PLATFORM_GLUE_H
#define TRELK_BUILDER_PLATFORM_GLUE_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

/// Global holding the runtime function that returns the thread's slot of
/// the context chain.
inline constexpr char ThreadContextSlotGetterName[] = "trelk.pForSetTLS";
/// Prefix of the globals holding the current abort handler.
inline constexpr char AbortHandlerPrefix[] = "trelk_abort_Ptr";
/// Global holding the handler the trampoline replaced.
inline constexpr char TrampolineHandlerName[] = "trelk_abort_trampoline_Ptr";
inline constexpr char AbortTrampolineName[] = "trelk_Abort_Trampoline";
inline constexpr char RegisterFrameInfoName[] = "trelk_register_frame_info_Ptr";
inline constexpr char FrameBeginName[] = "__EH_FRAME_BEGIN__";
inline constexpr char FrameObjectBufferName[] = "trelk_register_frame_info_buf";
/// Module flag: aborts return by long jump.
inline constexpr char UsesSjljMetaName[] = "movra.trelk.uses.sjlj.meta";
/// The runtime function returning the jump buffer of the job's start.
inline constexpr char PtrContextName[] = "trelk_get_ptr_context";

/// Whether \p G is a global holding an abort handler.
bool isAbortHandlerGlobal(const llvm::GlobalVariable &G);
/// The calls through a value loaded from \p G, in use order.
llvm::SmallVector<llvm::CallInst *, 8>
collectAbortHandlerCalls(llvm::GlobalVariable &G);
/// The runtime's "trelk_get_ptr_context", under the processor's name or the
/// plain one; a fatal error naming it when the module declares neither.
llvm::Function *getPtrContextFunction(llvm::Module &M);

/// Pushes a context record and saves xmm6-xmm15 in it (Windows x64).
void trelk_EntryPointSaveExtraContextWinX64(TrelkCustomFunctionBodyBuilder &B);
/// Unlinks the newest context record.
void trelk_ExitPointClearExtraContextWinX64(TrelkCustomFunctionBodyBuilder &B);

/// Installs the abort trampoline at the insertion point when a module of
/// \p Modules has an abort-handler global; nothing on modules bound to
/// another architecture than x86-64.
void installAbortTrampoline(TrelkCustomFunctionBodyBuilder &B,
                            llvm::ArrayRef<llvm::Module *> Modules);
/// Calls the runtime's frame registration, when it has one, with the
/// module's .eh_frame; nothing on Mach-O.
void registerFrameInfo(llvm::Module &M, TrelkCustomFunctionBodyBuilder &B);

/// The set-jump call: 0 on the direct return, non-zero after a long jump.
llvm::CallInst *createSetJump(TrelkCustomFunctionBodyBuilder &B,
                              llvm::Value *Buffer);
/// The long jump to \p Buffer; emits no terminator.
llvm::CallInst *createLongJump(TrelkCustomFunctionBodyBuilder &B,
                               llvm::Value *Buffer);
llvm::CallInst *createDebugTrap(llvm::IRBuilderBase &B);

} // namespace trelk

#endif
