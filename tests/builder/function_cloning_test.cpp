//===- function_cloning_test.cpp - Copying functions between modules -----===//

#include "builder/c_api_wrapping.h"
#include "builder/function_cloning.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <set>

using namespace llvm;
using namespace trelk;

namespace {

// Two kernels share helper_b; helper_b calls helper_a, which reads a table;
// kernel also reaches an intrinsic, a DLL-exported function, a declaration
// and a function that the destination already defines.
constexpr const char *SourceIR = R"(
@table = internal constant [4 x float] [float 1.0, float 2.0, float 4.0, float 8.0]
@counter = global i32 0

define float @helper_a(float %x, i32 %i) {
  %p = getelementptr [4 x float], ptr @table, i32 0, i32 %i
  %t = load float, ptr %p
  %r = fmul float %x, %t
  ret float %r
}

define float @helper_b(float %x) {
  %a = call float @llvm.fabs.f32(float %x)
  %r = call float @helper_a(float %a, i32 2)
  ret float %r
}

define dllexport float @exported(float %x) {
  ret float %x
}

declare float @external_decl(float) nounwind

define float @reuse_me(float %x) {
  ret float 0.0
}

define float @kernel(float %x) {
  %b = call float @helper_b(float %x)
  %e = call float @exported(float %b)
  %d = call float @external_decl(float %e)
  %u = call float @reuse_me(float %d)
  %c = load i32, ptr @counter
  %c1 = add i32 %c, 1
  store i32 %c1, ptr @counter
  ret float %u
}

define float @kernel2(float %x) {
  %b = call float @helper_b(float %x)
  ret float %b
}

declare float @llvm.fabs.f32(float)
)";

// The two kernels are declarations for the copies to fill. The destination's reuse_me differs from
// the source's in convention and in result, x instead of 0.0, so replacing it would show. user
// calls kernel with the C convention, which is why the tests set that convention again after a
// copy.
constexpr const char *DestinationIR = R"(
declare float @kernel(float)
declare float @kernel2(float)

define coldcc float @reuse_me(float %x) {
  ret float %x
}

define float @user(float %x) {
  %k = call float @kernel(float %x)
  %r = call coldcc float @reuse_me(float %k)
  ret float %r
}
)";

// The callee and its callee both carry debug information of one unit.
constexpr const char *DebugSourceIR = R"(
define float @dbg_callee(float %x) !dbg !10 {
  %r = fadd float %x, 1.0, !dbg !12
  ret float %r, !dbg !12
}

define float @dbg_kernel(float %x) !dbg !5 {
  %r = call float @dbg_callee(float %x), !dbg !7
  ret float %r, !dbg !7
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2}

!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "t", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "k.c", directory: "/tmp")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!4 = !DISubroutineType(types: !{})
!5 = distinct !DISubprogram(name: "dbg_kernel", scope: !1, file: !1, line: 1, type: !4, scopeLine: 1, unit: !0, spFlags: DISPFlagDefinition)
!7 = !DILocation(line: 2, scope: !5)
!10 = distinct !DISubprogram(name: "dbg_callee", scope: !1, file: !1, line: 4, type: !4, scopeLine: 4, unit: !0, spFlags: DISPFlagDefinition)
!12 = !DILocation(line: 5, scope: !10)
)";

// The module has the version flag but no llvm.dbg.cu list, so a unit found there after a copy came
// with that copy.
constexpr const char *DebugDestinationIR = R"(
declare float @dbg_kernel(float)

!llvm.module.flags = !{!0}
!0 = !{i32 2, !"Debug Info Version", i32 3}
)";

// Every value and distinct metadata node that a module reaches.
struct Reached {
  std::set<const Value *> Values;
  // Uniqued nodes are collected here as well; foreignReferences picks out the distinct ones.
  std::set<const MDNode *> Nodes;
};

// Values and metadata can contain each other, so the two walks call one another and this one is
// declared ahead.
void reachMetadata(const Metadata *MD, Reached &R);

