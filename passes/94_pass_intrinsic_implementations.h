//===- 94_pass_intrinsic_implementations.h - Own memory routines -*- C++
//-*-===//
//
// Calls of llvm.memcpy, llvm.memmove and llvm.memset (where the platform
// wants them replaced) and of "movra.trelk.memcmp" (everywhere) become the
// library's own code: calls of a constant length up to 1024 bytes are
// expanded in place into straight-line moves, all others call per-processor
// loop routines shared by the module.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_INTRINSIC_IMPLEMENTATIONS_H
#define TRELK_PASSES_94_PASS_INTRINSIC_IMPLEMENTATIONS_H

#include "passes/pass_managers.h"
#include "target/90_target.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

#include <string>
#include <utility>

namespace trelk {

class IntrinsicImplementations {
public:
  /// With \p SkipConstantLength every call goes to the loop routines.
  IntrinsicImplementations(const trelk_TargetMachine *TM,
                           bool SkipConstantLength)
      : TM(TM), SkipConstantLength(SkipConstantLength) {}

  /// True when the module had a call target.
  bool run(llvm::Module &M);

  /// Straight-line routines of one length, of the type of the intrinsic
  /// \p Intrinsic; created when missing.
  llvm::Function *getMemcpyConstantLength(llvm::Function *Intrinsic,
                                          long long Length);
  llvm::Function *getMemsetConstantLength(llvm::Function *Intrinsic,
                                          long long Length);
  llvm::Function *getMemmoveConstantLength(llvm::Function *Intrinsic,
                                           long long Length);

  /// The loop routines replacing \p Replaced, of its type; created when
  /// missing.
  llvm::Function *getMemcpy(llvm::Function *Replaced);
  llvm::Function *getMemset(llvm::Function *Replaced);
  llvm::Function *getMemmove(llvm::Function *Replaced);
  llvm::Function *getMemcmp(llvm::Function *Replaced);

  /// \p Base, the processor suffix and ".i" + the bit width of \p LengthType.
  std::string makeTargetSpecificName(llvm::StringRef Base,
                                     llvm::Type *LengthType) const;

  using LoopBody =
      llvm::function_ref<void(llvm::IRBuilder<> &, llvm::Value *Index)>;
  /// A loop from \p Start by \p Step while a whole step fits below \p End
  /// (all unsigned, Start not above End), appended after \p Preheader.
  /// Returns the footer and the first offset the loop did not cover.
  std::pair<llvm::BasicBlock *, llvm::Value *>
  createForLoop(llvm::BasicBlock *Preheader, llvm::Value *Start,
                llvm::Value *End, llvm::Value *Step, LoopBody Body);

  /// The chunk width in bytes: 32 on AVX and AVX2, else 16.
  unsigned chunkWidth() const;

private:
  /// The routine that replaces a call of the target \p F: of one constant
  /// length, or the loop routine.
  llvm::Function *getConstantLengthRoutine(llvm::Function *F, long long Length);
  llvm::Function *getLoopRoutine(llvm::Function *F);

  using ChunkBody = llvm::function_ref<void(
      llvm::IRBuilder<> &, llvm::Value *Offset, unsigned Width)>;
  /// A loop over whole chunks from offset 0, then one over the remaining
  /// bytes, after \p From; returns the last footer.
  llvm::BasicBlock *createChunkLoops(llvm::BasicBlock *From, llvm::Value *Len,
                                     ChunkBody Chunk);

  /// An existing routine of that name and type, else a new internal one.
  llvm::Function *findOrCreate(llvm::Module &M, const std::string &Name,
                               llvm::FunctionType *Ty, bool &Created) const;
  llvm::Function *createLoopRoutine(llvm::Function *Replaced,
                                    llvm::StringRef Base, bool &Created);

  const trelk_TargetMachine *TM;
  bool SkipConstantLength;
};

/// Moves of one chunk of \p Width bytes (a byte, or a vector of bytes) at a
/// byte offset from the pointers, with alignment 1.
llvm::Type *memoryChunkType(llvm::LLVMContext &C, unsigned Width);
llvm::Value *byteAddress(llvm::IRBuilder<> &B, llvm::Value *Ptr,
                         llvm::Value *Offset);
llvm::Value *loadChunk(llvm::IRBuilder<> &B, llvm::Value *Ptr,
                       llvm::Value *Offset, unsigned Width);
void moveChunk(llvm::IRBuilder<> &B, llvm::Value *Dst, llvm::Value *Src,
               llvm::Value *Offset, unsigned Width);
/// Stores \p Byte, splat to the chunk's lanes.
void storeByteChunk(llvm::IRBuilder<> &B, llvm::Value *Dst, llvm::Value *Byte,
                    llvm::Value *Offset, unsigned Width);

class IntrinsicImplementationsPass
    : public llvm::PassInfoMixin<IntrinsicImplementationsPass> {
public:
  IntrinsicImplementationsPass(const trelk_TargetMachine *TM,
                               bool SkipConstantLength)
      : TM(TM), SkipConstantLength(SkipConstantLength) {}

  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Intrinsic Implementations"; }
  static bool isRequired() { return true; }

private:
  const trelk_TargetMachine *TM;
  bool SkipConstantLength;
};

void trelk_AddIntrinsicImplementationsPass(TrelkCustomModulePassManager &MPM,
                                           const trelk_TargetMachine *TM,
                                           bool SkipConstantLength);

} // namespace trelk

#endif
