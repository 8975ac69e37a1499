//===- by_name.cpp - Processor intrinsics requested by name --------------===//

#include "intrinsics/by_name.h"
#include "builder/context.h"
#include "builder/function_cloning.h"
#include "builder/multi_llvm.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/TargetParser/Triple.h"

#include <algorithm>
#include <cstring>

using namespace llvm;

namespace trelk {

namespace {

// Turns a request for an intrinsic by name into instructions at the builder's insertion point,
// choosing one of three paths by the name's prefix. Names starting with "llvm." become calls to
// LLVM intrinsics, the two Arm prefixes become calls to functions declared from a library module,
// and any other name is looked up in the handler table. Failures differ by path: the LLVM path and
// the table search return null for a request they cannot match, while the Arm path ends the
// process on a foreign triple or an unknown function.
constexpr char ArmNeonPrefix[] = "trelk_armneon_";
constexpr char Arm64Prefix[] = "trelk_arm64_";

/// How many overload types the intrinsic's signature refers to: one more
/// than the highest overload number among its descriptors.
unsigned overloadTypeCount(Intrinsic::ID Id) {
  using D = Intrinsic::IITDescriptor;
  // The table is flat: a vector's element type has an entry of its own, so one pass over the
  // entries also sees nested types.
  SmallVector<D, 8> Table;
  Intrinsic::getIntrinsicInfoTableEntries(Id, Table);
  unsigned Count = 0;
  for (const D &Entry : Table) {
    switch (Entry.Kind) {
    case D::Argument:
    case D::ExtendArgument:
    case D::TruncArgument:
    case D::SameVecWidthArgument:
    case D::VecElementArgument:
    case D::Subdivide2Argument:
    case D::Subdivide4Argument:
    case D::VecOfBitcastsToInt:
      // Overload numbers start at 0, hence the added one. A result of overloaded type 0 with an
      // argument of overloaded type 1 gives 2; an argument that merely repeats type 0 leaves the
      // count at 1.
      Count = std::max(Count, Entry.getArgumentNumber() + 1);
      break;
    case D::VecOfAnyPtrsToElt:
      // This kind carries two numbers, its own overload and the one it refers to, and either may
      // be the higher.
      Count = std::max({Count, Entry.getOverloadArgNumber() + 1,
                        Entry.getRefArgNumber() + 1});
      break;
    case D::OneNthEltsVecArgument:
      Count = std::max(Count, Entry.getRefArgNumber() + 1);
      break;
    // Fixed types such as plain integers name no overload, so an intrinsic made only of them
    // counts 0 and accepts an empty overload list.
    default:
      break;
    }
  }
  return Count;
}

// Builds the overload list from ReturnOverload and the argument types picked by OverloadMask,
// checks its length, then emits the call. Null is returned before anything is added to the module.
// Only the length of the list is checked, so the caller must supply types that fit the intrinsic's
// signature.
Value *emitLLVMIntrinsic(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
                         ArrayRef<Value *> Args, int32_t Immediate,
                         int32_t OverloadMask, int32_t ImmediateWidth,
                         Type *ReturnOverload) {
  Intrinsic::ID Id = Intrinsic::lookupIntrinsicID(Name);
  if (Id == Intrinsic::not_intrinsic)
    return nullptr;
  // Checked even when there is no immediate, so a caller without one must still pass 8, 16, 32 or
  // 64.
  if (ImmediateWidth != 8 && ImmediateWidth != 16 && ImmediateWidth != 32 &&
      ImmediateWidth != 64)
    return nullptr;

  // Order matters: LLVM numbers overloaded types from the result onwards, so the return type goes
  // in first and the arguments follow from left to right. Mask 5 (binary 101) adds the types of
  // arguments 0 and 2. The immediate is appended to the operands later and never supplies an
  // overload type.
  SmallVector<Type *, 5> Overloads;
  if (ReturnOverload)
    Overloads.push_back(ReturnOverload);
  for (size_t I = 0; I < Args.size(); ++I)
    if ((uint32_t(OverloadMask) >> I) & 1)
      Overloads.push_back(Args[I]->getType());
  // LLVM reads past a short list of overload types.
  if (Overloads.size() < overloadTypeCount(Id))
    return nullptr;

  SmallVector<Value *, 5> Operands(Args);
  // The immediate becomes the last operand. It is sign-extended to 64 bits and then cut to the
  // requested width, so at width 8 both -1 and 255 give the byte 0xFF, and 300 gives 44.
  // NoImmediate is a reserved value and cannot itself be passed as an immediate.
  if (Immediate != NoImmediate)
    Operands.push_back(ConstantInt::get(B.getIntNTy(ImmediateWidth),
                                        uint64_t(int64_t(Immediate)),
                                        /*IsSigned=*/true,
                                        /*ImplicitTrunc=*/true));
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(
      B, multiLLVMGetIntrinsicDeclaration(&M, Id, Overloads), Operands);
}

// Calls the named function, declaring it in the current module on first use. Later requests find
// that declaration by name and skip both the triple check and the library lookup.
Value *emitArmFunction(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
                       ArrayRef<Value *> Args) {
  Module &M = *B.GetInsertBlock()->getModule();
  Function *F = M.getFunction(Name);
  if (!F) {
    const Triple &T = M.getTargetTriple();
    bool Arm64;
    // Only the architecture field decides, and both byte orders share a case. The fatal error in
    // the default case keeps Arm64 from being read unset.
    switch (T.getArch()) {
    case Triple::arm:
    case Triple::armeb:
    case Triple::thumb:
    case Triple::thumbeb:
      Arm64 = false;
      break;
    case Triple::aarch64:
    case Triple::aarch64_be:
    case Triple::aarch64_32:
      Arm64 = true;
      break;
    default:
      report_fatal_error("Unsupported Arm triple: `" + Twine(T.str()) + "`");
    }
    // The name prefix is tested before the architecture, so a "trelk_arm64_" name selects the
    // half-precision module under any Arm triple that gets this far. Arm64 only chooses between
    // the other two modules.
    int Type = Name.starts_with(Arm64Prefix)
                   ? TrelkCustomContext::Arm64AdvSimdHalf
               : Arm64 ? TrelkCustomContext::Arm64AdvSimd
                       : TrelkCustomContext::Armv7Neon;
    Function *Source = TrelkCustomContext::get(M.getContext())
                           .getArmNeonModule(Type)
                           ->getFunction(Name);
    if (!Source)
      report_fatal_error("Unable to find Arm Neon function `" + Twine(Name) +
                         "`");
    // Source belongs to another module, and a call may only refer to a function in its own, hence
    // the copy into M.
    F = cloneFunctionWithoutBodyToModule(*Source, M);
  }
  return multiLLVMCreateCall(B, FunctionCallee(F->getFunctionType(), F), Args);
}

Value *emitHandler(TrelkCustomFunctionBodyBuilder &B, const char *Name,
                   ArrayRef<Value *> Args, int32_t Immediate) {
  // The hash only filters: strcmp settles collisions between different names. A row whose argument
  // count differs is passed over and the search goes on, so the same name could have rows for
  // several counts.
  uint32_t Hash = byNameHash(Name);
  ArrayRef<uint32_t> Hashes = byNameHashes();
  ArrayRef<ByNameHandlerRow> Rows = byNameHandlers();
  for (size_t I = 0; I < Hashes.size(); ++I)
    if (Hashes[I] == Hash && std::strcmp(Rows[I].Name, Name) == 0 &&
        size_t(Rows[I].ArgumentCount) == Args.size())
      return Rows[I].Handler(B, Args, Immediate);
  return nullptr;
}

} // namespace

// Entry point for all three paths. The result may be null, which callers must check before using
// it. OverloadMask, ImmediateWidth and ReturnOverload matter only to "llvm." names, and the Arm
// path takes the arguments alone, without the immediate.
Value *trelk_Intrinsic_byname(TrelkCustomFunctionBodyBuilder &B,
                              const char *Name, ArrayRef<Value *> Args,
                              int32_t Immediate, int32_t OverloadMask,
                              int32_t ImmediateWidth, Type *ReturnOverload) {
  StringRef N(Name);
  if (N.starts_with("llvm."))
    return emitLLVMIntrinsic(B, N, Args, Immediate, OverloadMask,
                             ImmediateWidth, ReturnOverload);
  if (N.starts_with(ArmNeonPrefix) || N.starts_with(Arm64Prefix))
    return emitArmFunction(B, N, Args);
  // Passes the original C string, not the StringRef, because the table search compares with
  // strcmp.
  return emitHandler(B, Name, Args, Immediate);
}

} // namespace trelk