void reachValue(const Value *V, Reached &R) {
  // The sets double as visited marks. A value seen before ends the walk, which keeps cycles from
  // recursing forever.
  if (!V || !R.Values.insert(V).second)
    return;
  // Globals are recorded but not entered. A wrong reference to a source function thus shows up as
  // that one function, without pulling in the rest of its module. Constant expressions and
  // aggregates are entered because a global can hide inside them.
  if (auto *C = dyn_cast<Constant>(V))
    if (!isa<GlobalValue>(C))
      for (const Use &Op : C->operands())
        reachValue(Op.get(), R);
  if (auto *MV = dyn_cast<MetadataAsValue>(V))
    reachMetadata(MV->getMetadata(), R);
}

void reachMetadata(const Metadata *MD, Reached &R) {
  // A value wrapped as metadata is not an MDNode, so it goes back to the value walk. Metadata
  // operands may be null, hence the null-tolerant casts.
  if (auto *VM = dyn_cast_or_null<ValueAsMetadata>(MD)) {
    reachValue(VM->getValue(), R);
    return;
  }
  auto *N = dyn_cast_or_null<MDNode>(MD);
  // Metadata strings also stop here, since they are not nodes and have no operands.
  if (!N || !R.Nodes.insert(N).second)
    return;
  for (const MDOperand &Op : N->operands())
    reachMetadata(Op.get(), R);
}

// The walk starts from named metadata, global initializers, function attachments and instructions.
// Operands are taken from each instruction directly, because reachValue records an instruction but
// does not enter it.
Reached reach(const Module &M) {
  Reached R;
  for (const NamedMDNode &Named : M.named_metadata())
    for (const MDNode *N : Named.operands())
      reachMetadata(N, R);
  for (const GlobalVariable &G : M.globals())
    if (G.hasInitializer())
      reachValue(G.getInitializer(), R);
  SmallVector<std::pair<unsigned, MDNode *>, 4> Attached;
  for (const Function &F : M) {
    F.getAllMetadata(Attached);
    for (auto &[Kind, N] : Attached)
      reachMetadata(N, R);
    for (const Instruction &I : instructions(F)) {
      for (const Use &Op : I.operands())
        reachValue(Op.get(), R);
      // This list includes the instruction's !dbg location, which leads to its subprogram and
      // compile unit.
      I.getAllMetadata(Attached);
      for (auto &[Kind, N] : Attached)
        reachMetadata(N, R);
      // Debug records hang on an instruction without being operands or attachments, so their
      // locations need a walk of their own.
      for (const DbgRecord &Record : I.getDbgRecordRange())
        reachMetadata(Record.getDebugLoc().getAsMDNode(), R);
    }
  }
  return R;
}

/// The globals, arguments and instructions of \p Destination's reach that
/// live in another module, and its distinct nodes that \p Source reaches.
std::vector<std::string> foreignReferences(const Module &Destination,
                                           const Module &Source) {
  std::vector<std::string> Foreign;
  Reached Dest = reach(Destination), Src = reach(Source);
  // Plain constants and types belong to the LLVM context, not to a module, so values without an
  // owning module are skipped.
  for (const Value *V : Dest.Values) {
    const Module *Owner = nullptr;
    if (auto *G = dyn_cast<GlobalValue>(V))
      Owner = G->getParent();
    else if (auto *A = dyn_cast<Argument>(V))
      Owner = A->getParent()->getParent();
    else if (auto *I = dyn_cast<Instruction>(V))
      Owner = I->getModule();
    else if (auto *B = dyn_cast<BasicBlock>(V))
      Owner = B->getModule();
    else
      continue;
    // A leftover reference to the source is still well-typed when both modules share a context;
    // comparing owners is what exposes it.
    if (Owner != &Destination)
      Foreign.push_back(V->getName().str());
  }
  // Uniqued nodes with equal contents are one object per context, so both modules may rightly
  // reach them. A distinct node, such as a compile unit, has its own identity and must have been
  // copied.
  for (const MDNode *N : Dest.Nodes)
    if (N->isDistinct() && Src.Nodes.count(N))
      Foreign.push_back("distinct node");
  return Foreign;
}

