//===- linkage_test.cpp - Linkage kinds of functions and globals ---------===//

#include "builder/c_api_wrapping.h"
#include "builder/context.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace llvm;
using namespace trelk;

namespace {

using LT = GlobalValue::LinkageTypes;
using VT = GlobalValue::VisibilityTypes;
using ST = GlobalValue::DLLStorageClassTypes;
using UA = GlobalValue::UnnamedAddr;

// Checks how the integer kinds given to trelk_SetFunctionLinkage and
// trelk_SetGlobalVariableLinkage become LLVM linkage, visibility, DLL storage and related flags,
// and what remains once a body or an initialiser is removed. The fixture holds a context per test;
// its helpers build a module for a triple and put a function or global in it. For fresh functions,
// expectedState computes the expectation from the platform row and the kind; tests that start from
// earlier state write it out in tables. The LLVM verifier then runs, because several of these
// properties exclude one another.
constexpr LT External = GlobalValue::ExternalLinkage;
constexpr LT Internal = GlobalValue::InternalLinkage;
constexpr LT Private = GlobalValue::PrivateLinkage;
constexpr LT LinkOnce = GlobalValue::LinkOnceODRLinkage;
constexpr VT Default = GlobalValue::DefaultVisibility;
constexpr VT Hidden = GlobalValue::HiddenVisibility;
constexpr VT Protected = GlobalValue::ProtectedVisibility;
constexpr ST NoDLL = GlobalValue::DefaultStorageClass;
constexpr ST Export = GlobalValue::DLLExportStorageClass;
constexpr ST Import = GlobalValue::DLLImportStorageClass;

class LinkageTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  // A module with the triple and the data layout of a target machine for it.
  TrelkModuleRef moduleFor(const char *TripleName) {
    TrelkModuleRef Ref = trelk_BeginModule(Context, TripleName);
    Module &M = *trelk::unwrap(Ref);
    // Short triples need normalising: "i686-linux-android" becomes "i686-unknown-linux-android".
    // Parsed as it stands, "linux" would land in the vendor field and the Android environment
    // would be lost.
    Triple TT(Triple::normalize(TripleName));
    std::string Error;
    const Target *T = TargetRegistry::lookupTarget(TT, Error);
    if (!T) {
      // ASSERT macros return void and cannot be used in a function with a result, so the failure
      // is recorded here and the caller gets a module without target or layout.
      ADD_FAILURE() << TripleName << ": " << Error;
      return Ref;
    }
    std::unique_ptr<TargetMachine> TM(
        T->createTargetMachine(TT, "", "", TargetOptions(), std::nullopt));
    M.setTargetTriple(TT);
    M.setDataLayout(TM->createDataLayout());
    return Ref;
  }

  // void Name(), declared through the builder; with a body `ret void` when
  // Defined.
  Function *voidFunction(TrelkModuleRef M, const char *Name, bool Defined) {
    TrelkFunctionDeclarationBuilderRef B =
        trelk_BeginFunction(M, trelk_GetBuiltinType(Context, 0), 0, Name);
    auto *F = trelk::unwrap<Function>(trelk_EndFunction(B));
    if (Defined)
      IRBuilder<>(BasicBlock::Create(F->getContext(), "", F)).CreateRetVoid();
    return F;
  }

  GlobalVariable *i32Global(TrelkModuleRef M, const char *Name, bool Defined) {
    // LLVM requires an initialiser to have the global's value type, so this i32 constant ties the
    // helper to builtin kind 11 being an i32 as well. A null initialiser makes a declaration.
    Constant *Init =
        ConstantInt::get(Type::getInt32Ty(*trelk::unwrap(Context)), 7);
    return trelk::unwrap<GlobalVariable>(trelk_CreateGlobalVariable(
        M, trelk_GetBuiltinType(Context, 11), Name, true,
        Defined ? trelk::wrap(Init) : nullptr, false, 4));
  }

  TrelkContextRef Context = nullptr;
};

struct Platform {
  const char *Triple;
  bool VectorCall;  // Windows on x86 or x86-64
  bool PlayStation; // x86-64 SCEI PS4/PS5
  bool Comdats;     // not Mach-O
  bool X86Android;  // 32-bit x86 Android
};

