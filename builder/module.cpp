//===- module.cpp - Module handles ----------------------------------------===//

#include "builder/module.h"

#include "llvm/IR/Metadata.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

using namespace llvm;

namespace trelk {

// Prints modules and carries debug-info roots from one module to another.
void dumpModule(const Module &M) {
  M.print(errs(), /*AAW=*/nullptr, /*ShouldPreserveUseListOrder=*/false);
}

void copyDebugInfoModule(Module &Destination, const Module &Source) {
  // Sharing the map across all three names keeps a node reached from several roots a single node
  // in the destination.
  ValueToValueMapTy ValueMap;
  ValueMapper Mapper(ValueMap, RF_None);
  for (StringRef Name : {"llvm.module.flags", "llvm.dbg.cu",
                         "Debug Info Version"}) {
    // A root that is already present is left alone, not merged, so its entries are not duplicated.
    if (Destination.getNamedMetadata(Name))
      continue;
    const NamedMDNode *From = Source.getNamedMetadata(Name);
    if (!From)
      continue;
    NamedMDNode *To = Destination.getOrInsertNamedMetadata(Name);
    // Without flags the mapper clones distinct nodes, such as compile units.
    for (const MDNode *Operand : From->operands())
      To->addOperand(Mapper.mapMDNode(*Operand));
  }
}

} // namespace trelk