/// Direct calls whose convention differs from their callee's, except the
/// calls of \p Outermost, whose callers are outside the copy.
std::vector<std::string> conventionMismatches(const Module &M,
                                              const Function *Outermost) {
  // A call whose convention differs from its callee's is undefined behavior that the verifier
  // accepts, so it is looked for here. Indirect calls have no known callee and are skipped. A null
  // Outermost exempts no function.
  std::vector<std::string> Mismatches;
  for (const Function &F : M)
    for (const Instruction &I : instructions(F))
      if (auto *Call = dyn_cast<CallInst>(&I))
        if (const Function *Callee = Call->getCalledFunction())
          if (Callee != Outermost &&
              Call->getCallingConv() != Callee->getCallingConv())
            Mismatches.push_back(F.getName().str() + " -> " +
                                 Callee->getName().str());
  return Mismatches;
}

void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// Overwrites bytes that appendBytes has already stored. The size of the string stays the same as
// long as Offset + Length lies within it.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

// Owns what a test creates: one context, the parsed modules and the target machines. Tests use
// plain references and pointers to these and leave the release to TearDown.
class FunctionCloningTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    // Modules must go before the context they live in. As a member the vector would be destroyed
    // only after TearDown, when the context is already gone.
    Modules.clear();
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  Module &parse(StringRef IR, TrelkContextRef In = nullptr) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(In ? In : Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    Modules.push_back(std::move(M));
    // The vector stores pointers, so this reference stays valid when later parses make it grow.
    return *Modules.back();
  }

  trelk_TargetMachine *machine(int32_t Platform, uint32_t Processor,
                               int32_t ObjectFormat) {
    Machines.push_back(trelk_CreateTargetMachine(
        Platform, "", Processor, false, ObjectFormat, 0, 2, 0, 0, false));
    return Machines.back();
  }

  // The destination comes first, then the source. Tag asks for the movra.trelk.target.meta
  // attachment, which the outermost function gets and its callees do not.
  static void clone(Function &D, Function &S, bool Tag = false) {
    trelk_CloneFunctionInto(nullptr, trelk::wrap(&D), trelk::wrap(&S), Tag);
  }

  TrelkContextRef Context = nullptr;
  std::vector<std::unique_ptr<Module>> Modules;
  std::vector<trelk_TargetMachine *> Machines;
};

// Platform, Processor and ObjectFormat are passed on to trelk_CreateTargetMachine; the Callee
// fields are what helper_a and helper_b must look like after the copy.
struct TripleRow {
  const char *Name;
  int32_t Platform;
  uint32_t Processor;
  int32_t ObjectFormat;
  GlobalValue::LinkageTypes CalleeLinkage;
  bool CalleeComdat;
  CallingConv::ID CalleeConvention;
};