// Several rows are near misses that keep a rule from being too broad: x86_64-unknown-ps5 has the
// PS5 system but not the SCEI vendor, aarch64 Windows has no vectorcall, and 64-bit x86 Android
// does not follow the 32-bit rule.
const Platform Platforms[] = {
    {"x86_64-pc-linux-gnu", false, false, true, false},
    {"x86_64-pc-windows-msvc", true, false, true, false},
    {"i686-pc-windows-msvc", true, false, true, false},
    {"x86_64-w64-windows-gnu", true, false, true, false},
    {"aarch64-pc-windows-msvc", false, false, true, false},
    {"x86_64-apple-macosx", false, false, false, false},
    {"arm64-apple-ios", false, false, false, false},
    {"i686-linux-android", false, false, true, true},
    {"x86_64-linux-android", false, false, true, false},
    {"aarch64-linux-android", false, false, true, false},
    {"aarch64-unknown-linux-gnu", false, false, true, false},
    {"x86_64-sie-ps5", false, true, true, false},
    {"x86_64-scei-ps4", false, true, true, false},
    {"x86_64-unknown-ps5", false, false, true, false},
    {"wasm32-unknown-unknown", false, false, true, false},
};

struct LinkageState {
  LT Linkage;
  VT Visibility;
  ST Storage;
  CallingConv::ID CC;
  bool Comdat; // one named after the function
  bool DSOLocal;
  UA UnnamedAddr;
};

void expectState(const Function &F, const LinkageState &E) {
  EXPECT_EQ(F.getLinkage(), E.Linkage);
  EXPECT_EQ(F.getVisibility(), E.Visibility);
  EXPECT_EQ(F.getDLLStorageClass(), E.Storage);
  EXPECT_EQ(F.getCallingConv(), E.CC);
  EXPECT_EQ(F.hasComdat(), E.Comdat);
  // Both sides are tested so that a missing comdat, already reported by the line above, does not
  // lead to a null dereference here.
  if (F.hasComdat() && E.Comdat) {
    EXPECT_EQ(F.getComdat()->getName(), F.getName());
    EXPECT_EQ(F.getComdat()->getSelectionKind(), Comdat::Any);
  }
  EXPECT_EQ(F.isDSOLocal(), E.DSOLocal);
  EXPECT_EQ(F.getUnnamedAddr(), E.UnnamedAddr);
}

// The state a fresh external declaration reaches under Kind on P.
LinkageState expectedState(const Platform &P, int32_t Kind) {
  CallingConv::ID Fast =
      P.VectorCall ? CallingConv::X86_VectorCall : CallingConv::Fast;
  // Shared by kinds 2, 3 and 6 and by kind 5 on 32-bit x86 Android. The dso_local flag is true
  // because LLVM implies it for internal linkage.
  LinkageState Local{Internal, Default, NoDLL, Fast, false, true, UA::Local};
  VT Exported = P.PlayStation ? Protected : Default;
  switch (Kind) {
  case 0:
    // dso_local follows the PlayStation flag because LLVM implies it for a definition or
    // declaration whose visibility is not default, and Protected is used on that platform alone.
    return {External, Exported,      Export,  CallingConv::C,
            false,    P.PlayStation, UA::None};
  case 1:
    return {External, Exported,      NoDLL,   CallingConv::C,
            false,    P.PlayStation, UA::None};
  case 2:
  case 3:
    return Local;
  case 4:
    return {External, Default, Import, CallingConv::C, false, false, UA::None};
  case 5:
    // Here kind 5 gives up link-once linkage and yields an internal function instead: no comdat,
    // and dso_local set.
    if (P.X86Android) {
      Local.CC = CallingConv::Fast;
      return Local;
    }
    // Mach-O has no comdats, so on the two Apple rows the function is link-once without one. For
    // example, x86_64-apple-macosx gives LinkOnceODR, the fast convention and no comdat.
    return {LinkOnce, Default, NoDLL, Fast, P.Comdats, false, UA::Local};
  case 6:
    Local.CC = CallingConv::C;
    return Local;
  default:
    // A kind outside 0 to 6 must change nothing, so this is simply the state of a freshly declared
    // function.
    return {External, Default, NoDLL, CallingConv::C, false, false, UA::None};
  }
}

TEST_F(LinkageTest, FunctionKindsFollowThePlatform) {
  for (const Platform &P : Platforms) {
    // Kind 7 is one past the last known kind and takes the default branch of expectedState.
    // Fifteen platforms and eight kinds make 120 cases, each in a new module so that no comdat or
    // flag carries over.
    for (int32_t Kind = 0; Kind <= 7; ++Kind) {
      SCOPED_TRACE(std::string(P.Triple) + " kind " + std::to_string(Kind));
      TrelkModuleRef M = moduleFor(P.Triple);
      // A dllimport function must stay a declaration.
      Function *F = voidFunction(M, "f", /*Defined=*/Kind != 4);
      trelk_SetFunctionLinkage(trelk::wrap(F), Kind);
      expectState(*F, expectedState(P, Kind));
      EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
      trelk_DestroyModule(M);
    }
  }
}

