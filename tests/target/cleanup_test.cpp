//===- cleanup_test.cpp - Deterministic module clean-up -------------------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/95_cleanup.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace llvm;
using namespace trelk;

namespace {

// Checks trelk_CleanupModule on small textual modules: the order of functions and globals, calling
// conventions, comdats, branch-protection marks, and output that is independent of creation order.
// A test parses IR into the fixture's context, makes a target machine from numeric settings, runs
// the clean-up and inspects the module or the object emitted from it. The clean-up changes a
// module in place, so table-driven tests parse again for each row. The fixture owns the context
// and the machines, while a test owns its modules and must drop them before the context goes.
class CleanupTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  // Runs after the test body has returned, so the modules local to the test are already destroyed
  // when their context goes.
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  // The returned pointer is borrowed: the fixture records each machine here and destroys it in
  // TearDown. A test that destroys machines itself must also empty the list.
  trelk_TargetMachine *machine(int32_t Platform, uint32_t Processor,
                               int32_t OptLevel, int32_t BranchProtection = 0,
                               int32_t ObjectFormat = 0) {
    Machines.push_back(trelk_CreateTargetMachine(Platform, "", Processor, false,
                                                 ObjectFormat, 0, OptLevel, 0,
                                                 BranchProtection, false));
    return Machines.back();
  }

  // A syntax error fails the expectation with the parser's message and returns null. The
  // expectation does not end the test, so callers assert on the result before using it.
  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  // Verifying right after the clean-up makes invalid IR fail the calling test even when that
  // test's own checks would pass.
  static void cleanup(Module &M, trelk_TargetMachine *TM) {
    trelk_CleanupModule(trelk::wrap(&M), TM);
    EXPECT_EQ(test::verify(M), "");
  }

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
};

// Names in the order of the module's function list, declarations included; an unnamed function
// gives an empty string.
std::vector<std::string> functionNames(const Module &M) {
  std::vector<std::string> Names;
  for (const Function &F : M)
    Names.push_back(F.getName().str());
  return Names;
}

std::vector<std::string> globalNames(const Module &M) {
  std::vector<std::string> Names;
  for (const GlobalVariable &GV : M.globals())
    Names.push_back(GV.getName().str());
  return Names;
}

