//===- verify_test.cpp - Verification, dispatch cross-check, exports ------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/94_verify.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/DIBuilder.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace llvm;
using namespace trelk;

namespace {

// Every callback call, in order, as received.
struct Messages {
  // One entry per callback call, so a test can tell a single message from a text that arrived in
  // pieces.
  std::vector<std::string> Calls;

  // Puts the pieces together without separators, which makes the result independent of how the
  // sender split the text.
  std::string joined() const {
    std::string Text;
    for (const std::string &Call : Calls)
      Text += Call;
    return Text;
  }

  // UserData must point to a Messages. The text is copied by its length, so it needs no terminator
  // and may vanish once the callback returns.
  static void collect(void *UserData, const char *Text, size_t Length) {
    static_cast<Messages *>(UserData)->Calls.emplace_back(Text, Length);
  }
};

// Owns the context and the modules parsed into it, and offers parsing and verification to the
// tests and to the derived fixture.
class VerifyTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    // Modules refer to their context, so they have to be gone before it is destroyed.
    Modules.clear();
    trelk_DestroyContext(Context);
  }

  LLVMContext &context() { return *trelk::unwrap(Context); }

  // The parser checks syntax and types but accepts IR that the verifier rejects, which the broken
  // rows depend on. On a parse error the test is marked as failed and null comes back, so callers
  // have to check before using the result.
  Module *parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M = parseAssemblyString(IR, Err, context());
    EXPECT_TRUE(M) << Err.getMessage().str() << "\n" << IR.str();
    if (!M)
      return nullptr;
    // The fixture keeps ownership. The returned pointer stays valid when the vector grows, because
    // only the owning pointers move, not the modules.
    Modules.push_back(std::move(M));
    return Modules.back().get();
  }

  // trelk_VerifyModule's answer and every message it sent.
  std::pair<bool, Messages> verify(Module &M) {
    Messages Received;
    bool Broken =
        trelk_VerifyModule(trelk::wrap(&M), &Received, Messages::collect);
    return {Broken, Received};
  }

  TrelkContextRef Context = nullptr;
  std::vector<std::unique_ptr<Module>> Modules;
};

// Messages name attributes by their number in LLVM's enumeration. That number can change with the
// LLVM release, so the expected texts derive it instead of spelling it out.
std::string kind(Attribute::AttrKind Kind) {
  return std::to_string(unsigned(Kind));
}

