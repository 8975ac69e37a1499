//===- 94_verify.cpp - Verification, dispatch cross-check, exports --------===//

#include "target/94_verify.h"
#include "target/91_module_io.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"

#include <optional>
#include <string>
#include <vector>

using namespace llvm;

namespace trelk {

namespace {

// A null callback drops the text, so the checks can also be run for their return value alone. The
// length travels with the pointer because a StringRef need not end in a null byte.
void send(void *UserData, trelk_MessageCallback Callback, StringRef Text) {
  if (Callback)
    Callback(UserData, Text.data(), Text.size());
}

// Present, but without the type that sret and byval require.
bool lacksType(const AttributeList &Attrs, unsigned ArgNo,
               Attribute::AttrKind Kind) {
  // An absent attribute comes back as an invalid Attribute and passes; a present one passes only
  // when it is a type attribute holding a non-null type.
  Attribute A = Attrs.getParamAttr(ArgNo, Kind);
  return A.isValid() && !(A.isTypeAttribute() && A.getValueAsType());
}

// The caller passes the count because an attribute list does not know how many parameters its
// function or call has.
bool lacksByValType(const AttributeList &Attrs, unsigned ArgCount) {
  for (unsigned ArgNo = 0; ArgNo != ArgCount; ++ArgNo)
    if (lacksType(Attrs, ArgNo, Attribute::ByVal))
      return true;
  return false;
}

// Shared by the module-wide scan and the direct-call check, so both give the same text.
constexpr char ByValTypeMessage[] =
    "Callee/caller byval attribute did not have required type!";
constexpr char StructRetTypeMessage[] =
    "Callee/caller struct-ret attribute did not have required type!";

// The ABI attributes in the order they are compared.
constexpr Attribute::AttrKind AbiAttributes[] = {
    Attribute::StructRet, Attribute::ByVal, Attribute::InReg,
    Attribute::InAlloca};

std::optional<std::string> checkDirectCall(const CallInst &Call,
                                           const Function &Callee) {
  if (Call.getCallingConv() != Callee.getCallingConv())
    return std::string("Calling conventions did not match!");
  // The call's own attributes: CallBase::paramHasAttr would also consult
  // the callee.
  const AttributeList &CallerAttrs = Call.getAttributes();
  const AttributeList &CalleeAttrs = Callee.getAttributes();
  for (unsigned I = 0, E = Call.arg_size(); I != E; ++I) {
    // Only presence is compared here. If just the call marks argument 1 byval, OnCallee is 0 and
    // OnCaller is 1, and the text names argument 1 (counted from zero) and the attribute's number
    // in LLVM's AttrKind enumeration.
    for (Attribute::AttrKind Kind : AbiAttributes) {
      bool OnCallee = CalleeAttrs.hasParamAttr(I, Kind);
      bool OnCaller = CallerAttrs.hasParamAttr(I, Kind);
      if (OnCallee == OnCaller)
        continue;
      std::string Text;
      raw_string_ostream OS(Text);
      OS << "Callee/caller attribute ABI did not match for argument " << I
         << " and attribute " << unsigned(Kind)
         << "!\nCallee function: " << Callee.getName()
         << "\nCaller function: " << Call.getFunction()->getName()
         << "\nCallee has attribute: " << unsigned(OnCallee)
         << "\nCaller has attribute: " << unsigned(OnCaller);
      return Text;
    }
    // From here on both sides carry the same ABI attributes for this argument, so what remains is
    // whether each sret or byval has its type. The call is tested before the callee, which decides
    // the message when several types are lacking.
    if (lacksType(CallerAttrs, I, Attribute::StructRet))
      return std::string(StructRetTypeMessage);
    if (lacksType(CallerAttrs, I, Attribute::ByVal))
      return std::string(ByValTypeMessage);
    if (lacksType(CalleeAttrs, I, Attribute::StructRet))
      return std::string(StructRetTypeMessage);
    if (lacksType(CalleeAttrs, I, Attribute::ByVal))
      return std::string(ByValTypeMessage);
  }
  return std::nullopt;
}

std::string printed(const Metadata &MD) {
  std::string Text;
  raw_string_ostream OS(Text);
  MD.print(OS);
  return Text;
}

// Returns a text for the first variable that a subprogram retains although it belongs to another
// one. Entries that are not local variables, and variables whose scope leads to no subprogram, are
// passed over.
std::optional<std::string>
checkRetainedNodes(const SetVector<const DISubprogram *> &Subprograms) {
  for (const DISubprogram *SP : Subprograms) {
    // The raw accessors return plain metadata, so a missing or unexpected node becomes null in the
    // cast and is skipped.
    auto *Nodes = dyn_cast_or_null<MDTuple>(SP->getRawRetainedNodes());
    if (!Nodes)
      continue;
    for (const MDOperand &Node : Nodes->operands()) {
      auto *Variable = dyn_cast_or_null<DILocalVariable>(Node.get());
      if (!Variable)
        continue;
      auto *Scope = dyn_cast_or_null<DILocalScope>(Variable->getRawScope());
      // A variable's scope may be a nested lexical block; getSubprogram climbs to the enclosing
      // subprogram. A variable in a block of B, listed by A, gives Other = B and is reported with
      // A printed first.
      const DISubprogram *Other = Scope ? Scope->getSubprogram() : nullptr;
      if (!Other || Other == SP)
        continue;
      return "Debug subprogram's retained nodes existed in wrong other "
             "subprograms scope!\n" +
             printed(*SP) + "\n" + printed(*Other) + "\n";
    }
  }
  return std::nullopt;
}

} // namespace

bool checkByValTypes(const Module &M, function_ref<void(StringRef)> Report) {
  for (const Function &F : M) {
    // Declarations have no blocks, so only their own attributes count. For definitions the calls
    // in the body are added, invokes included, as CallBase covers them.
    bool Typeless = lacksByValType(F.getAttributes(), F.arg_size());
    for (const BasicBlock &BB : F)
      for (const Instruction &I : BB)
        if (const auto *Call = dyn_cast<CallBase>(&I))
          Typeless |= lacksByValType(Call->getAttributes(), Call->arg_size());
    // One report settles the whole module: the scan ends at the first function with a hit.
    if (Typeless) {
      Report(ByValTypeMessage);
      return true;
    }
  }
  return false;
}

// A single walk checks the calls and gathers the subprograms; their retained nodes are examined
// only after every call has passed, so a call fault takes precedence.
bool checkCallsAndRetainedNodes(const Module &M,
                                function_ref<void(StringRef)> Report) {
  // Insertion order keeps the report independent of addresses.
  SetVector<const DISubprogram *> Subprograms;
  for (const Function &F : M)
    for (const BasicBlock &BB : F)
      for (const Instruction &I : BB) {
        // Only a location scoped directly by a subprogram adds one; a location inside a lexical
        // block adds nothing.
        if (const DILocation *Loc = I.getDebugLoc().get())
          if (auto *SP = dyn_cast_or_null<DISubprogram>(Loc->getRawScope()))
            Subprograms.insert(SP);
        const auto *Call = dyn_cast<CallInst>(&I);
        if (!Call)
          continue;
        const auto *Callee = dyn_cast<Function>(Call->getCalledOperand());
        // Indirect calls have no Function as operand and are skipped. So are calls through a
        // different function type, whose arguments could not be matched by index.
        if (!Callee || Call->getFunctionType() != Callee->getFunctionType())
          continue;
        if (std::optional<std::string> Fault =
                checkDirectCall(*Call, *Callee)) {
          Report(*Fault);
          return true;
        }
      }
  if (std::optional<std::string> Fault = checkRetainedNodes(Subprograms)) {
    Report(*Fault);
    return true;
  }
  return false;
}

bool verifyModule(const Module &M, void *UserData,
                  trelk_MessageCallback Callback) {
  auto Report = [&](StringRef Text) { send(UserData, Callback, Text); };
  // LLVM's verifier dereferences the type of every byval attribute.
  if (checkByValTypes(M, Report))
    return true;

  // Given this flag, LLVM's verifier reports broken debug info through it and not through its
  // return value, so both have to be tested below.
  bool BrokenDebugInfo = false;
  bool Broken;
  if (Callback) {
    trelk_raw_callback_stream OS(Callback, UserData);
    Broken = llvm::verifyModule(M, &OS, &BrokenDebugInfo);
    // Pushes out buffered text, so that the verifier's messages reach the callback before any from
    // the library's own rules.
    OS.flush();
  } else {
    Broken = llvm::verifyModule(M, nullptr, &BrokenDebugInfo);
  }
  if (Broken || BrokenDebugInfo)
    return true;
  // Reached only by modules that LLVM accepts, so the own rules can rely on well-formed IR.
  return checkCallsAndRetainedNodes(M, Report);
}

bool crossVerifyModulesForDispatch(ArrayRef<const Module *> Modules,
                                   ArrayRef<uint32_t> ProcessorIds,
                                   void *UserData,
                                   trelk_MessageCallback Callback) {
  // Names refer into the modules, which outlive the call.
  DenseMap<StringRef, uint32_t> FirstProcessor;
  bool Reported = false;
  for (size_t I = 0, E = Modules.size(); I != E; ++I) {
    for (const Function &F : *Modules[I]) {
      if (F.isDeclaration() || !F.hasLinkOnceODRLinkage())
        continue;
      // try_emplace leaves an existing entry alone, so each name stays tied to the first processor
      // that defined it. With ids 3, 3, 5 and 5 all defining "f", the second module passes and the
      // third and fourth are each reported.
      auto [It, Inserted] =
          FirstProcessor.try_emplace(F.getName(), ProcessorIds[I]);
      if (Inserted || It->second == ProcessorIds[I])
        continue;
      // The joined string is a temporary that lives until send returns; a callback that keeps the
      // text must copy it.
      send(UserData, Callback,
           ("'" + F.getName() + "' is defined LinkOnceODR across cpu modules\n")
               .str());
      Reported = true;
    }
  }
  return Reported;
}

void getExternalFunctionsInModule(const Module &M,
                                  trelk_NameCallback Callback) {
  for (const Function &F : M) {
    // Weak, link-once and local definitions are left out; only plain external linkage counts as
    // exported.
    if (F.isDeclaration() || F.getLinkage() != GlobalValue::ExternalLinkage)
      continue;
    // The copy supplies the terminating null that c_str promises. It dies after each round, so the
    // pointer is valid only during the callback, which must not be null.
    std::string Name = F.getName().str();
    Callback(Name.c_str());
  }
}

} // namespace trelk