TEST_F(FunctionCloningTest, CalleesFollowThePlatformRules) {
  // Mach-O has no comdats, so that row expects the same linkage as ELF and COFF but no comdat. The
  // i686 Android row expects internal copies, which need none either.
  const TripleRow Rows[] = {
      {"ELF x86-64 Linux", 2, 4, 0, GlobalValue::LinkOnceODRLinkage, true,
       CallingConv::Fast},
      {"COFF x86-64 Windows", 0, 4, 1, GlobalValue::LinkOnceODRLinkage, true,
       CallingConv::X86_VectorCall},
      {"Mach-O x86-64 macOS", 1, 4, 2, GlobalValue::LinkOnceODRLinkage, false,
       CallingConv::Fast},
      {"i686 Android", 3, 2, 0, GlobalValue::InternalLinkage, false,
       CallingConv::Fast},
  };
  for (const TripleRow &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    // Cloning changes the destination, so both modules are parsed anew for each row.
    Module &S = parse(SourceIR);
    Module &D = parse(DestinationIR);
    trelk_TargetMachine *TM =
        machine(Row.Platform, Row.Processor, Row.ObjectFormat);
    // The target has to be set before the copy, because the linkage, comdat and convention
    // expected below depend on it.
    trelk_SetTargetMachineForModule(trelk::wrap(&D), TM);
    // The pointer is taken before the copy, so the later comparison can tell the kept function
    // from a replacement of the same name.
    Function *ExistingReuse = D.getFunction("reuse_me");

    Function *Kernel = D.getFunction("kernel");
    clone(*Kernel, *S.getFunction("kernel"), /*Tag=*/true);
    EXPECT_EQ(test::verify(D), "");
    EXPECT_EQ(foreignReferences(D, S), std::vector<std::string>());
    // The kernel is exempt because user still calls it with the C convention, whatever convention
    // the copy gave it.
    EXPECT_EQ(conventionMismatches(D, Kernel), std::vector<std::string>());

    EXPECT_FALSE(Kernel->isDeclaration());
    EXPECT_NE(Kernel->getMetadata("movra.trelk.target.meta"), nullptr);
    EXPECT_TRUE(Kernel->isDSOLocal());
    for (const char *Name : {"helper_a", "helper_b"}) {
      SCOPED_TRACE(Name);
      Function *Callee = D.getFunction(Name);
      ASSERT_NE(Callee, nullptr);
      EXPECT_FALSE(Callee->isDeclaration());
      EXPECT_EQ(Callee->getLinkage(), Row.CalleeLinkage);
      EXPECT_EQ(Callee->getCallingConv(), Row.CalleeConvention);
      EXPECT_EQ(Callee->hasComdat(), Row.CalleeComdat);
      if (Callee->hasComdat()) {
        // A comdat named after the function lets the linker merge copies of the same helper from
        // several objects.
        EXPECT_EQ(Callee->getComdat()->getName(), Name);
      }
      EXPECT_EQ(Callee->getMetadata("movra.trelk.target.meta"), nullptr);
    }
    // The table travels with helper_a; the counter keeps its linkage.
    GlobalVariable *Table = D.getGlobalVariable("table", true);
    ASSERT_NE(Table, nullptr);
    EXPECT_TRUE(Table->hasInternalLinkage());
    EXPECT_TRUE(Table->hasInitializer());
    ASSERT_NE(D.getGlobalVariable("counter"), nullptr);
    // The intrinsic, the DLL-exported function and the declaration are
    // declared; the destination's own reuse_me is kept.
    Function *Fabs = D.getFunction("llvm.fabs.f32");
    ASSERT_NE(Fabs, nullptr);
    EXPECT_TRUE(Fabs->isIntrinsic());
    Function *Exported = D.getFunction("exported");
    ASSERT_NE(Exported, nullptr);
    // The source defines exported, but only a declaration may arrive, with its DLL storage class.
    EXPECT_TRUE(Exported->isDeclaration());
    EXPECT_TRUE(Exported->hasDLLExportStorageClass());
    Function *External = D.getFunction("external_decl");
    ASSERT_NE(External, nullptr);
    // Attributes must come along with a declaration as well.
    EXPECT_TRUE(External->hasFnAttribute(Attribute::NoUnwind));
    EXPECT_EQ(D.getFunction("reuse_me"), ExistingReuse);
    EXPECT_FALSE(ExistingReuse->isDeclaration());
    EXPECT_EQ(ExistingReuse->getCallingConv(), CallingConv::Cold);

    // The outermost copy keeps the convention of its callers, as the
    // providers set it.
    Kernel->setCallingConv(CallingConv::C);

    // The second kernel reuses the first one's copy of helper_b.
    size_t Functions = D.size();
    Function *Kernel2 = D.getFunction("kernel2");
    clone(*Kernel2, *S.getFunction("kernel2"));
    EXPECT_EQ(D.size(), Functions);
    EXPECT_EQ(Kernel2->getMetadata("movra.trelk.target.meta"), nullptr);
    EXPECT_EQ(test::verify(D), "");
    EXPECT_EQ(foreignReferences(D, S), std::vector<std::string>());
    EXPECT_EQ(conventionMismatches(D, Kernel2), std::vector<std::string>());
    Kernel2->setCallingConv(CallingConv::C);
    // Both kernels are back to the C convention, so nothing is exempt and every direct call in the
    // module must match.
    EXPECT_EQ(conventionMismatches(D, nullptr), std::vector<std::string>());

    std::string Object;
    // Writing an object takes the copied linkage, comdats and conventions through code generation,
    // which the verifier does not reach.
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&D), &Object, appendBytes,
                                    patchBytes);
    EXPECT_GT(Object.size(), 64u);
  }
}