std::string printed(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

// Generates the object in memory. addPassesToEmitFile returns true when the target cannot emit
// this file type, hence the expectation of false. Code generation may change the module, so a
// caller that wants the cleaned IR has to print it first.
std::string emitObject(Module &M, trelk_TargetMachine *TM) {
  SmallVector<char, 0> Buffer;
  raw_svector_ostream OS(Buffer);
  legacy::PassManager PM;
  EXPECT_FALSE(TM->TargetMachine->addPassesToEmitFile(
      PM, OS, nullptr, CodeGenFileType::ObjectFile));
  PM.run(M);
  return std::string(Buffer.begin(), Buffer.end());
}

// Created as b, a, z, c, the functions must end as c, z, a, b: the external pair sorted by name,
// then the internal pair sorted by name.
TEST_F(CleanupTest, FunctionsExternalFirstThenByName) {
  std::unique_ptr<Module> M = parse(R"(
    define internal void @b() { ret void }
    define internal void @a() { ret void }
    define void @z() { ret void }
    define void @c() { ret void }
  )");
  ASSERT_TRUE(M);
  cleanup(*M, machine(2, 4, 2));
  EXPECT_EQ(functionNames(*M), (std::vector<std::string>{"c", "z", "a", "b"}));
}

// The byte C3 is greater than any ASCII letter when unsigned but negative as a signed char, so a
// signed comparison would put these names first instead of last. Functions form two groups:
// external linkage, from Z to the name starting with C3, then all other linkages together, where
// linkonce A, extern_weak e, weak_b and the internal name sort by name alone.
TEST_F(CleanupTest, NamesCompareAsUnsignedBytes) {
  std::unique_ptr<Module> M = parse(R"(
    define internal i32 @"\C3\A9"() { ret i32 0 }
    define weak void @weak_b() { ret void }
    define void @ab() { ret void }
    declare extern_weak void @e()
    define internal i32 @0() { ret i32 1 }
    define void @"\C3\A9x"() { ret void }
    define linkonce_odr void @A() { ret void }
    declare void @m()
    define internal i32 @1() { ret i32 2 }
    define void @a() { ret void }
    define void @Z() { ret void }

    @q = global i32 0
    @"\C3\A9g" = global i32 0
    @p = internal global i32 0
    @pq = global i32 0
    @2 = internal global i32 1
    @P = private global i32 0
    @3 = internal global i32 2
    @alias_z = alias i32, ptr @q
    @alias_a = alias i32, ptr @p
  )");
  ASSERT_TRUE(M);
  // Collected before the clean-up, because these globals have no name by which to find them
  // afterwards.
  std::vector<GlobalVariable *> Unnamed;
  for (GlobalVariable &GV : M->globals())
    if (!GV.hasName())
      Unnamed.push_back(&GV);
  cleanup(*M, machine(2, 4, 2));

  // Declarations sort with their linkage group; unnamed functions keep their
  // order.
  EXPECT_EQ(functionNames(*M),
            (std::vector<std::string>{"Z", "a", "ab", "m", "\xC3\xA9x", "", "",
                                      "A", "e", "weak_b", "\xC3\xA9"}));
  // Five named external functions take positions 0 to 4, so the two unnamed ones are at 5 and 6.
  auto Unnamed0 = std::next(M->begin(), 5);
  auto Unnamed1 = std::next(M->begin(), 6);
  // The returned constant identifies a function that has no name: @0 returns 1 and @1 returns 2,
  // so finding 1 before 2 shows that their order was kept.
  auto ReturnedConstant = [](const Function &F) {
    auto *Ret = cast<ReturnInst>(F.getEntryBlock().getTerminator());
    return cast<ConstantInt>(Ret->getReturnValue())->getZExtValue();
  };
  EXPECT_EQ(ReturnedConstant(*Unnamed0), 1u);
  EXPECT_EQ(ReturnedConstant(*Unnamed1), 2u);

  // Globals by name alone, whatever their linkage; aliases stay put.
  EXPECT_EQ(globalNames(*M), (std::vector<std::string>{"", "", "P", "p", "pq",
                                                       "q", "\xC3\xA9g"}));
  EXPECT_TRUE(M->global_begin()->getName().empty());
  std::vector<GlobalVariable *> Leading = {&*M->global_begin(),
                                           &*std::next(M->global_begin())};
  // Sorting both lists by address drops the order from the comparison. It requires the same two
  // unnamed globals in front, but not which of them comes first.
  std::sort(Leading.begin(), Leading.end());
  std::sort(Unnamed.begin(), Unnamed.end());
  EXPECT_EQ(Leading, Unnamed);
  // alias_z is created before alias_a, so sorting aliases by name would show up here.
  std::vector<std::string> Aliases;
  for (const GlobalAlias &GA : M->aliases())
    Aliases.push_back(GA.getName().str());
  EXPECT_EQ(Aliases, (std::vector<std::string>{"alias_z", "alias_a"}));
}

// Each row cleans a fresh module, then compares the conventions of three functions, those of the
// calls in @user, and the comdat of @once.
TEST_F(CleanupTest, CallingConventions) {
  const char *IR = R"(
    $kept = comdat any
    define x86_vectorcallcc void @vec() { ret void }
    declare x86_vectorcallcc void @vec_decl()
    define fastcc void @fast() { ret void }
    declare void @take(ptr)
    define linkonce_odr void @once() { ret void }
    define linkonce_odr void @once_kept() comdat($kept) { ret void }
    define void @user(ptr %fp) {
      call x86_vectorcallcc void @vec()
      call x86_vectorcallcc void @vec_decl()
      call fastcc void @fast()
      call void @take(ptr @vec)
      call x86_vectorcallcc void %fp(ptr @vec)
      call fastcc void %fp()
      ret void
    }
  )";
  constexpr unsigned C = CallingConv::C, Fast = CallingConv::Fast,
                     Vector = CallingConv::X86_VectorCall;
  struct Row {
    const char *Name;
    int32_t Platform;
    uint32_t Processor;
    int32_t OptLevel;
    // vec, vec_decl, fast
    std::vector<unsigned> Functions;
    // The calls of @user in order.
    std::vector<unsigned> Calls;
    const char *OnceComdat; // nullptr: none
  };
  const std::vector<unsigned> AllC3 = {C, C, C};
  const std::vector<unsigned> AllC6 = {C, C, C, C, C, C};
  // Level 0 and the platform 7 row turn everything into the C convention, even calls through %fp.
  // On platform 8 at levels 2 and 3, vec and vec_decl become fast together with the direct calls
  // to them, while the fifth call, made through %fp, stays vectorcall. A call has to agree with
  // its callee's convention, or its behaviour is undefined. On platforms 0 and 2 the conventions
  // stay as written.
  const Row Rows[] = {
      {"level 0", 2, 4, 0, AllC3, AllC6, nullptr},
      {"platform 8 at level 0", 8, 4, 0, AllC3, AllC6, nullptr},
      {"platform 7 at level 3", 7, 7, 3, AllC3, AllC6, nullptr},
      {"platform 8 at level 2",
       8,
       4,
       2,
       {Fast, Fast, Fast},
       {Fast, Fast, Fast, C, Vector, Fast},
       "once"},
      {"platform 8 at level 3",
       8,
       4,
       3,
       {Fast, Fast, Fast},
       {Fast, Fast, Fast, C, Vector, Fast},
       "once"},
      {"platform 0 at level 2",
       0,
       4,
       2,
       {Vector, Vector, Fast},
       {Vector, Vector, Fast, C, Vector, Fast},
       nullptr},
      {"platform 2 at level 3",
       2,
       4,
       3,
       {Vector, Vector, Fast},
       {Vector, Vector, Fast, C, Vector, Fast},
       nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::unique_ptr<Module> M = parse(IR);
    ASSERT_TRUE(M);
    cleanup(*M, machine(R.Platform, R.Processor, R.OptLevel));
    std::vector<unsigned> Functions;
    for (const char *Name : {"vec", "vec_decl", "fast"})
      Functions.push_back(M->getFunction(Name)->getCallingConv());
    EXPECT_EQ(Functions, R.Functions);
    std::vector<unsigned> Calls;
    // The walk follows instruction order, so entry 0 is the call to @vec and entry 5 the fastcc
    // call through %fp.
    for (const Instruction &I : instructions(*M->getFunction("user")))
      if (const auto *Call = dyn_cast<CallInst>(&I))
        Calls.push_back(Call->getCallingConv());
    EXPECT_EQ(Calls, R.Calls);
    // Rows that expect C for the three listed functions expect it for the whole module, including
    // take, user and both linkonce functions.
    if (R.Functions == AllC3) {
      for (const Function &F : *M)
        EXPECT_EQ(F.getCallingConv(), C) << F.getName().str();
    }

    // The IR gives @once no comdat, so one found here was added by the clean-up. It must bear the
    // function's own name.
    const Comdat *Once = M->getFunction("once")->getComdat();
    if (R.OnceComdat) {
      ASSERT_TRUE(Once);
      EXPECT_EQ(Once->getName(), R.OnceComdat);
      EXPECT_EQ(Once->getSelectionKind(), Comdat::Any);
    } else {
      EXPECT_FALSE(Once);
    }
    // An existing comdat survives in every row and is not replaced by one named after the
    // function.
    EXPECT_EQ(M->getFunction("once_kept")->getComdat()->getName(), "kept");
  }
}

// Covers each kind of function once the marks are applied: exported and once are visible outside
// the module, inner and hidden are local and only called directly, callback is local but has its
// address stored in @slot, and declared has no body.
const char *BranchProtectionIR = R"(
  @slot = global ptr @callback
  declare void @declared()
  define void @exported() {
    call void @declared()
    call void @inner()
    call void @hidden()
    ret void
  }
  define linkonce_odr void @once() { ret void }
  define internal void @inner() { ret void }
  define private void @hidden() { ret void }
  define internal void @callback() { ret void }
)";