TEST_F(VerifyTest, BrokenModulesGiveOneMessage) {
  const std::string CallingConventions = "Calling conventions did not match!";
  struct Row {
    const char *Name;
    const char *IR;
    bool Broken;
    // Nullopt: LLVM's verifier text, whatever its pieces.
    std::optional<std::string> Message;
  };
  // The own rules stop at the first mismatch in instruction order: with a byval mismatch ahead of
  // a convention mismatch, only byval is reported. Within one argument sret is compared before
  // inreg. The number after "has attribute" is 1 for the side that carries it, so byval on the
  // call alone reads callee 0, caller 1. Indirect calls, calls through another function type and
  // invokes are not compared, so those rows pass despite their differences.
  const Row Rows[] = {
      {"matching attributes and conventions", R"(
        %S = type { i64, i64 }
        declare fastcc void @callee(ptr sret(%S), ptr byval(%S), i32 inreg,
                                    ptr inalloca(i32))
        define void @caller(ptr %p) {
          call fastcc void @callee(ptr sret(%S) %p, ptr byval(%S) %p,
                                   i32 inreg 1, ptr inalloca(i32) %p)
          ret void
        })",
       false, ""},
      {"calling conventions", R"(
        declare fastcc void @callee()
        define void @caller() {
          call void @callee()
          ret void
        })",
       true, CallingConventions},
      {"several faults, the convention first", R"(
        declare fastcc void @callee()
        declare void @other(ptr)
        define void @caller(ptr %p) {
          call void @callee()
          call void @other(ptr byval(i32) %p)
          call void @callee()
          ret void
        })",
       true, CallingConventions},
      {"several faults, an attribute first", R"(
        declare fastcc void @callee()
        declare void @other(ptr)
        define void @caller(ptr %p) {
          call void @other(ptr byval(i32) %p)
          call void @callee()
          ret void
        })",
       true,
       "Callee/caller attribute ABI did not match for argument 0 and "
       "attribute " +
           kind(Attribute::ByVal) +
           "!\nCallee function: other\nCaller function: caller\n"
           "Callee has attribute: 0\nCaller has attribute: 1"},
      {"byval on the caller's argument 1", R"(
        declare void @callee(ptr, ptr)
        define void @caller(ptr %p) {
          call void @callee(ptr %p, ptr byval(i32) %p)
          ret void
        })",
       true,
       "Callee/caller attribute ABI did not match for argument 1 and "
       "attribute " +
           kind(Attribute::ByVal) +
           "!\nCallee function: callee\nCaller function: caller\n"
           "Callee has attribute: 0\nCaller has attribute: 1"},
      {"sret on the callee only, before inreg on the caller", R"(
        declare void @target(ptr sret(i32))
        define void @site(ptr %p) {
          call void @target(ptr inreg %p)
          ret void
        })",
       true,
       "Callee/caller attribute ABI did not match for argument 0 and "
       "attribute " +
           kind(Attribute::StructRet) +
           "!\nCallee function: target\nCaller function: site\n"
           "Callee has attribute: 1\nCaller has attribute: 0"},
      {"inreg on the caller's argument 2", R"(
        declare void @callee(i32, i32, i32)
        define void @caller() {
          call void @callee(i32 0, i32 1, i32 inreg 2)
          ret void
        })",
       true,
       "Callee/caller attribute ABI did not match for argument 2 and "
       "attribute " +
           kind(Attribute::InReg) +
           "!\nCallee function: callee\nCaller function: caller\n"
           "Callee has attribute: 0\nCaller has attribute: 1"},
      {"inalloca on the callee only", R"(
        declare void @callee(i32, ptr inalloca(i32))
        define void @caller(ptr %p) {
          call void @callee(i32 0, ptr %p)
          ret void
        })",
       true,
       "Callee/caller attribute ABI did not match for argument 1 and "
       "attribute " +
           kind(Attribute::InAlloca) +
           "!\nCallee function: callee\nCaller function: caller\n"
           "Callee has attribute: 1\nCaller has attribute: 0"},
      {"indirect call", R"(
        define void @caller(ptr %fp, ptr %p) {
          call fastcc void %fp(ptr byval(i32) %p)
          ret void
        })",
       false, ""},
      {"call through another function type", R"(
        declare void @callee(i32)
        define void @caller(ptr %p) {
          call fastcc void @callee(ptr byval(i32) %p)
          ret void
        })",
       false, ""},
      {"invoke", R"(
        declare fastcc void @callee(ptr)
        declare i32 @personality(...)
        define void @caller(ptr %p) personality ptr @personality {
          invoke void @callee(ptr byval(i32) %p) to label %ok unwind label %lp
        ok:
          ret void
        lp:
          %l = landingpad { ptr, i32 } cleanup
          resume { ptr, i32 } %l
        })",
       false, ""},
      {"LLVM's verifier", R"(
        define i32 @caller(i1 %c) {
        entry:
          br i1 %c, label %a, label %b
        a:
          %x = add i32 1, 2
          br label %b
        b:
          ret i32 %x
        })",
       true, std::nullopt},
      {"LLVM's verifier before the own rules", R"(
        declare fastcc void @callee()
        define i32 @caller(i1 %c) {
        entry:
          call void @callee()
          br i1 %c, label %a, label %b
        a:
          %x = add i32 1, 2
          br label %b
        b:
          ret i32 %x
        })",
       true, std::nullopt},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Module *M = parse(R.IR);
    ASSERT_TRUE(M);
    auto [Broken, Received] = verify(*M);
    EXPECT_EQ(Broken, R.Broken);
    // Three cases: an empty string demands that the callback was never called, other text demands
    // exactly one call with that text, and no value demands the text of LLVM's verifier.
    if (R.Message) {
      if (R.Message->empty()) {
        EXPECT_TRUE(Received.Calls.empty()) << Received.joined();
      } else {
        // An assertion rather than an expectation, since the next line reads the first element.
        ASSERT_EQ(Received.Calls.size(), 1u) << Received.joined();
        EXPECT_EQ(Received.Calls[0], *R.Message);
      }
    } else {
      // The text may arrive in several calls, so the joined form is compared. In the last row the
      // module also breaks the convention rule; equality shows that LLVM's text comes alone,
      // without the own message.
      std::string Expected = test::verify(*M);
      // Without this, two empty texts would count as equal and the row would prove nothing.
      EXPECT_NE(Expected, "");
      EXPECT_EQ(Received.joined(), Expected);
    }
  }
}