TEST_F(FunctionCloningTest, CopiedCodeComputesAsTheSource) {
  Module &S = parse(SourceIR);
  Module &D = parse(R"(
declare float @kernel2(float)
define float @run(float %x) {
  %r = call float @kernel2(float %x)
  ret float %r
}
)");
  clone(*D.getFunction("kernel2"), *S.getFunction("kernel2"));
  // run calls kernel2 with the C convention, so the copy has to return to it before the code is
  // executed.
  D.getFunction("kernel2")->setCallingConv(CallingConv::C);
  ASSERT_EQ(test::verify(D), "");
  test::TestJit Jit;
  Jit.add(D);
  auto *Run = Jit.function<float(float)>("run");
  ASSERT_NE(Run, nullptr);
  // fabs turns -3 into 3 and table[2] is 4, giving 12. A lost fabs would give -12, and a wrong
  // table entry another multiple of 3.
  EXPECT_EQ(Run(-3.0f), 12.0f); // |x| * table[2]
}

TEST_F(FunctionCloningTest, AddressTakenFunctionOfAParsedModuleIsInternal) {
  // The initializer of slot takes the address of target, so target may have callers that are not
  // direct calls.
  Module &S = parse(R"(
@slot = global ptr @target
define i32 @target(i32 %x) {
  ret i32 %x
}
)");
  Module &D = parse("declare i32 @target(i32)\n");
  Function *Target = D.getFunction("target");
  clone(*Target, *S.getFunction("target"));
  EXPECT_TRUE(Target->hasInternalLinkage());
  // An indirect caller cannot be found and adjusted, so the function keeps the C convention,
  // unlike the helpers of the platform test.
  EXPECT_EQ(Target->getCallingConv(), CallingConv::C);
  EXPECT_EQ(Target->getUnnamedAddr(), GlobalValue::UnnamedAddr::Local);
  EXPECT_EQ(test::verify(D), "");
}

TEST_F(FunctionCloningTest, DebugInformationListsItsUnitOnce) {
  Module &S = parse(DebugSourceIR);
  Module &D = parse(DebugDestinationIR);
  Function *Kernel = D.getFunction("dbg_kernel");
  // A single copy brings both functions, and each leads to the same source unit. Cloning that unit
  // once per function would leave two units in the destination.
  clone(*Kernel, *S.getFunction("dbg_kernel"));
  Kernel->setCallingConv(CallingConv::C);
  EXPECT_EQ(test::verify(D), "");
  EXPECT_EQ(foreignReferences(D, S), std::vector<std::string>());

  NamedMDNode *Units = D.getNamedMetadata("llvm.dbg.cu");
  ASSERT_NE(Units, nullptr);
  ASSERT_EQ(Units->getNumOperands(), 1u);
  DICompileUnit *Unit = cast<DICompileUnit>(Units->getOperand(0));
  // Both modules share a context, so the source's own unit could be listed here by mistake; it
  // must be a new node.
  EXPECT_NE(Unit, S.getNamedMetadata("llvm.dbg.cu")->getOperand(0));
  Function *Callee = D.getFunction("dbg_callee");
  ASSERT_NE(Callee, nullptr);
  for (Function *F : {Kernel, Callee}) {
    ASSERT_NE(F->getSubprogram(), nullptr);
    // The callee's subprogram must name the listed unit, not a second clone with equal contents.
    EXPECT_EQ(F->getSubprogram()->getUnit(), Unit);
  }
}