// Module flags and function attributes are checked together: a marked row needs all three flags
// with value 1, an unmarked row none of the flags and none of the attributes.
TEST_F(CleanupTest, BranchProtectionMarks) {
  struct Row {
    int32_t Platform;
    uint32_t Processor;
    int32_t BranchProtection;
    bool Marked;
  };
  // The first three rows vary the processor among values that get marks. Each unmarked row differs
  // from the first row in a single setting, so that setting alone must prevent the marks.
  const Row Rows[] = {
      {3, 9, 1, true},  {3, 11, 1, true}, {3, 12, 1, true}, {3, 9, 0, false},
      {3, 9, 2, false}, {9, 9, 1, false}, {3, 8, 1, false}, {13, 9, 1, false},
  };
  const char *Flags[] = {"branch-target-enforcement", "sign-return-address-all",
                         "sign-return-address"};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << R.Platform << ", processor " << R.Processor
                 << ", branch protection " << R.BranchProtection);
    std::unique_ptr<Module> M = parse(BranchProtectionIR);
    ASSERT_TRUE(M);
    cleanup(*M, machine(R.Platform, R.Processor, 2, R.BranchProtection));
    for (const char *Flag : Flags) {
      // Yields null for an absent flag, which lets the unmarked rows test for absence.
      auto *Value =
          mdconst::extract_or_null<ConstantInt>(M->getModuleFlag(Flag));
      if (!R.Marked) {
        EXPECT_FALSE(Value) << Flag;
        continue;
      }
      ASSERT_TRUE(Value) << Flag;
      EXPECT_EQ(Value->getZExtValue(), 1u);
    }
    if (R.Marked) {
      // Operand 0 of a module flag is its merge behaviour. With Warning, linking modules whose
      // values differ gives a warning instead of an error.
      for (const MDNode *Flag : M->getModuleFlagsMetadata()->operands())
        EXPECT_EQ(
            mdconst::extract<ConstantInt>(Flag->getOperand(0))->getZExtValue(),
            uint64_t(Module::Warning));
    }
    for (const Function &F : *M) {
      SCOPED_TRACE(F.getName().str());
      // Local linkage covers both internal and private functions, so in a marked row this holds
      // for exported and once only.
      bool Exported = R.Marked && !F.isDeclaration() && !F.hasLocalLinkage();
      // An internal function whose address is taken still needs a landing
      // pad for indirect calls.
      bool LandingPad = Exported || (R.Marked && F.getName() == "callback");
      // The landing-pad attribute reaches one function more than the signing pair: callback has
      // the former without the latter, while inner and hidden have none.
      EXPECT_EQ(F.hasFnAttribute("branch-target-enforcement"), LandingPad);
      EXPECT_EQ(F.hasFnAttribute("sign-return-address-all"), Exported);
      EXPECT_EQ(F.hasFnAttribute("sign-return-address"), Exported);
      if (LandingPad) {
        EXPECT_EQ(
            F.getFnAttribute("branch-target-enforcement").getValueAsString(),
            "");
      }
      if (Exported) {
        EXPECT_EQ(
            F.getFnAttribute("sign-return-address-all").getValueAsString(), "");
        // Unlike the other two attributes, whose value is empty, this one carries the scope of
        // signing.
        EXPECT_EQ(F.getFnAttribute("sign-return-address").getValueAsString(),
                  "all");
      }
    }
  }
}