TEST_F(VerifyTest, ChecksLeaveTheModuleAndAcceptNoCallback) {
  Module *M = parse(R"(
    declare fastcc void @callee()
    define void @caller() {
      call void @callee()
      ret void
    })");
  ASSERT_TRUE(M);
  std::string Before;
  raw_string_ostream(Before) << *M;
  // With no callback the message is dropped, but the answer must still be true.
  EXPECT_TRUE(trelk_VerifyModule(trelk::wrap(M), nullptr, nullptr));
  std::string After;
  raw_string_ostream(After) << *M;
  // The printed IR before and after must be identical, so a check that altered an attribute or an
  // instruction would show up here.
  EXPECT_EQ(Before, After);
}

// Typeless sret and byval are API-only: the IR parser always gives them a
// type.
TEST_F(VerifyTest, StructRetAndByValNeedTheirTypes) {
  const std::string StructRet =
      "Callee/caller struct-ret attribute did not have required type!";
  const std::string ByVal =
      "Callee/caller byval attribute did not have required type!";
  // Says where the attribute without a type is put. For the first two places the opposite side of
  // the call gets the same attribute with i64 as its type.
  enum Place { OnCall, OnCallee, OnOtherFunction };
  struct Row {
    const char *Name;
    Attribute::AttrKind Kind;
    Place Typeless; // the other side of the call has the typed attribute
    std::string Message;
  };
  const Row Rows[] = {
      {"sret on the call", Attribute::StructRet, OnCall, StructRet},
      {"sret on the callee", Attribute::StructRet, OnCallee, StructRet},
      {"byval on the call", Attribute::ByVal, OnCall, ByVal},
      {"byval on the callee", Attribute::ByVal, OnCallee, ByVal},
      // LLVM's verifier would dereference the missing type.
      {"byval on an uncalled function", Attribute::ByVal, OnOtherFunction,
       ByVal},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The IR starts without either attribute; they are added through the API afterwards.
    Module *M = parse(R"(
      declare void @callee(ptr)
      declare void @other(ptr)
      define void @caller(ptr %p) {
        call void @callee(ptr %p)
        ret void
      })");
    ASSERT_TRUE(M);
    Type *I64 = Type::getInt64Ty(context());
    Attribute Typed = Attribute::get(context(), R.Kind, I64);
    Attribute Typeless = Attribute::get(context(), R.Kind, (Type *)nullptr);
    Function *Callee = M->getFunction("callee");
    // The call in "caller" is the only use of "callee", so the last user is that call and the cast
    // holds. A second use in the IR above could break this.
    auto *Call = cast<CallInst>(Callee->user_back());
    if (R.Typeless == OnOtherFunction) {
      // Nothing calls "other", so comparing call sites can't find this one. Function declarations
      // need their own look, and it has to happen before LLVM's verifier runs.
      M->getFunction("other")->addParamAttr(0, Typeless);
    } else {
      // Both sides carry the same kind of attribute, so the missing type is the only thing left to
      // report and no mismatch between caller and callee gets in the way.
      Call->addParamAttr(0, R.Typeless == OnCall ? Typeless : Typed);
      Callee->addParamAttr(0, R.Typeless == OnCallee ? Typeless : Typed);
    }
    auto [Broken, Received] = verify(*M);
    EXPECT_TRUE(Broken);
    ASSERT_EQ(Received.Calls.size(), 1u) << Received.joined();
    EXPECT_EQ(Received.Calls[0], R.Message);
  }
}