TEST_F(FunctionCloningTest, FunctionWithoutDebugInformationAddsNoUnitList) {
  Module &S = parse(SourceIR);
  Module &D = parse(DestinationIR);
  clone(*D.getFunction("kernel2"), *S.getFunction("kernel2"));
  // The lookup returns null only if the list does not exist, so even an empty list would fail.
  EXPECT_EQ(D.getNamedMetadata("llvm.dbg.cu"), nullptr);
}

TEST_F(FunctionCloningTest, DeclarationInAnotherContextRebuildsItsTypes) {
  // The signature covers attributes that carry a type, byval and sret, one nested struct, and
  // attributes with an integer or string value.
  Module &S = parse(R"(
%struct.Pair = type { i32, double, ptr }
%struct.Node = type { ptr, %struct.Pair, [2 x <4 x float>] }
declare void @take(ptr byval(%struct.Pair) align 8 %pair, ptr sret(%struct.Node) noalias %out, i16 signext %s, ptr dereferenceable(16) %d) nounwind "trelk-key"="value"
)");
  TrelkContextRef Other = trelk_CreateContext();
  {
    // The other context already has a struct.Pair with a different body, so matching types by name
    // alone would pick the wrong one.
    Module &D = parse(R"(
%struct.Pair = type { i8 }
define void @keep(ptr byval(%struct.Pair) %p) {
  ret void
}
)",
                      Other);
    trelk_TargetMachine *TM = machine(2, 4, 0);
    trelk_SetTargetMachineForModule(trelk::wrap(&D), TM);
    auto *Take =
        cast<Function>(trelk::unwrap(trelk_CloneFunctionWithoutBodyToModule(
            trelk::wrap(S.getFunction("take")), trelk::wrap(&D))));
    ASSERT_EQ(Take->getParent(), &D);
    EXPECT_EQ(&Take->getContext(), trelk::unwrap(Other));
    EXPECT_TRUE(Take->isDeclaration());
    EXPECT_TRUE(Take->hasExternalLinkage());
    EXPECT_EQ(Take->getCallingConv(), CallingConv::C);
    EXPECT_EQ(test::verify(D), "");

    auto *Pair = dyn_cast<StructType>(Take->getParamByValType(0));
    ASSERT_NE(Pair, nullptr);
    EXPECT_EQ(&Pair->getContext(), trelk::unwrap(Other));
    // Struct names are unique within a context. The rebuilt type gets a suffix because the name is
    // taken, so only the start is compared.
    EXPECT_TRUE(Pair->getName().starts_with("struct.Pair"));
    EXPECT_NE(Pair,
              StructType::getTypeByName(*trelk::unwrap(Other), "struct.Pair"));
    ASSERT_EQ(Pair->getNumElements(), 3u);
    EXPECT_TRUE(Pair->getElementType(1)->isDoubleTy());
    // Each attribute set is rebuilt with a name map of its own.
    auto *Node = dyn_cast<StructType>(Take->getParamStructRetType(1));
    ASSERT_NE(Node, nullptr);
    EXPECT_TRUE(Node->getName().starts_with("struct.Node"));
    auto *NodePair = dyn_cast<StructType>(Node->getElementType(1));
    ASSERT_NE(NodePair, nullptr);
    // The Pair inside Node may be a different struct type from the byval one, so the layouts are
    // compared instead of the pointers.
    EXPECT_TRUE(NodePair->isLayoutIdentical(Pair));
    // Array and vector types are uniqued per context, so pointer equality also shows that they
    // were rebuilt in the destination's context.
    EXPECT_EQ(
        Node->getElementType(2),
        ArrayType::get(
            FixedVectorType::get(Type::getFloatTy(D.getContext()), 4), 2));
    EXPECT_EQ(Take->getParamAlign(0), MaybeAlign(8));
    EXPECT_TRUE(Take->hasParamAttribute(1, Attribute::NoAlias));
    EXPECT_TRUE(Take->hasParamAttribute(2, Attribute::SExt));
    EXPECT_EQ(Take->getParamDereferenceableBytes(3), 16u);
    EXPECT_TRUE(Take->hasFnAttribute(Attribute::NoUnwind));
    EXPECT_EQ(Take->getFnAttribute("trelk-key").getValueAsString(), "value");
    EXPECT_EQ(Take->getArg(0)->getName(), "pair");
    EXPECT_EQ(Take->getArg(3)->getName(), "d");

    // A call with a byval argument of the rebuilt type verifies and compiles.
    auto *Caller = Function::Create(
        FunctionType::get(Type::getVoidTy(D.getContext()),
                          {PointerType::get(D.getContext(), 0)}, false),
        GlobalValue::ExternalLinkage, "caller", D);
    IRBuilder<> B(BasicBlock::Create(D.getContext(), "", Caller));
    Value *Out = B.CreateAlloca(Node);
    Value *Arg = Caller->getArg(0);
    // The arguments follow the signature: a pointer for byval, the alloca as sret result, a
    // negative i16 for signext, and a pointer again.
    CallInst *Call = B.CreateCall(Take, {Arg, Out, B.getInt16(-2), Arg});
    // Code generation reads byval, sret and signext from the call itself, so the call must repeat
    // the callee's attributes to agree on how arguments are passed.
    Call->setAttributes(Take->getAttributes());
    B.CreateRetVoid();
    EXPECT_EQ(test::verify(D), "");
    std::string Object;
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&D), &Object, appendBytes,
                                    patchBytes);
    EXPECT_GT(Object.size(), 64u);
    // The destination lives in the other context, which is destroyed next; leaving this to
    // TearDown would release the module after its context.
    Modules.clear();
  }
  trelk_DestroyContext(Other);
}