TEST_F(LinkageTest, FunctionKindsAfterEarlierState) {
  // Setup: a visibility set first (H hidden, P protected) or the digit of
  // an earlier kind.
  struct Row {
    const char *Triple;
    char Setup;
    int32_t Kind;
    LinkageState Expected;
  };
  const char *Linux = "x86_64-pc-linux-gnu";
  const char *Win = "x86_64-pc-windows-msvc";
  const char *PS4 = "x86_64-scei-ps4";
  const char *PS5 = "x86_64-sie-ps5";
  const CallingConv::ID C = CallingConv::C;
  const CallingConv::ID Fast = CallingConv::Fast;
  const CallingConv::ID VC = CallingConv::X86_VectorCall;
  const Row Rows[] = {
      // An earlier non-default visibility keeps the function dso_local.
      {Linux, 'H', 0, {External, Default, Export, C, false, true, UA::None}},
      {Win, 'P', 1, {External, Default, NoDLL, C, false, true, UA::None}},
      {Linux, 'H', 5, {LinkOnce, Default, NoDLL, Fast, true, true, UA::Local}},
      // dso_local set by an earlier kind stays; unnamed_addr is unchanged.
      {Linux, '2', 0, {External, Default, Export, C, false, true, UA::Local}},
      {Win, '6', 5, {LinkOnce, Default, NoDLL, VC, true, true, UA::Local}},
      // The PlayStation rule makes the function protected again.
      {PS5, '2', 1, {External, Protected, NoDLL, C, false, true, UA::Local}},
      // A dllimport function is never dso_local, whatever set it before.
      {Win, 'H', 4, {External, Default, Import, C, false, false, UA::None}},
      {Win, '2', 4, {External, Default, Import, C, false, false, UA::Local}},
      {PS4, '0', 4, {External, Default, Import, C, false, false, UA::None}},
      // An unknown kind leaves an earlier one alone.
      {Win, '5', 7, {LinkOnce, Default, NoDLL, VC, true, false, UA::Local}},
      {Linux, 'H', -1, {External, Hidden, NoDLL, C, false, true, UA::None}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Triple) + " " + R.Setup + " then kind " +
                 std::to_string(R.Kind));
    TrelkModuleRef M = moduleFor(R.Triple);
    Function *F = voidFunction(M, "f", /*Defined=*/R.Kind != 4);
    // A digit is turned into its kind by subtraction, so '2' - '0' applies kind 2 first. The
    // letters bypass the trelk call and set the visibility in LLVM directly, which also makes the
    // function dso_local.
    if (R.Setup == 'H')
      F->setVisibility(Hidden);
    else if (R.Setup == 'P')
      F->setVisibility(Protected);
    else
      trelk_SetFunctionLinkage(trelk::wrap(F), R.Setup - '0');
    trelk_SetFunctionLinkage(trelk::wrap(F), R.Kind);
    expectState(*F, R.Expected);
    EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
    trelk_DestroyModule(M);
  }
}

TEST_F(LinkageTest, LinkOnceReusesAnExistingComdat) {
  TrelkModuleRef M = moduleFor("x86_64-pc-linux-gnu");
  Module &Mod = *trelk::unwrap(M);
  // The comdat is put in the module's table before a function named f exists, so that the linkage
  // call meets a name already taken.
  Comdat *Existing = Mod.getOrInsertComdat("f");
  Function *F = voidFunction(M, "f", true);
  Function *G = voidFunction(M, "g", true);
  trelk_SetFunctionLinkage(trelk::wrap(F), 5);
  trelk_SetFunctionLinkage(trelk::wrap(G), 5);
  EXPECT_EQ(F->getComdat(), Existing);
  ASSERT_TRUE(G->hasComdat());
  EXPECT_EQ(G->getComdat()->getName(), "g");
  // One entry is the comdat made above and reused for f, the other was added for g. A third would
  // mean that f had been given a new one.
  EXPECT_EQ(Mod.getComdatSymbolTable().size(), 2u);
  EXPECT_EQ(test::verify(Mod), "");
}

TEST_F(LinkageTest, DeletedBodyLeavesTheComdat) {
  for (int32_t Kind : {2, 5, 6}) {
    SCOPED_TRACE(Kind);
    TrelkModuleRef M = moduleFor("x86_64-pc-linux-gnu");
    Function *F = voidFunction(M, "f", true);
    trelk_SetFunctionLinkage(trelk::wrap(F), Kind);
    // Confirms the starting point: kind 5 alone puts the function in a comdat, so the check after
    // the deletion means something for that kind.
    EXPECT_EQ(F->hasComdat(), Kind == 5);
    trelk_DeleteFunctionBody(trelk::wrap(F));
    EXPECT_TRUE(F->isDeclaration());
    // The verifier rejects a declaration that has internal linkage or sits in a comdat, so
    // removing the body has to reset both properties.
    EXPECT_TRUE(F->hasExternalLinkage());
    EXPECT_FALSE(F->hasComdat());
    EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
    trelk_DestroyModule(M);
  }
}