// Two functions, "first" and "second", each with a subprogram; the variable
// of "second" is also retained by "first".
class RetainedNodesTest : public VerifyTest {
protected:
  void TearDown() override {
    // This module is not in the base fixture's list, so it must be released here, before the base
    // class destroys the context.
    M.reset();
    VerifyTest::TearDown();
  }

  // Builds the debug info by hand, because the variable has to be retained by a subprogram it
  // doesn't belong to. The flag chooses whether the return in "first" points to its subprogram
  // directly or through a lexical block. A second call replaces the module and the stored
  // pointers.
  void build(bool FirstThroughLexicalBlock) {
    M = std::make_unique<Module>("debug", context());
    M->addModuleFlag(Module::Warning, "Debug Info Version",
                     DEBUG_METADATA_VERSION);
    DIBuilder DIB(*M);
    DIFile *File = DIB.createFile("source.cs", "/src");
    DIB.createCompileUnit(dwarf::DW_LANG_C, File, "trelk", false, "", 0);
    DISubroutineType *Signature = DIB.createSubroutineType({});
    Type *Void = Type::getVoidTy(context());
    // Creates a function without a body and attaches a subprogram definition to it; the bodies
    // follow once the metadata is complete.
    auto Define = [&](StringRef Name, unsigned Line) {
      Function *F = Function::Create(FunctionType::get(Void, false),
                                     Function::ExternalLinkage, Name, *M);
      DISubprogram *SP =
          DIB.createFunction(File, Name, Name, File, Line, Signature, Line,
                             DINode::FlagZero, DISubprogram::SPFlagDefinition);
      F->setSubprogram(SP);
      return std::make_pair(F, SP);
    };
    auto [FirstFn, First] = Define("first", 1);
    auto [SecondFn, Second] = Define("second", 10);
    DIType *Int = DIB.createBasicType("int", 32, dwarf::DW_ATE_signed);
    // The final argument asks the builder to preserve the variable, which makes it a retained node
    // of "second", its rightful owner.
    Variable = DIB.createAutoVariable(Second, "x", File, 11, Int, true);
    // Finalizing writes the builder's own lists of retained nodes. The list of "first" is set by
    // hand only afterwards, outside the builder's bookkeeping.
    DIB.finalize();
    // The deliberate error: "first" now retains a variable whose scope is "second".
    First->replaceRetainedNodes(MDTuple::get(context(), {Variable}));
    FirstSP = First;
    SecondSP = Second;

    DIScope *Scope = First;
    if (FirstThroughLexicalBlock)
      Scope = DILexicalBlock::get(context(), First, File, 2, 1);
    IRBuilder<> B(BasicBlock::Create(context(), "entry", FirstFn));
    // The location on the return is what leads from the instruction to a scope. With the block in
    // between, that scope is the block and not the subprogram.
    B.SetCurrentDebugLocation(DILocation::get(context(), 2, 1, Scope));
    B.CreateRetVoid();
    IRBuilder<> C(BasicBlock::Create(context(), "entry", SecondFn));
    C.SetCurrentDebugLocation(DILocation::get(context(), 11, 1, Second));
    C.CreateRetVoid();
  }

  std::unique_ptr<Module> M;
  // Metadata belongs to the context, so these are plain references that own nothing. They are
  // valid after build has run.
  DILocalVariable *Variable = nullptr;
  DISubprogram *FirstSP = nullptr;
  DISubprogram *SecondSP = nullptr;
};

// Prints one node without a module. Expected texts are made with it at run time, so they hold for
// nodes whose printed form isn't fixed in advance.
std::string printed(const Metadata &MD) {
  std::string Text;
  raw_string_ostream OS(Text);
  MD.print(OS);
  return Text;
}

