//===- fixtures.cpp - Small module fixtures shared by the tests ----------===//

#include "support/fixtures.h"

#include "llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h"
#include "llvm/IR/DIBuilder.h"

using namespace llvm;

namespace trelk::test {

// Prepares modules for tests: one function gives a module the detected host's triple and data
// layout, the other gives a function the debug metadata that instruction locations need.
void useHostTarget(Module &M) {
  auto Host = cantFail(orc::JITTargetMachineBuilder::detectHost());
  M.setTargetTriple(Host.getTargetTriple());
  M.setDataLayout(cantFail(Host.getDefaultDataLayoutForTarget()));
}

DISubprogram *attachSubprogram(Function &F) {
  Module &M = *F.getParent();
  // Adding the flag only when it is absent lets several functions of one module get subprograms
  // without a duplicate flag, which the verifier rejects.
  if (!M.getModuleFlag("Debug Info Version"))
    M.addModuleFlag(Module::Warning, "Debug Info Version",
                    DEBUG_METADATA_VERSION);
  DIBuilder DIB(M);
  DIFile *File = DIB.createFile("a.cs", "/src");
  DIB.createCompileUnit(dwarf::DW_LANG_C, File, "front end", false, "", 0);
  DISubprogram *SP =
      DIB.createFunction(File, F.getName(), F.getName(), File, 1,
                         DIB.createSubroutineType(DIB.getOrCreateTypeArray({})),
                         1, DINode::FlagZero, DISubprogram::SPFlagDefinition);
  F.setSubprogram(SP);
  // Finalizing completes the metadata the builder has left open, so it follows the last node.
  DIB.finalize();
  return SP;
}

} // namespace trelk::test