// The module arrives with one flag set to 0 and a function with its own signing scope. The
// clean-up may only fill gaps: the flag stays 0, the two absent flags are added for a total of
// three, and own keeps "non-leaf" while still gaining the landing-pad attribute.
TEST_F(CleanupTest, BranchProtectionKeepsExistingChoices) {
  std::unique_ptr<Module> M = parse(R"(
    define void @own() "sign-return-address"="non-leaf" { ret void }
    !llvm.module.flags = !{!0}
    !0 = !{i32 8, !"branch-target-enforcement", i32 0}
  )");
  ASSERT_TRUE(M);
  cleanup(*M, machine(3, 9, 2, 1));
  auto Flag = [&](StringRef Name) {
    return mdconst::extract<ConstantInt>(M->getModuleFlag(Name))
        ->getZExtValue();
  };
  EXPECT_EQ(Flag("branch-target-enforcement"), 0u);
  EXPECT_EQ(Flag("sign-return-address-all"), 1u);
  EXPECT_EQ(Flag("sign-return-address"), 1u);
  EXPECT_EQ(M->getModuleFlagsMetadata()->getNumOperands(), 3u);
  Function *Own = M->getFunction("own");
  EXPECT_EQ(Own->getFnAttribute("sign-return-address").getValueAsString(),
            "non-leaf");
  EXPECT_TRUE(Own->hasFnAttribute("branch-target-enforcement"));
}

std::string tool(StringRef Name) {
  const char *Dir = std::getenv("TRELK_TOOLS");
  return (Twine(Dir ? Dir : "/usr/lib/llvm-22/bin") + "/" + Name).str();
}

// Runs the command through the shell and returns its standard output; standard error is not
// captured. A nonzero exit status fails the test, but the output read so far is still returned.
std::string run(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (!Pipe) {
    ADD_FAILURE() << "cannot run " << Command;
    return Output;
  }
  char Buffer[4096];
  size_t Read;
  while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0)
    Output.append(Buffer, Read);
  // pclose waits for the child, so it comes after the pipe is drained; closing earlier could cut
  // the child off while it still writes.
  EXPECT_EQ(pclose(Pipe), 0) << Command;
  return Output;
}