// LLVM 22's verifier finds the fault first: the library answers with LLVM's
// text.
TEST_F(RetainedNodesTest, LLVMsVerifierReportsForeignRetainedVariables) {
  build(false);
  bool BrokenDebugInfo = false;
  // When given the flag, LLVM reports broken debug info through it and returns false for a module
  // that is otherwise valid. Both values are checked to show that only the debug info is at fault.
  EXPECT_FALSE(llvm::verifyModule(*M, nullptr, &BrokenDebugInfo));
  EXPECT_TRUE(BrokenDebugInfo);

  auto [Broken, Received] = verify(*M);
  // The library makes no such distinction: broken debug info alone is enough for the answer true.
  EXPECT_TRUE(Broken);
  EXPECT_EQ(Received.joined(), test::verify(*M));
  EXPECT_NE(Received.joined().find("invalid retained nodes, retained node "
                                   "does not belong to subprogram"),
            std::string::npos)
      << Received.joined();
}

TEST_F(RetainedNodesTest, OwnRuleNamesBothSubprograms) {
  build(false);
  std::vector<std::string> Reports;
  // Calls the rule directly. Through trelk_VerifyModule it would stay hidden, because LLVM's
  // verifier objects to the same module first.
  EXPECT_TRUE(checkCallsAndRetainedNodes(
      *M, [&](StringRef Text) { Reports.push_back(Text.str()); }));
  ASSERT_EQ(Reports.size(), 1u);
  // The subprogram that holds the list comes first, then the one the variable belongs to, each on
  // its own line.
  EXPECT_EQ(Reports[0], "Debug subprogram's retained nodes existed in wrong "
                        "other subprograms scope!\n" +
                            printed(*FirstSP) + "\n" + printed(*SecondSP) +
                            "\n");
  // Confirms that the printed nodes really carry the names, since the comparison above uses the
  // same printing on both sides.
  EXPECT_NE(Reports[0].find("name: \"first\""), std::string::npos);
  EXPECT_NE(Reports[0].find("name: \"second\""), std::string::npos);
}

TEST_F(RetainedNodesTest, SubprogramsReachedThroughBlocksAreNotExamined) {
  // The foreign variable is still retained by "first", yet no report comes: the rule looks only at
  // subprograms that are the direct scope of an instruction's location.
  build(true);
  std::vector<std::string> Reports;
  EXPECT_FALSE(checkCallsAndRetainedNodes(
      *M, [&](StringRef Text) { Reports.push_back(Text.str()); }));
  EXPECT_TRUE(Reports.empty());

  // Retaining its own variable is fine.
  build(false);
  // Empties the list of "first" and leaves the variable with "second" alone, so the directly
  // reached subprograms are now both valid. The full verification below must agree.
  FirstSP->replaceRetainedNodes(MDTuple::get(context(), {}));
  SecondSP->replaceRetainedNodes(MDTuple::get(context(), {Variable}));
  EXPECT_FALSE(checkCallsAndRetainedNodes(
      *M, [&](StringRef Text) { Reports.push_back(Text.str()); }));
  auto [Broken, Received] = verify(*M);
  EXPECT_FALSE(Broken) << Received.joined();
}

