//===- 91_module_io.h - Module reading, writing and printing ---*- C++ -*-===//
//
// Modules come in as bytes in memory and go out through the host's
// callbacks: object files, target assembly, bitcode and textual IR. The
// three stream classes adapt LLVM's output streams to those callbacks.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_91_MODULE_IO_H
#define TRELK_TARGET_91_MODULE_IO_H

#include "target/90_target.h"
#include "trelk.h"

#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

#include <memory>

/// Object-file output: sequential bytes through the write callback, patches
/// of earlier bytes through the positioned write callback. Owns a 16 KiB
/// buffer.
class trelk_raw_callback_pwrite_stream : public llvm::raw_pwrite_stream {
public:
  trelk_raw_callback_pwrite_stream(
      trelk_WriteCallback Write, trelk_PositionedWriteCallback PositionedWrite,
      void *UserData);

private:
  void write_impl(const char *Ptr, size_t Size) override;
  void pwrite_impl(const char *Ptr, size_t Size, uint64_t Offset) override;
  uint64_t current_pos() const override;

  trelk_WriteCallback Write;
  trelk_PositionedWriteCallback PositionedWrite;
  uint64_t Position = 0;
  void *UserData;
};

/// Sequential output through the write callback.
class trelk_raw_callback_stream : public llvm::raw_ostream {
public:
  trelk_raw_callback_stream(trelk_WriteCallback Write, void *UserData);

private:
  void write_impl(const char *Ptr, size_t Size) override;
  uint64_t current_pos() const override;

  trelk_WriteCallback Write;
  uint64_t Position = 0;
  void *UserData;
};

/// Assembly output: a pwrite stream for the emitter, written strictly in
/// order; a positioned write is appended like any other.
class trelk_raw_pcallback_stream : public llvm::raw_pwrite_stream {
public:
  trelk_raw_pcallback_stream(trelk_WriteCallback Write, void *UserData);

private:
  void write_impl(const char *Ptr, size_t Size) override;
  void pwrite_impl(const char *Ptr, size_t Size, uint64_t Offset) override;
  uint64_t current_pos() const override;

  trelk_WriteCallback Write;
  uint64_t Position = 0;
  void *UserData;
};

namespace trelk {

/// Parses bitcode or textual IR from memory. Diagnostics raised meanwhile,
/// and the parse message on failure, go to \p Message. Null on failure.
std::unique_ptr<llvm::Module> readModule(llvm::LLVMContext &Context,
                                         const char *Data, size_t Size,
                                         void *UserData,
                                         trelk_MessageCallback Message);

/// Binds the module to the machine's triple and data layout and writes it as
/// an object file.
void writeModuleObjectToMemory(trelk_TargetMachine &TM, llvm::Module &M,
                               void *UserData, trelk_WriteCallback Write,
                               trelk_PositionedWriteCallback PositionedWrite);

/// Writes the module's target assembly, with comments when \p Verbose; the
/// flag stays set on the machine.
void printModuleAssembly(trelk_TargetMachine &TM, bool Verbose, llvm::Module &M,
                         void *UserData, trelk_WriteCallback Write);

/// Writes the module as bitcode.
void writeModule(const llvm::Module &M, void *UserData,
                 trelk_WriteCallback Write);

/// Writes the module's textual IR.
void printModule(const llvm::Module &M, void *UserData,
                 trelk_WriteCallback Write);

/// Sends the context's diagnostics to standard error, as LLVM's default path
/// does, but lets compilation go on after an error.
void setStandardErrorDiagnosticHandler(llvm::LLVMContext &Context);

} // namespace trelk

#endif
