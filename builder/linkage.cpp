//===- linkage.cpp - Linkage kinds of functions and globals --------------===//

#include "builder/linkage.h"

#include "llvm/IR/Module.h"
#include "llvm/TargetParser/Triple.h"

using namespace llvm;

namespace trelk {

namespace {

// Turns integer linkage kinds into LLVM linkage, visibility, DLL storage, dso_local and calling
// convention, adjusted for functions to the module's target triple. The setters for functions and
// globals each choose a case, pass the first three properties through one shared helper, and then
// settle the rest. Explicit dso_local changes come after that helper, because LLVM's setters may
// alter the flag. An unknown function kind changes nothing, whereas an unknown global kind makes
// the variable local to the module.
bool isPlayStation(const Triple &T) {
  return T.getArch() == Triple::x86_64 && T.getVendor() == Triple::SCEI &&
         (T.getOS() == Triple::PS4 || T.getOS() == Triple::PS5);
}

// These object formats have no comdat groups, and LLVM refuses to emit a Mach-O module that
// contains one.
bool hasComdats(const Triple &T) {
  return !T.isOSBinFormatMachO() && !T.isOSBinFormatDXContainer() &&
         !T.isOSBinFormatXCOFF();
}

// Linkage, then visibility, then DLL storage: LLVM's setters mark the value
// dso_local on the way where the old visibility or the new linkage implies it.
void setLinkageVisibilityStorage(GlobalValue &G, GlobalValue::LinkageTypes L,
                                 GlobalValue::VisibilityTypes V,
                                 GlobalValue::DLLStorageClassTypes S) {
  // Linkage goes first because LLVM asserts default visibility and storage on local values; an
  // internal function could not become dllexport otherwise.
  G.setLinkage(L);
  G.setVisibility(V);
  G.setDLLStorageClass(S);
}

void makeInternal(Function &F, CallingConv::ID CC) {
  setLinkageVisibilityStorage(F, GlobalValue::InternalLinkage,
                              GlobalValue::DefaultVisibility,
                              GlobalValue::DefaultStorageClass);
  // States that the function's address is not significant within this module, which leaves LLVM
  // free to merge it with an equal one.
  F.setUnnamedAddr(GlobalValue::UnnamedAddr::Local);
  F.setDSOLocal(true);
  F.setCallingConv(CC);
}

} // namespace

// Call sites must use the same convention as the callee, since a mismatch is undefined behaviour
// in LLVM IR; setFunctionLinkage changes the function only, not its calls.
CallingConv::ID fastCallingConvention(const Module &M) {
  const Triple &T = M.getTargetTriple();
  return T.isOSWindows() && T.isX86() ? CallingConv::X86_VectorCall
                                      : CallingConv::Fast;
}

void setFunctionLinkage(Function &F, int32_t Kind) {
  const Module &M = *F.getParent();
  const Triple &T = M.getTargetTriple();
  switch (Kind) {
  case LinkageExported:
  case LinkageExternal: {
    // Protected visibility keeps the symbol visible to other modules while references from inside
    // bind to this definition, which agrees with the dso_local mark below.
    bool PlayStation = isPlayStation(T);
    setLinkageVisibilityStorage(
        F, GlobalValue::ExternalLinkage,
        PlayStation ? GlobalValue::ProtectedVisibility
                    : GlobalValue::DefaultVisibility,
        Kind == LinkageExported ? GlobalValue::DLLExportStorageClass
                                : GlobalValue::DefaultStorageClass);
    if (PlayStation)
      F.setDSOLocal(true);
    F.setCallingConv(CallingConv::C);
    return;
  }
  case LinkageInternalFast:
  case LinkageInternalFastAlias:
    makeInternal(F, fastCallingConvention(M));
    return;
  case LinkageImported:
    setLinkageVisibilityStorage(F, GlobalValue::ExternalLinkage,
                                GlobalValue::DefaultVisibility,
                                GlobalValue::DLLImportStorageClass);
    // A dllimport function lives in another module: never dso_local.
    F.setDSOLocal(false);
    F.setCallingConv(CallingConv::C);
    return;
  case LinkageLinkOnceODR:
    // On 32-bit x86 Android the function becomes internal, so the module keeps its own copy and no
    // comdat is needed.
    if (T.getArch() == Triple::x86 && T.isAndroid()) {
      makeInternal(F, CallingConv::Fast);
      return;
    }
    setLinkageVisibilityStorage(F, GlobalValue::LinkOnceODRLinkage,
                                GlobalValue::DefaultVisibility,
                                GlobalValue::DefaultStorageClass);
    F.setUnnamedAddr(GlobalValue::UnnamedAddr::Local);
    F.setCallingConv(fastCallingConvention(M));
    // The comdat takes the function's current name, so the linker can keep one of several equal
    // definitions. Name the function before this call, as a later rename does not rename the
    // comdat.
    if (hasComdats(T))
      F.setComdat(F.getParent()->getOrInsertComdat(F.getName()));
    return;
  case LinkageInternal:
    makeInternal(F, CallingConv::C);
    return;
  default:
    return;
  }
}

// These numbers do not follow FunctionLinkageKind: 3 means internal here, but a fast internal
// function there.
void setGlobalVariableLinkage(GlobalVariable &G, int32_t Kind) {
  switch (Kind) {
  case 0:
    setLinkageVisibilityStorage(G, GlobalValue::ExternalLinkage,
                                GlobalValue::DefaultVisibility,
                                GlobalValue::DLLExportStorageClass);
    return;
  case 1:
    setLinkageVisibilityStorage(G, GlobalValue::ExternalLinkage,
                                GlobalValue::DefaultVisibility,
                                GlobalValue::DefaultStorageClass);
    G.setDSOLocal(false);
    // A constant mark would let LLVM assume that the value never changes and fold loads of it.
    G.setConstant(false);
    return;
  // With an initialiser, 3 gives internal linkage and 2 gives private linkage.
  default:
    // A declaration cannot have local linkage: it keeps external linkage and
    // is only marked local to the module.
    setLinkageVisibilityStorage(
        G,
        G.isDeclaration() ? GlobalValue::ExternalLinkage
        : Kind == 3       ? GlobalValue::InternalLinkage
                          : GlobalValue::PrivateLinkage,
        GlobalValue::DefaultVisibility, GlobalValue::DefaultStorageClass);
    G.setDSOLocal(true);
    return;
  }
}

} // namespace trelk