TEST_F(VerifyTest, CrossCheckReportsLinkOnceODRAcrossProcessors) {
  auto Message = [](StringRef Name) {
    return ("'" + Name + "' is defined LinkOnceODR across cpu modules\n").str();
  };
  // The external definition "plain" and the declaration occur in each copy too, so rows that
  // expect only "f" also show that these two are not reported.
  const char *Shared = R"(
    define linkonce_odr void @f() { ret void }
    define void @plain() { ret void }
    declare void @declared()
  )";
  struct Row {
    std::vector<const char *> IR;
    // Runs parallel to IR: the entry at an index is the processor of the module at that index.
    std::vector<uint32_t> Ids;
    std::vector<std::string> Messages;
  };
  // The first processor seen with a name is the reference, and each later definition for another
  // processor gives one message. Ids 5, 6, 7 give two. Ids 5, 6, 5 give one, as the last equals
  // the reference, while 6, 5, 5 give two. In the final row the first module defines b, then a,
  // but the messages follow the second module's order, a before b.
  const Row Rows[] = {
      {{Shared, Shared, Shared}, {5, 5, 6}, {Message("f")}},
      {{Shared, Shared, Shared}, {5, 6, 7}, {Message("f"), Message("f")}},
      // The first processor stays the reference.
      {{Shared, Shared, Shared}, {5, 6, 5}, {Message("f")}},
      {{Shared, Shared, Shared}, {6, 5, 5}, {Message("f"), Message("f")}},
      {{Shared, Shared}, {3, 3}, {}},
      // Only link-once-ODR definitions count.
      {{Shared, "define weak_odr void @f() { ret void }",
        "define linkonce void @f() { ret void }", "declare void @f()",
        "define void @f() { ret void }"},
       {1, 2, 3, 4, 5},
       {}},
      // Names in module order, then function order.
      {{"define linkonce_odr void @b() { ret void }\n"
        "define linkonce_odr void @a() { ret void }",
        "define linkonce_odr void @a() { ret void }\n"
        "define linkonce_odr void @b() { ret void }"},
       {1, 2},
       {Message("a"), Message("b")}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::PrintToString(R.Ids));
    std::vector<TrelkModuleRef> List;
    for (const char *IR : R.IR) {
      Module *M = parse(IR);
      ASSERT_TRUE(M);
      List.push_back(trelk::wrap(M));
    }
    Messages Received;
    // The return value and the messages must agree: true exactly when at least one was sent.
    EXPECT_EQ(trelk_CrossVerifyModulesForDispatch(List.data(), R.Ids.data(),
                                                  List.size(), &Received,
                                                  Messages::collect),
              !R.Messages.empty());
    EXPECT_EQ(Received.Calls, R.Messages);
  }

  Messages Received;
  // With a count of zero, null arrays are accepted, the answer is false and the callback is not
  // called.
  EXPECT_FALSE(trelk_CrossVerifyModulesForDispatch(
      nullptr, nullptr, 0, &Received, Messages::collect));
  EXPECT_TRUE(Received.Calls.empty());
}

// The listing callback receives only a name, so the destination has to be reachable through a
// global. It must be set before the callback runs.
std::vector<std::string> *ExportedNames = nullptr;

void collectName(const char *Name) { ExportedNames->emplace_back(Name); }

TEST_F(VerifyTest, ExportListingHasExternalDefinitionsInModuleOrder) {
  // One function for each linkage of interest. Only definitions with plain external linkage are
  // listed; the weak and link-once forms are left out along with internal, private and
  // available_externally ones. "alpha" is listed because hidden is a visibility, not a linkage.
  Module *M = parse(R"(
    define void @zeta() { ret void }
    declare void @declared()
    define linkonce_odr void @once_odr() { ret void }
    define internal void @inner() { ret void }
    define weak void @weakling() { ret void }
    define hidden void @alpha() { ret void }
    define private void @hidden_away() { ret void }
    define available_externally void @elsewhere() { ret void }
    declare extern_weak void @maybe()
    define weak_odr void @weak_once() { ret void }
    define linkonce void @once() { ret void }
    define void @"with space"() { ret void }
  )");
  ASSERT_TRUE(M);
  std::vector<std::string> Names;
  ExportedNames = &Names;
  trelk_GetExternalFunctionsInModule(trelk::wrap(M), collectName);
  // Names is local to this test, so the global is cleared as soon as the listing is done and can't
  // be left pointing to a dead vector.
  ExportedNames = nullptr;
  // "zeta" before "alpha" shows that the list isn't sorted, and the name with a blank arrives
  // without the quotes it needs in the IR.
  EXPECT_EQ(Names, (std::vector<std::string>{"zeta", "alpha", "with space"}));
}

} // namespace