TEST_F(LinkageTest, GlobalVariableKinds) {
  // Setup: 'H' makes the global hidden first, a digit applies that kind
  // first.
  struct Row {
    bool Defined;
    // The null character means no earlier step and differs from '0', which applies kind 0 first.
    char Setup;
    int32_t Kind;
    LT Linkage;
    ST Storage;
    bool DSOLocal;
    bool Constant;
  };
  // The numbering differs from that of functions: 2 gives private and 3 internal linkage, and
  // values outside the known ones act like 2. Kind 1 clears the constant flag and dso_local, even
  // after 'H' or '2' has set the latter, whereas kind 0 keeps both.
  const Row Rows[] = {
      {true, 0, 0, External, Export, false, true},
      {false, 0, 0, External, Export, false, true},
      {true, 'H', 0, External, Export, true, true},
      {true, '2', 0, External, Export, true, true},
      {true, 0, 1, External, NoDLL, false, false},
      {true, 'H', 1, External, NoDLL, false, false},
      {true, '2', 1, External, NoDLL, false, false},
      {false, '3', 1, External, NoDLL, false, false},
      {true, 0, 3, Internal, NoDLL, true, true},
      {true, '0', 3, Internal, NoDLL, true, true},
      {true, 0, 2, Private, NoDLL, true, true},
      {true, 'H', 7, Private, NoDLL, true, true},
      {true, 0, -1, Private, NoDLL, true, true},
      // A declaration cannot be local: it stays external, local to the DSO.
      {false, 0, 3, External, NoDLL, true, true},
      {false, 0, 2, External, NoDLL, true, true},
      {false, '0', 4, External, NoDLL, true, true},
      {false, 'H', 9, External, NoDLL, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Defined ? "definition" : "declaration") +
                 " setup " + (R.Setup ? std::string(1, R.Setup) : "-") +
                 " kind " + std::to_string(R.Kind));
    TrelkModuleRef M = moduleFor("x86_64-pc-windows-msvc");
    GlobalVariable *G = i32Global(M, "g", R.Defined);
    if (R.Setup == 'H')
      G->setVisibility(Hidden);
    else if (R.Setup)
      trelk_SetGlobalVariableLinkage(trelk::wrap(G), R.Setup - '0');
    trelk_SetGlobalVariableLinkage(trelk::wrap(G), R.Kind);
    EXPECT_EQ(G->getLinkage(), R.Linkage);
    // Holds for the rows with setup 'H' too: every kind, unknown ones included, puts the
    // visibility back to default. That is unlike functions, where an unknown kind leaves it
    // hidden.
    EXPECT_EQ(G->getVisibility(), Default);
    EXPECT_EQ(G->getDLLStorageClass(), R.Storage);
    EXPECT_EQ(G->isDSOLocal(), R.DSOLocal);
    EXPECT_EQ(G->isConstant(), R.Constant);
    EXPECT_EQ(G->isDeclaration(), !R.Defined);
    EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
    trelk_DestroyModule(M);
  }
}

TEST_F(LinkageTest, ClearedInitialiserMakesAnExternalDeclaration) {
  // Kind >= 0 is a global linkage kind applied first; -1 sets Linkage.
  struct Row {
    const char *Name;
    int32_t Kind;
    LT Linkage;
    bool InComdat;
  };
  // The -1 rows reach states that the linkage kinds are not used for here, such as weak linkage or
  // an external global inside a comdat.
  const Row Rows[] = {
      {"private", 2, Private, false},
      {"internal", 3, Internal, false},
      {"exported", 0, External, false},
      {"grouped", -1, External, true},
      {"linkonce", -1, LinkOnce, true},
      {"weak", -1, GlobalValue::WeakAnyLinkage, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TrelkModuleRef M = moduleFor("x86_64-pc-linux-gnu");
    Module &Mod = *trelk::unwrap(M);
    GlobalVariable *G = i32Global(M, R.Name, true);
    if (R.Kind >= 0)
      trelk_SetGlobalVariableLinkage(trelk::wrap(G), R.Kind);
    else
      G->setLinkage(R.Linkage);
    if (R.InComdat)
      G->setComdat(Mod.getOrInsertComdat(R.Name));
    // Stops the test if the setup did not produce the intended state, since the checks after the
    // call would then prove nothing about this row.
    ASSERT_EQ(G->getLinkage(), R.Linkage);
    ASSERT_EQ(test::verify(Mod), "");
    trelk_ClearGlobalVariableInitialiser(trelk::wrap(G));
    EXPECT_TRUE(G->isDeclaration());
    EXPECT_TRUE(G->hasExternalLinkage());
    EXPECT_FALSE(G->hasComdat());
    EXPECT_EQ(test::verify(Mod), "");
    trelk_DestroyModule(M);
  }
}

} // namespace