// The disassembly of one function: the lines after its label up to the next
// blank line.
std::string disassembled(StringRef Disassembly, StringRef Function) {
  // The colon and newline after the name select the label itself; a branch to the function prints
  // the same name in angle brackets but without the colon.
  size_t Start = Disassembly.find(("<" + Function + ">:\n").str());
  if (Start == StringRef::npos)
    return "";
  StringRef Rest = Disassembly.drop_front(Start);
  // For the last function no blank line may follow; find then returns npos and substr takes
  // everything that is left.
  return Rest.substr(0, Rest.find("\n\n")).str();
}

// Follows the marks through code generation: the object goes to a temporary file, and the tools'
// text is searched for the property note and the instructions. Of the two unmarked rows, one
// leaves protection off on platform 3, and the other requests it on platform 9 without effect.
TEST_F(CleanupTest, BranchProtectionIsVisibleInTheObject) {
  struct Row {
    int32_t Platform;
    int32_t BranchProtection;
    bool Marked;
  };
  for (const Row &R : {Row{3, 1, true}, Row{3, 0, false}, Row{9, 1, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << R.Platform << ", branch protection "
                 << R.BranchProtection);
    trelk_TargetMachine *TM = machine(R.Platform, 9, 2, R.BranchProtection);
    std::unique_ptr<Module> M = parse(BranchProtectionIR);
    ASSERT_TRUE(M);
    // The IR text names no triple or data layout, so the machine is applied to the module before
    // the clean-up and the emission.
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    cleanup(*M, TM);
    std::string Object = emitObject(*M, TM);

    SmallString<128> Path;
    ASSERT_FALSE(sys::fs::createTemporaryFile("branch-protection", "o", Path));
    {
      // The inner scope destroys the stream, which flushes and closes the file before the tools
      // open it.
      std::error_code EC;
      raw_fd_ostream OS(Path, EC);
      ASSERT_FALSE(EC);
      OS << Object;
    }
    std::string Notes = run(tool("llvm-readelf") + " --notes " + Path.c_str());
    std::string Code = run(tool("llvm-objdump") + " -d " + Path.c_str());
    sys::fs::remove(Path);

    if (!R.Marked) {
      EXPECT_EQ(Notes.find("aarch64 feature"), std::string::npos) << Notes;
      EXPECT_EQ(Code.find("bti"), std::string::npos) << Code;
      EXPECT_EQ(Code.find("paciasp"), std::string::npos) << Code;
      continue;
    }
    EXPECT_NE(Notes.find("NT_GNU_PROPERTY_TYPE_0"), std::string::npos) << Notes;
    EXPECT_NE(Notes.find("aarch64 feature: BTI, PAC"), std::string::npos)
        << Notes;
    // Signed functions start with paciasp, itself a landing pad; the
    // internal callback gets bti c; other internal functions neither.
    for (const char *Name : {"exported", "once"}) {
      std::string Body = disassembled(Code, Name);
      EXPECT_NE(Body.find("paciasp"), std::string::npos) << Body;
      EXPECT_NE(Body.find("autiasp"), std::string::npos) << Body;
    }
    std::string Callback = disassembled(Code, "callback");
    // The disassembler puts a tab between mnemonic and operand, so the search text needs one as
    // well.
    EXPECT_NE(Callback.find("bti\tc"), std::string::npos) << Callback;
    std::string Inner = disassembled(Code, "inner");
    // A missing label gives an empty string, in which the two searches below would find nothing
    // and pass for the wrong reason.
    EXPECT_NE(Inner, "");
    EXPECT_EQ(Inner.find("bti"), std::string::npos) << Inner;
    EXPECT_EQ(Inner.find("paciasp"), std::string::npos) << Inner;
  }
}

// The same content in several creation orders, as IR text in shuffled
// order.
const char *Pieces[] = {
    "@counter = global i32 7, align 4\n",
    "@table = internal constant [2 x ptr] [ptr @alpha, ptr @beta]\n",
    "@.str = private unnamed_addr constant [6 x i8] c\"hello\\00\"\n",
    "define i32 @alpha(i32 %x) {\n"
    "  %r = call fastcc i32 @beta(i32 %x)\n"
    "  %s = add i32 %r, 1\n"
    "  ret i32 %s\n"
    "}\n",
    "define internal fastcc i32 @beta(i32 %x) {\n"
    "  %v = load i32, ptr @counter\n"
    "  %s = add i32 %v, %x\n"
    "  %t = call i32 @ext(i32 %s)\n"
    "  ret i32 %t\n"
    "}\n",
    "define linkonce_odr ptr @Zeta() {\n"
    "  %t = call i32 @alpha(i32 3)\n"
    "  store i32 %t, ptr @counter\n"
    "  ret ptr @.str\n"
    "}\n",
    "declare i32 @ext(i32)\n",
    "define void @aa() {\n"
    "  %t = call i32 @ext(i32 5)\n"
    "  ret void\n"
    "}\n",
};

// Returns twelve texts: the pieces as listed, their reverse, and ten shuffles. Any order parses,
// because IR may refer to globals defined further down. The tests rely on index 0 being the listed
// order and index 1 the reverse.
std::vector<std::string> creationOrders() {
  std::vector<size_t> Order(std::size(Pieces));
  for (size_t I = 0; I != Order.size(); ++I)
    Order[I] = I;
  std::vector<std::vector<size_t>> Orders = {Order};
  Orders.emplace_back(Order.rbegin(), Order.rend());
  // The fixed seed repeats the same shuffles on each run, so a failing order number can be
  // reproduced.
  std::mt19937 Random(11);
  for (int I = 0; I != 10; ++I) {
    std::shuffle(Order.begin(), Order.end(), Random);
    Orders.push_back(Order);
  }
  std::vector<std::string> Texts;
  for (const std::vector<size_t> &O : Orders) {
    std::string Text;
    for (size_t I : O)
      Text += Pieces[I];
    Texts.push_back(Text);
  }
  return Texts;
}

// Two runs over three targets and twelve orders make 72 clean-ups. The first order of each target
// in run 0 sets the reference, and the other 69 must match it in both IR text and object bytes.
TEST_F(CleanupTest, OutputDoesNotDependOnCreationOrder) {
  std::vector<std::string> Texts = creationOrders();
  {
    // The enclosing block destroys these two modules before the second run destroys the context
    // they live in.
    std::unique_ptr<Module> First = parse(Texts[0]);
    std::unique_ptr<Module> Last = parse(Texts[1]);
    ASSERT_TRUE(First && Last);
    // If parsing alone already gave both orders the same text, the comparisons below would prove
    // nothing about the clean-up.
    EXPECT_NE(printed(*First), printed(*Last));
  }
  struct Target {
    int32_t Platform;
    uint32_t Processor;
    int32_t BranchProtection;
    int32_t ObjectFormat;
  };
  // The third target is a combination that receives branch-protection marks, so the added flags
  // and attributes must come out in a fixed order too.
  const Target Targets[] = {{2, 4, 0, 0}, {8, 4, 0, 1}, {3, 9, 1, 0}};
  // Entry T belongs to target T. Holding strings instead of modules lets the references outlive
  // the change of context.
  std::vector<std::pair<std::string, std::string>> Reference;
  for (int Run = 0; Run != 2; ++Run) {
    // A fresh context for the repeated run: other addresses, same output.
    if (Run == 1) {
      for (trelk_TargetMachine *TM : Machines)
        trelk_DestroyTargetMachine(TM);
      // Without this, TearDown would destroy the same machines a second time.
      Machines.clear();
      // No module is alive here: each one from run 0 ended with its loop pass.
      trelk_DestroyContext(Context);
      Context = trelk_CreateContext();
    }
    for (size_t T = 0; T != std::size(Targets); ++T) {
      const Target &Tg = Targets[T];
      trelk_TargetMachine *TM = machine(Tg.Platform, Tg.Processor, 2,
                                        Tg.BranchProtection, Tg.ObjectFormat);
      for (size_t I = 0; I != Texts.size(); ++I) {
        SCOPED_TRACE(testing::Message() << "run " << Run << ", platform "
                                        << Tg.Platform << ", order " << I);
        std::unique_ptr<Module> M = parse(Texts[I]);
        ASSERT_TRUE(M);
        trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
        cleanup(*M, TM);
        // Printed before emission, which may change the module.
        std::string IR = printed(*M);
        std::string Object = emitObject(*M, TM);
        EXPECT_FALSE(Object.empty());
        // True only in run 0 at the first order of a target: for T = 1 the size is 1 at order 0
        // and 2 from order 1 on. In run 1 the size is 3, above every T, so nothing is stored
        // again.
        if (Reference.size() == T) {
          Reference.emplace_back(IR, Object);
          continue;
        }
        EXPECT_EQ(IR, Reference[T].first);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents of both
        // objects.
        EXPECT_TRUE(Object == Reference[T].second);
      }
    }
  }
}

} // namespace
