//===- 99_static_lookup.cpp - The static method-lookup generator ---------===//

#include "target/99_static_lookup.h"

#include "builder/c_api_wrapping.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/Support/ErrorHandling.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace llvm;

namespace trelk {

namespace {

constexpr char InitializerName[] = "trelk.initialize";
constexpr char StaticInitializerName[] = "Statictrelk_initialize";
constexpr char LookupName[] = "StaticTrelkStaticMethodLookup";
constexpr char ValidateName[] = "ValidateRemaingHash";

constexpr int32_t ExportedKind = 0;
constexpr int32_t InternalFastKind = 3;

struct Types {
  TrelkTypeRef I8, I32, Ptr;

  explicit Types(LLVMContext &C)
      : I8(trelk::wrap(Type::getInt8Ty(C))),
        I32(trelk::wrap(Type::getInt32Ty(C))),
        Ptr(trelk::wrap(PointerType::get(C, 0))) {}
};

// The character at \p Position of \p Name; the position just past the last
// character reads as 0.
int8_t characterAt(StringRef Name, size_t Position) {
  return Position < Name.size() ? int8_t(Name[Position]) : 0;
}

TrelkValueRef byteAddress(TrelkFunctionBodyBuilderRef B, const Types &T,
                          TrelkValueRef Pointer, int64_t Index) {
  TrelkValueRef Indices[] = {trelk_ConstantInt(T.I32, Index)};
  return trelk_GetElementAddress(B, T.I8, Pointer, Indices, 1);
}

TrelkValueRef loadByte(TrelkFunctionBodyBuilderRef B, const Types &T,
                       TrelkValueRef Pointer) {
  return trelk_Load(B, T.I8, byteAddress(B, T, Pointer, 0), 1, false, false,
                    false, false);
}

// A function returning a pointer, with the named parameters and the linkage
// kind.
TrelkValueRef declare(Module &M, const Types &T, const std::string &Name,
                      ArrayRef<std::pair<const char *, TrelkTypeRef>> Params,
                      int32_t Linkage) {
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(trelk::wrap(&M), T.Ptr, 0, Name.c_str());
  for (const auto &[ParamName, ParamType] : Params)
    trelk_AddFunctionParameter(D, ParamType, ParamName, false, 0, 0);
  TrelkValueRef F = trelk_EndFunction(D);
  trelk_SetFunctionLinkage(F, Linkage);
  return F;
}

Function *buildValidateRemaingHash(Module &M, const Types &T) {
  TrelkValueRef F = declare(M, T, ValidateName,
                            {{"name", T.Ptr},
                             {"remainingCnt", T.I32},
                             {"hash", T.Ptr},
                             {"func", T.Ptr}},
                            InternalFastKind);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
  TrelkValueRef Name = trelk_LoadArgument(B, 0);
  TrelkValueRef Count = trelk_LoadArgument(B, 1);
  TrelkValueRef Hash = trelk_LoadArgument(B, 2);
  TrelkValueRef Matched = trelk_CreateLocalVariable(B, T.Ptr, "matched", 0);
  TrelkValueRef TName = trelk_CreateLocalVariable(B, T.Ptr, "tname", 0);
  TrelkValueRef THash = trelk_CreateLocalVariable(B, T.Ptr, "thash", 0);
  TrelkValueRef Remain = trelk_CreateLocalVariable(B, T.I32, "remain", 0);
  trelk_StoreLocal(B, Matched, trelk_ConstantZero(T.Ptr));
  trelk_StoreLocal(B, TName, Name);
  trelk_StoreLocal(B, Remain, Count);
  trelk_StoreLocal(B, THash, Hash);

  TrelkLabelRef CompChar = trelk_CreateLabel(B, "compchar");
  TrelkLabelRef IncPtrs = trelk_CreateLabel(B, "incptrs");
  TrelkLabelRef EndMatched = trelk_CreateLabel(B, "endmatched");
  TrelkLabelRef IsTerm = trelk_CreateLabel(B, "isterm");
  TrelkLabelRef End = trelk_CreateLabel(B, "end");
  trelk_Goto(B, CompChar);

  trelk_EmitLabel(B, CompChar);
  TrelkValueRef Same =
      trelk_CompareEqual(B, loadByte(B, T, trelk_LoadLocal(B, TName)),
                         loadByte(B, T, trelk_LoadLocal(B, THash)));
  trelk_GotoIfElse(B, Same, IncPtrs, End);

  trelk_EmitLabel(B, IncPtrs);
  trelk_StoreLocal(B, TName, byteAddress(B, T, trelk_LoadLocal(B, TName), 1));
  trelk_StoreLocal(B, THash, byteAddress(B, T, trelk_LoadLocal(B, THash), 1));
  TrelkValueRef Left = trelk_Sub(B, trelk_LoadLocal(B, Remain),
                                 trelk_ConstantInt(T.I32, 1), true);
  trelk_StoreLocal(B, Remain, Left);
  trelk_GotoIfElse(B, trelk_CompareEqual(B, Left, trelk_ConstantZero(T.I32)),
                   EndMatched, CompChar);

  trelk_EmitLabel(B, EndMatched);
  TrelkValueRef Terminated = trelk_CompareEqual(
      B, loadByte(B, T, trelk_LoadLocal(B, TName)), trelk_ConstantZero(T.I8));
  trelk_GotoIfElse(B, Terminated, IsTerm, End);

  trelk_EmitLabel(B, IsTerm);
  trelk_StoreLocal(B, Matched, trelk_LoadArgument(B, 3));
  trelk_Goto(B, End);

  trelk_EmitLabel(B, End);
  trelk_Return(B, trelk_LoadLocal(B, Matched));
  trelk_EndFunctionBody(B);
  return trelk::unwrap<Function>(F);
}

// The lookup when nothing is exported: always null.
void buildEmptyLookup(Module &M, const Types &T) {
  TrelkValueRef F = declare(M, T, LookupName, {{"name", T.Ptr}}, ExportedKind);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
  TrelkValueRef FuncPtr = trelk_CreateLocalVariable(B, T.Ptr, "funcPtr", 0);
  trelk_StoreLocal(B, FuncPtr, trelk_ConstantZero(T.Ptr));
  trelk_Return(B, trelk_LoadLocal(B, FuncPtr));
  trelk_EndFunctionBody(B);
}

[[noreturn]] void reportDuplicate(StringRef Name) {
  report_fatal_error(Twine("Static method lookup: function \"") + Name +
                     "\" is exported by more than one module");
}

} // namespace

Function *GenerateCompareLevel(Module &Target, ArrayRef<Function *> Functions,
                               int Level, Function *ValidateRemaingHash) {
  Types T(Target.getContext());
  size_t K = size_t(Level);

  // The runs of functions by their character at K, ordered as signed bytes.
  std::map<int8_t, TreeSplitInfo> Split;
  for (int32_t I = 0, E = int32_t(Functions.size()); I != E; ++I) {
    auto [Run, New] = Split.try_emplace(characterAt(Functions[I]->getName(), K),
                                        TreeSplitInfo{I, I});
    if (!New)
      ++Run->second.Last;
  }

  StringRef FirstName = Functions.front()->getName();
  TrelkValueRef F =
      declare(Target, T, (LookupName + FirstName.take_front(K)).str(),
              {{"name", T.Ptr}}, Level == 0 ? ExportedKind : InternalFastKind);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
  TrelkValueRef Name = trelk_LoadArgument(B, 0);
  TrelkValueRef FuncPtr = trelk_CreateLocalVariable(B, T.Ptr, "funcPtr", 0);
  trelk_StoreLocal(B, FuncPtr, trelk_ConstantZero(T.Ptr));
  TrelkValueRef TName = trelk_CreateLocalVariable(B, T.Ptr, "tname", 0);
  TrelkValueRef TChar = trelk_CreateLocalVariable(B, T.I8, "tchar", 0);
  trelk_StoreLocal(B, TName, Name);
  trelk_StoreLocal(B, TChar, loadByte(B, T, trelk_LoadLocal(B, TName)));
  trelk_StoreLocal(B, TName, byteAddress(B, T, trelk_LoadLocal(B, TName), 1));
  TrelkLabelRef Default = trelk_CreateLabel(B, "default");
  TrelkValueRef Switch =
      trelk_CreateSwitch(B, trelk_LoadLocal(B, TChar), Default, 1);

  for (const auto &[Character, Run] : Split) {
    StringRef RunName = Functions[Run.First]->getName();
    std::string CaseName = ("case" + RunName.take_front(K + 1)).str();
    TrelkLabelRef Case = trelk_CreateLabel(B, CaseName.c_str());
    trelk_AddSwitchCase(B, Switch, trelk_ConstantInt(T.I8, Character), Case);
    trelk_EmitLabel(B, Case);

    if (Run.Last > Run.First) {
      // Names that agree up to their end are the same name.
      if (Character == 0)
        reportDuplicate(RunName);
      Function *Next = GenerateCompareLevel(
          Target, Functions.slice(Run.First, Run.Last - Run.First + 1),
          Level + 1, ValidateRemaingHash);
      TrelkCallBuilderRef Call = trelk_BeginCall(B, trelk::wrap(Next), 0);
      trelk_AddCallArgument(B, Call, trelk_LoadLocal(B, TName));
      trelk_StoreLocal(B, FuncPtr, trelk_EndCall(B, Call));
    } else {
      Function *Found = Functions[Run.First];
      Function *Local = Target.getFunction(Found->getName());
      TrelkValueRef Callee =
          Local ? trelk::wrap(Local)
                : trelk_CloneFunctionWithoutBodyToModule(trelk::wrap(Found),
                                                         trelk::wrap(&Target));
      TrelkValueRef Address = trelk_BitCastTo(B, Callee, T.Ptr);
      StringRef Rest = RunName.drop_front(std::min(RunName.size(), K + 1));
      if (Character == 0) {
        trelk_StoreLocal(B, FuncPtr, Address);
      } else if (Rest.empty()) {
        // The input must end where the name does.
        TrelkLabelRef Ends = trelk_CreateLabel(B, ("end" + CaseName).c_str());
        TrelkValueRef AtEnd =
            trelk_CompareEqual(B, loadByte(B, T, trelk_LoadLocal(B, TName)),
                               trelk_ConstantZero(T.I8));
        trelk_GotoIfElse(B, AtEnd, Ends, Default);
        trelk_EmitLabel(B, Ends);
        trelk_StoreLocal(B, FuncPtr, Address);
      } else {
        TrelkValueRef Hash = trelk_CreateGlobalString(
            trelk::wrap(&Target), "hash_", Rest.str().c_str());
        TrelkCallBuilderRef Call =
            trelk_BeginCall(B, trelk::wrap(ValidateRemaingHash), 0);
        trelk_AddCallArgument(B, Call, trelk_LoadLocal(B, TName));
        trelk_AddCallArgument(B, Call,
                              trelk_ConstantInt(T.I32, int64_t(Rest.size())));
        trelk_AddCallArgument(B, Call, Hash);
        trelk_AddCallArgument(B, Call, Address);
        trelk_StoreLocal(B, FuncPtr, trelk_EndCall(B, Call));
      }
    }
    trelk_Goto(B, Default);
  }

  trelk_EmitLabel(B, Default);
  trelk_Return(B, trelk_LoadLocal(B, FuncPtr));
  trelk_EndFunctionBody(B);
  return trelk::unwrap<Function>(F);
}

void StaticLinkageFixup(TrelkModuleRef *Modules, int Count,
                        TrelkModuleRef TargetRef) {
  Module &Target = *trelk::unwrap(TargetRef);
  Function *Initializer = Target.getFunction(InitializerName);
  if (!Initializer)
    report_fatal_error(Twine("Static method lookup: module \"") +
                       Target.getModuleIdentifier() + "\" has no function \"" +
                       InitializerName + "\"");
  Initializer->setName(StaticInitializerName);

  std::vector<Function *> Functions;
  for (int I = 0; I < Count; ++I)
    for (Function &F : *trelk::unwrap(Modules[I]))
      if (!F.isDeclaration() && F.hasExternalLinkage() &&
          F.hasDLLExportStorageClass() && F.getName() != StaticInitializerName)
        Functions.push_back(&F);
  std::stable_sort(Functions.begin(), Functions.end(), FunctionComparator());

  Types T(Target.getContext());
  Function *Validate = buildValidateRemaingHash(Target, T);
  if (Functions.empty())
    buildEmptyLookup(Target, T);
  else
    GenerateCompareLevel(Target, Functions, 0, Validate);
}

} // namespace trelk
