//===- 91_module_io.cpp - Module reading, writing and printing -----------===//

#include "target/91_module_io.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/MemoryBufferRef.h"
#include "llvm/Support/SourceMgr.h"

using namespace llvm;

// Reads modules from memory and sends them out as object code, assembly, bitcode or text through
// host callbacks. Each writer builds a stream around the callback, lets LLVM print into it and
// flushes it before the stream goes out of scope; object and assembly output share one
// code-generation routine. The streams count the bytes already handed over, which LLVM adds to the
// buffered ones to know its position. Reading borrows the context's diagnostic handler for the
// length of the parse.
trelk_raw_callback_pwrite_stream::trelk_raw_callback_pwrite_stream(
    trelk_WriteCallback Write, trelk_PositionedWriteCallback PositionedWrite,
    void *UserData)
    : Write(Write), PositionedWrite(PositionedWrite), UserData(UserData) {
  // Gathers small writes into fewer host calls. It also means that bytes can still be pending when
  // a patch arrives, hence the flush in pwrite_impl.
  SetBufferSize(16384);
}

void trelk_raw_callback_pwrite_stream::write_impl(const char *Ptr,
                                                  size_t Size) {
  Write(UserData, Ptr, Size);
  Position += Size;
}

void trelk_raw_callback_pwrite_stream::pwrite_impl(const char *Ptr, size_t Size,
                                                   uint64_t Offset) {
  // The host patches only bytes it already has.
  flush();
  // Position stays as it is, because a patch overwrites bytes already counted and does not
  // lengthen the output.
  PositionedWrite(UserData, Ptr, Size, Offset);
}

uint64_t trelk_raw_callback_pwrite_stream::current_pos() const {
  return Position;
}

trelk_raw_callback_stream::trelk_raw_callback_stream(trelk_WriteCallback Write,
                                                     void *UserData)
    : Write(Write), UserData(UserData) {}

void trelk_raw_callback_stream::write_impl(const char *Ptr, size_t Size) {
  Write(UserData, Ptr, Size);
  Position += Size;
}

uint64_t trelk_raw_callback_stream::current_pos() const { return Position; }

trelk_raw_pcallback_stream::trelk_raw_pcallback_stream(
    trelk_WriteCallback Write, void *UserData)
    : Write(Write), UserData(UserData) {}

void trelk_raw_pcallback_stream::write_impl(const char *Ptr, size_t Size) {
  Write(UserData, Ptr, Size);
  Position += Size;
}

void trelk_raw_pcallback_stream::pwrite_impl(const char *Ptr, size_t Size,
                                             uint64_t Offset) {
  write_impl(Ptr, Size);
}

uint64_t trelk_raw_pcallback_stream::current_pos() const { return Position; }

namespace trelk {

namespace {

struct MessageSink {
  void *UserData;
  trelk_MessageCallback Message;
};

// Context is the MessageSink on readModule's stack. Text is freed on return, so the host must copy
// the message if it wants to keep it.
void forwardDiagnostic(const DiagnosticInfo *DI, void *Context) {
  auto *Sink = static_cast<MessageSink *>(Context);
  std::string Text;
  raw_string_ostream OS(Text);
  DiagnosticPrinterRawOStream Printer(OS);
  DI->print(Printer);
  OS.flush();
  Sink->Message(Sink->UserData, Text.data(), Text.size());
}

// LLVM's default printing, without its exit on errors.
void printDiagnostic(const DiagnosticInfo *DI, void *) {
  raw_ostream &OS = errs();
  OS << LLVMContext::getDiagnosticMessagePrefix(DI->getSeverity()) << ": ";
  DiagnosticPrinterRawOStream Printer(OS);
  DI->print(Printer);
  OS << "\n";
}

// The code-generation passes may change M, unlike the bitcode and text writers, which take it
// const. The IR verifier is left out, so M must already be valid.
void emit(TargetMachine &TM, Module &M, raw_pwrite_stream &OS,
          CodeGenFileType Type) {
  {
    legacy::PassManager PM;
    TM.addPassesToEmitFile(PM, OS, nullptr, Type, /*DisableVerify=*/true);
    PM.run(M);
  }
  // After the pass manager: the assembly printer's own stream hands its last
  // bytes over when it is destroyed.
  OS.flush();
}

} // namespace

void setStandardErrorDiagnosticHandler(LLVMContext &Context) {
  Context.setDiagnosticHandlerCallBack(printDiagnostic, nullptr,
                                       /*RespectFilters=*/true);
}

std::unique_ptr<Module> readModule(LLVMContext &Context, const char *Data,
                                   size_t Size, void *UserData,
                                   trelk_MessageCallback Message) {
  MessageSink Sink{UserData, Message};
  // Sink is a local variable, so this handler must be replaced before returning, on success and
  // failure alike. The replacement is the standard-error handler; one that was installed before
  // the call is not restored.
  Context.setDiagnosticHandlerCallBack(forwardDiagnostic, &Sink);
  SMDiagnostic Error;
  StringRef Bytes(Data, Size);
  // The IR lexer reads up to a terminating NUL, which the host's bytes need
  // not have: textual IR is parsed from a terminated copy.
  std::unique_ptr<MemoryBuffer> Copy;
  if (!isBitcode(Bytes.bytes_begin(), Bytes.bytes_end()))
    Copy = MemoryBuffer::getMemBufferCopy(Bytes, "load_module_from_memory");
  // parseIR reads the whole module at once, so neither Copy nor the host's bytes are needed once
  // it returns.
  std::unique_ptr<Module> M = parseIR(
      Copy ? Copy->getMemBufferRef()
           : MemoryBufferRef(Bytes, "load_module_from_memory"),
      Error, Context);
  if (!M) {
    StringRef Text = Error.getMessage();
    Message(UserData, Text.data(), Text.size());
  }
  setStandardErrorDiagnosticHandler(Context);
  return M;
}

void writeModuleObjectToMemory(trelk_TargetMachine &TM, Module &M,
                               void *UserData, trelk_WriteCallback Write,
                               trelk_PositionedWriteCallback PositionedWrite) {
  // Code generation requires the module's data layout to match the machine's. printModuleAssembly
  // does not do this step, so its module must have been bound beforehand.
  setTripleAndDataLayout(M, TM);
  trelk_raw_callback_pwrite_stream OS(Write, PositionedWrite, UserData);
  emit(*TM.TargetMachine, M, OS, CodeGenFileType::ObjectFile);
}

void printModuleAssembly(trelk_TargetMachine &TM, bool Verbose, Module &M,
                         void *UserData, trelk_WriteCallback Write) {
  TM.TargetMachine->Options.MCOptions.AsmVerbose = Verbose;
  trelk_raw_pcallback_stream OS(Write, UserData);
  emit(*TM.TargetMachine, M, OS, CodeGenFileType::AssemblyFile);
}

void writeModule(const Module &M, void *UserData, trelk_WriteCallback Write) {
  trelk_raw_callback_stream OS(Write, UserData);
  WriteBitcodeToFile(M, OS, /*ShouldPreserveUseListOrder=*/false,
                     /*Index=*/nullptr, /*GenerateHash=*/false);
  // Needed because a raw_ostream does not write out its remaining buffer when destroyed; without
  // it the tail of the bitcode would be lost.
  OS.flush();
}

void printModule(const Module &M, void *UserData, trelk_WriteCallback Write) {
  trelk_raw_callback_stream OS(Write, UserData);
  M.print(OS, /*AAW=*/nullptr, /*ShouldPreserveUseListOrder=*/false,
          /*IsForDebug=*/false);
  OS.flush();
}

} // namespace trelk
