//===- image_tool.cpp - Prepare a bitcode file for embedding ---------------===//
//
// Functions of an embedded image are copied into user modules of other
// processors, so they may carry no processor of their own: this tool drops
// "target-cpu" and "tune-cpu", reduces "target-features" to the features a
// caller allows (the ones the bodies need), verifies the module and writes it.
//
//   trelk-image-tool <input.bc> -o <output.bc> [--keep-features=+a,+b,...]
//
//===----------------------------------------------------------------------===//

#include "llvm/ADT/StringSet.h"
#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

static cl::opt<std::string> InputFile(cl::Positional, cl::Required,
                                      cl::desc("<input bitcode>"));
static cl::opt<std::string> OutputFile("o", cl::Required,
                                       cl::desc("output bitcode"));
static cl::list<std::string>
    KeepFeatures("keep-features", cl::CommaSeparated,
                 cl::desc("target features a function may keep"));

static void reduceFeatures(Function &F, const StringSet<> &Allowed) {
  F.removeFnAttr("target-cpu");
  F.removeFnAttr("tune-cpu");
  if (!F.hasFnAttribute("target-features"))
    return;
  SmallVector<StringRef, 32> Features;
  F.getFnAttribute("target-features")
      .getValueAsString()
      .split(Features, ',', -1, false);
  std::string Kept;
  for (StringRef Feature : Features) {
    if (!Allowed.contains(Feature))
      continue;
    if (!Kept.empty())
      Kept += ',';
    Kept += Feature.str();
  }
  F.removeFnAttr("target-features");
  if (!Kept.empty())
    F.addFnAttr("target-features", Kept);
}

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "prepare an embedded image\n");
  LLVMContext Context;
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseIRFile(InputFile, Err, Context);
  if (!M) {
    Err.print(argv[0], errs());
    return 1;
  }
  StringSet<> Allowed;
  for (const std::string &Feature : KeepFeatures)
    Allowed.insert(Feature);
  for (Function &F : *M)
    reduceFeatures(F, Allowed);
  if (verifyModule(*M, &errs())) {
    errs() << InputFile << ": the image does not verify\n";
    return 1;
  }
  std::error_code EC;
  raw_fd_ostream Out(OutputFile, EC, sys::fs::OF_None);
  if (EC) {
    errs() << OutputFile << ": " << EC.message() << "\n";
    return 1;
  }
  WriteBitcodeToFile(*M, Out);
  return 0;
}
