//===- globals.cpp - Global variables and their copying ------------------===//

#include "builder/globals.h"

#include "llvm/IR/Constants.h"
#include "llvm/ADT/bit.h"
#include "llvm/Support/Error.h"

using namespace llvm;

namespace trelk {

// Creates global variables and copies them into another module. A copy begins by filling the value
// map with globals that already have a counterpart; materialize then returns the mapped value or
// copies the global. While an initialiser is mapped, MapValue calls back into materialize, so
// referenced globals are copied on the way. The map lives as long as the mover, so later calls
// reuse earlier copies.
Constant *createGlobalByteBuffer(Module &M, StringRef Name,
                                 ArrayRef<uint8_t> Bytes, uint32_t Index) {
  LLVMContext &Context = M.getContext();
  Constant *Data = ConstantDataArray::get(Context, Bytes);
  auto *G = new GlobalVariable(M, Data->getType(), /*isConstant=*/true,
                               GlobalValue::PrivateLinkage, Data, Name);
  G->setAlignment(Align(1));
  Type *I32 = Type::getInt32Ty(Context);
  // The first index stays on the array itself and the second selects the byte, so Index 3 gives
  // the address of the fourth byte.
  Constant *Indices[] = {ConstantInt::get(I32, 0), ConstantInt::get(I32, Index)};
  return ConstantExpr::getGetElementPtr(Data->getType(), G, Indices);
}

Constant *createGlobalString(Module &M, StringRef Name, StringRef Text) {
  // The range runs one byte past the view, so Text must be followed by a zero in memory; "abc"
  // gives four bytes.
  return createGlobalByteBuffer(
      M, Name, ArrayRef<uint8_t>(Text.bytes_begin(), Text.size() + 1), 0);
}

GlobalVariable *createGlobalVariable(Module &M, Type *Ty, StringRef Name,
                                     bool IsConstant, Constant *Initializer,
                                     bool ExternallyInitialized,
                                     uint32_t Alignment) {
  auto *G = new GlobalVariable(M, Ty, IsConstant, GlobalValue::ExternalLinkage,
                               Initializer, Name);
  if (ExternallyInitialized)
    G->setExternallyInitialized(true);
  // Examples: 0 gives 16, 24 gives 16 and 40 gives 32.
  G->setAlignment(Align(llvm::bit_floor(std::max<uint32_t>(Alignment, 16))));
  return G;
}

void GlobalMover::mapExistingGlobals(Module &Source) {
  for (GlobalVariable &G : Source.globals()) {
    // The identity entries make cloning into the same module return the original global.
    if (&Source == Destination)
      ValueMap[&G] = &G;
    else if (GlobalVariable *Counterpart = Destination->getGlobalVariable(
                 G.getName(), /*AllowInternal=*/true))
      ValueMap[&G] = Counterpart;
  }
}

GlobalVariable *GlobalMover::copyGlobalVariable(GlobalVariable &G) {
  auto *Copy = new GlobalVariable(*Destination, G.getValueType(),
                                  G.isConstant(), G.getLinkage(),
                                  /*Initializer=*/nullptr, G.getName());
  Copy->copyAttributesFrom(&G);
  Copy->setAlignment(G.getAlign());
  // Entered before the initialiser is mapped, so a global that refers to itself, directly or
  // through another global, finds this copy instead of recursing without end.
  ValueMap[&G] = Copy;
  if (G.isDeclaration())
    return Copy;
  Copy->setInitializer(MapValue(G.getInitializer(), ValueMap, RF_None,
                                /*TypeMapper=*/nullptr, this));
  return Copy;
}

Value *GlobalMover::materialize(Value *V) {
  auto Known = ValueMap.find(V);
  if (Known != ValueMap.end())
    return Known->second;
  auto *G = dyn_cast<GlobalVariable>(V);
  // Null leaves the value to MapValue, which keeps a function reference as it is and walks a
  // constant expression's operands.
  return G ? copyGlobalVariable(*G) : nullptr;
}

void GlobalMover::CloneGlobal(GlobalVariable &G) {
  // The initialiser may still be unread in a lazily loaded module.
  if (Error E = G.materialize())
    consumeError(std::move(E));
  // Must come before materialize, or a global the destination already has would be copied again
  // under a changed name.
  mapExistingGlobals(*G.getParent());
  materialize(&G);
}

void cloneGlobals(Module &Source, Module &Destination, bool MergeByName) {
  GlobalMover Mover(Destination);
  for (GlobalVariable &G : Source.globals()) {
    if (!MergeByName) {
      Mover.CloneGlobal(G);
      continue;
    }
    GlobalVariable *Existing = Destination.getGlobalVariable(G.getName());
    if (!Existing) {
      Mover.CloneGlobal(G);
      continue;
    }
    MaybeAlign Wanted = G.getAlign();
    MaybeAlign Present = Existing->getAlign();
    // Alignment is only ever raised: 8 becomes 16 when the source asks for 16, while 32 stays.
    if (Wanted && (!Present || *Present < *Wanted))
      Existing->setAlignment(Wanted);
  }
}

} // namespace trelk