TEST_F(FunctionCloningTest, CopyFunctionLinkageCopiesPropertiesNotComdats) {
  Module &M = parse(R"(
$d = comdat any
$s = comdat any
define internal fastcc void @d() comdat {
  ret void
}
define protected dllexport coldcc void @plain() unnamed_addr {
  ret void
}
define linkonce_odr void @s() comdat {
  ret void
}
)");
  Function *D = M.getFunction("d");
  // The function d starts as internal fastcc in its own comdat. It takes linkonce_odr and the C
  // convention from s, but stays in comdat d and does not join s.
  trelk_CopyFunctionLinkage(trelk::wrap(D), trelk::wrap(M.getFunction("s")));
  EXPECT_EQ(D->getLinkage(), GlobalValue::LinkOnceODRLinkage);
  EXPECT_EQ(D->getCallingConv(), CallingConv::C);
  ASSERT_TRUE(D->hasComdat());
  EXPECT_EQ(D->getComdat()->getName(), "d");

  trelk_CopyFunctionLinkage(trelk::wrap(D),
                            trelk::wrap(M.getFunction("plain")));
  EXPECT_EQ(D->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_EQ(D->getVisibility(), GlobalValue::ProtectedVisibility);
  EXPECT_TRUE(D->hasDLLExportStorageClass());
  EXPECT_EQ(D->getCallingConv(), CallingConv::Cold);
  EXPECT_EQ(D->getUnnamedAddr(), GlobalValue::UnnamedAddr::Global);
  // The source plain has no comdat, so d must leave its own. Having a comdat follows the source,
  // while its name follows the destination.
  EXPECT_FALSE(D->hasComdat());
}

} // namespace
