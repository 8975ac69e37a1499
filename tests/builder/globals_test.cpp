//===- globals_test.cpp - Global variables and their copying -------------===//

#include "builder/c_api_wrapping.h"
#include "builder/globals.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Operator.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace llvm;
using namespace trelk;

namespace {

// Checks how global strings, byte buffers and variables are created through the C interface, and
// how globals are copied from one module to another. The base fixture holds a context and a source
// module; a derived one adds a destination in the same context and a small graph of globals that
// refer to each other. Properties are read back from LLVM directly. Where contents or addresses
// matter, a small function is added to the module, which is then verified, compiled and run.
class GlobalsTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    Source = trelk_BeginModule(Context, "source");
  }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return *trelk::unwrap(Context); }
  Module &source() { return *trelk::unwrap(Source); }

  // A function @Name returning the pointer constant, so the JIT can tell
  // where the constant points.
  void addPointerGetter(Module &M, const char *Name, Constant *Pointer) {
    // The getter has external linkage so that the JIT can find it by name, even when the global it
    // points at is private.
    auto *Ty = FunctionType::get(PointerType::get(context(), 0), false);
    Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, Name, M);
    IRBuilder<> B(BasicBlock::Create(context(), "", F));
    B.CreateRet(Pointer);
  }

  TrelkContextRef Context = nullptr;
  TrelkModuleRef Source = nullptr;
};

TEST_F(GlobalsTest, StringIsPrivateConstantBytesWithTerminator) {
  Value *P = trelk::unwrap(trelk_CreateGlobalString(Source, "text", "abc"));
  // The second argument admits globals with local linkage; without it a private one is not found.
  GlobalVariable *G = source().getGlobalVariable("text", true);
  ASSERT_NE(G, nullptr);
  EXPECT_TRUE(G->isConstant());
  EXPECT_TRUE(G->hasPrivateLinkage());
  EXPECT_FALSE(G->isThreadLocal());
  EXPECT_FALSE(G->isExternallyInitialized());
  EXPECT_EQ(G->getAlign(), MaybeAlign(1));
  // Three characters and the terminator make four bytes.
  EXPECT_EQ(G->getValueType(), ArrayType::get(Type::getInt8Ty(context()), 4));

  addPointerGetter(source(), "get", cast<Constant>(P));
  EXPECT_EQ(test::verify(source()), "");
  test::TestJit Jit;
  Jit.add(source());
  auto *Get = Jit.function<const char *()>("get");
  ASSERT_NE(Get, nullptr);
  // Comparing four bytes covers the terminator as well.
  EXPECT_EQ(std::memcmp(Get(), "abc", 4), 0);
}

TEST_F(GlobalsTest, ByteBufferAddressesTheByteAtItsIndex) {
  const uint8_t Bytes[] = {0, 0xff, 7, 0x80, 42};
  struct Row {
    const char *Name;
    int32_t Index;
  };
  // The second "named" buffer is renamed by LLVM because the name is taken, so looking up "named"
  // later finds the one from the row with index 4.
  const Row Rows[] = {{"", 0}, {"", 2}, {"named", 4}, {"named", 1}};
  for (const Row &R : Rows) {
    // The row's position names its getter, "get0" to "get3". The loop after compilation rebuilds
    // the same names, so both must use the same formula.
    std::string Getter = "get" + std::to_string(&R - Rows);
    auto *P = cast<Constant>(trelk::unwrap(trelk_CreateGlobalByteBuffer(
        Source, R.Name, Bytes, sizeof Bytes, R.Index)));
    // Index 0 folds to the global itself.
    auto *G = dyn_cast<GlobalVariable>(P);
    if (!G) {
      auto *GEP = cast<GEPOperator>(P);
      // The address is a plain offset, with no inbounds or other no-wrap promise attached.
      EXPECT_EQ(GEP->getNoWrapFlags(), GEPNoWrapFlags::none());
      G = cast<GlobalVariable>(GEP->getPointerOperand());
    }
    EXPECT_EQ(G == P, R.Index == 0);
    EXPECT_EQ(G->hasName(), *R.Name != 0);
    EXPECT_TRUE(G->hasPrivateLinkage());
    EXPECT_EQ(G->getAlign(), MaybeAlign(1));
    addPointerGetter(source(), Getter.c_str(), P);
  }
  // A buffer holds exactly its bytes.
  EXPECT_EQ(cast<ConstantDataArray>(
                source().getGlobalVariable("named", true)->getInitializer())
                ->getRawDataValues(),
            StringRef(reinterpret_cast<const char *>(Bytes), sizeof Bytes));

  EXPECT_EQ(test::verify(source()), "");
  test::TestJit Jit;
  Jit.add(source());
  for (const Row &R : Rows) {
    std::string Getter = "get" + std::to_string(&R - Rows);
    auto *Get = Jit.function<const uint8_t *()>(Getter);
    ASSERT_NE(Get, nullptr);
    // Stepping back by the index must reach the start of the buffer. For index 4 the getter
    // returns the address of the byte 42, and four bytes before it lies the leading 0.
    EXPECT_EQ(std::memcmp(Get() - R.Index, Bytes, sizeof Bytes), 0);
  }
}

TEST_F(GlobalsTest, VariableAlignmentIsAtLeastSixteen) {
  // The request is rounded down to a power of two and then raised to at least 16: 24 gives 16, 48
  // gives 32 and 100 gives 64, while 0, 1 and 8 end at the minimum.
  const std::pair<uint32_t, uint64_t> Rows[] = {
      {0, 16}, {1, 16}, {8, 16}, {16, 16}, {24, 16},
      {48, 32}, {64, 64}, {100, 64}, {4096, 4096}};
  TrelkTypeRef I32 = trelk_GetBuiltinType(Context, 11);
  for (auto [Requested, Expected] : Rows) {
    auto *G = cast<GlobalVariable>(trelk::unwrap(trelk_CreateGlobalVariable(
        Source, I32, "", false, nullptr, false, Requested)));
    EXPECT_EQ(G->getAlign(), MaybeAlign(Expected)) << Requested;
  }
}

TEST_F(GlobalsTest, VariableTakesFlagsAndInitialiser) {
  TrelkTypeRef I64 = trelk_GetBuiltinType(Context, 12);
  Constant *Five = ConstantInt::get(Type::getInt64Ty(context()), 5);
  // The flag after the name makes the variable constant; the one after the initialiser marks it as
  // externally initialised. The two variables set them the opposite way round.
  auto *Defined = cast<GlobalVariable>(trelk::unwrap(trelk_CreateGlobalVariable(
      Source, I64, "defined", true, trelk::wrap(Five), false, 8)));
  auto *Declared = cast<GlobalVariable>(trelk::unwrap(trelk_CreateGlobalVariable(
      Source, I64, "declared", false, nullptr, true, 8)));
  EXPECT_TRUE(Defined->hasExternalLinkage());
  EXPECT_TRUE(Defined->isConstant());
  EXPECT_EQ(Defined->getInitializer(), Five);
  EXPECT_FALSE(Defined->isExternallyInitialized());
  // A null initialiser leaves a declaration.
  EXPECT_TRUE(Declared->isDeclaration());
  EXPECT_TRUE(Declared->isExternallyInitialized());
  EXPECT_FALSE(Declared->isConstant());
  EXPECT_EQ(test::verify(source()), "");
}

TEST_F(GlobalsTest, ForEachVisitsGlobalsInOrder) {
  trelk_CreateGlobalString(Source, "a", "x");
  trelk_CreateGlobalString(Source, "", "y");
  trelk_CreateGlobalString(Source, "c", "z");
  // Carries the state through the untyped user pointer, as the callback is a lambda without
  // captures.
  struct Seen {
    TrelkModuleRef Module;
    std::vector<GlobalVariable *> Globals;
  } S{Source, {}};
  trelk_ForEachModuleGlobal(
      Source, &S, [](void *UserData, TrelkModuleRef M, TrelkValueRef G) {
        auto *S = static_cast<Seen *>(UserData);
        EXPECT_EQ(M, S->Module);
        S->Globals.push_back(trelk::unwrap<GlobalVariable>(G));
      });
  std::vector<GlobalVariable *> Expected;
  // The module's own list sets the expected order and includes the unnamed global, which could not
  // be looked up by name.
  for (GlobalVariable &G : source().globals())
    Expected.push_back(&G);
  EXPECT_EQ(S.Globals, Expected);
  EXPECT_EQ(S.Globals.size(), 3u);
}

// A source module with a chain of references: @table points at @data and at
// itself, @data is a thread-local in its own section.
class CloneGlobalsTest : public GlobalsTest {
protected:
  void SetUp() override {
    // Has to run first, since it creates the context and the source module used below.
    GlobalsTest::SetUp();
    Destination = trelk_BeginModule(Context, "destination");
    Type *I32 = Type::getInt32Ty(context());
    Type *Ptr = PointerType::get(context(), 0);
    // The module named in the constructor takes ownership, so the plain pointers kept in the
    // fixture need no delete.
    Data = new GlobalVariable(source(), I32, false,
                              GlobalValue::InternalLinkage,
                              ConstantInt::get(I32, 1234), "data");
    Data->setSection(".trelkdata");
    Data->setThreadLocalMode(GlobalValue::GeneralDynamicTLSModel);
    Data->setAlignment(Align(16));
    auto *TableTy = ArrayType::get(Ptr, 2);
    Table = new GlobalVariable(source(), TableTy, true,
                               GlobalValue::ExternalLinkage, nullptr, "table");
    // Set in a second step because the table contains its own address and must exist before its
    // initialiser can be built. A copy faces the same cycle.
    Table->setInitializer(ConstantArray::get(TableTy, {Data, Table}));
    Table->setVisibility(GlobalValue::ProtectedVisibility);
    Extern = new GlobalVariable(source(), I32, false,
                                GlobalValue::ExternalLinkage, nullptr, "ext");
  }

  Module &destination() { return *trelk::unwrap(Destination); }

  TrelkModuleRef Destination = nullptr;
  GlobalVariable *Data = nullptr, *Table = nullptr, *Extern = nullptr;
};

TEST_F(CloneGlobalsTest, CopiesGlobalsWithTheirReferences) {
  trelk_CloneGlobals(Source, Destination, false);
  EXPECT_EQ(test::verify(destination()), "");
  ASSERT_EQ(destination().global_size(), 3u);

  GlobalVariable *CopiedData = destination().getGlobalVariable("data", true);
  GlobalVariable *CopiedTable = destination().getGlobalVariable("table");
  GlobalVariable *CopiedExtern = destination().getGlobalVariable("ext");
  ASSERT_TRUE(CopiedData && CopiedTable && CopiedExtern);
  EXPECT_TRUE(CopiedData->hasInternalLinkage());
  EXPECT_EQ(CopiedData->getSection(), ".trelkdata");
  EXPECT_TRUE(CopiedData->isThreadLocal());
  EXPECT_EQ(CopiedData->getAlign(), MaybeAlign(16));
  EXPECT_EQ(CopiedTable->getVisibility(), GlobalValue::ProtectedVisibility);
  // The source table has no explicit alignment, and the copy must not gain one; the minimum of 16
  // belongs to trelk_CreateGlobalVariable.
  EXPECT_FALSE(CopiedTable->getAlign());
  EXPECT_TRUE(CopiedTable->isConstant());
  EXPECT_TRUE(CopiedExtern->isDeclaration());

  auto *Init = cast<ConstantArray>(CopiedTable->getInitializer());
  // References must lead to the copies. Pointers back to the source's globals would cross modules,
  // which LLVM does not allow.
  EXPECT_EQ(Init->getOperand(0), CopiedData);
  EXPECT_EQ(Init->getOperand(1), CopiedTable);
  EXPECT_EQ(cast<ConstantInt>(CopiedData->getInitializer())->getZExtValue(),
            1234u);
}

TEST_F(CloneGlobalsTest, ExistingNamesAreResolvedNotDuplicated) {
  // The destination already has @data (local linkage): the copy of @table
  // refers to it and nothing named data.N appears.
  Type *I32 = Type::getInt32Ty(context());
  // Differs from the source's @data in linkage and value, so the checks below can tell whether it
  // was kept or overwritten.
  auto *Own = new GlobalVariable(destination(), I32, false,
                                 GlobalValue::PrivateLinkage,
                                 ConstantInt::get(I32, 7), "data");
  // The second pass meets a destination that already holds all three names, so it also shows that
  // repeating the copy adds nothing.
  for (bool MergeByName : {false, true}) {
    trelk_CloneGlobals(Source, Destination, MergeByName);
    EXPECT_EQ(test::verify(destination()), "");
    EXPECT_EQ(destination().global_size(), 3u) << MergeByName;
    auto *Init = cast<ConstantArray>(
        destination().getGlobalVariable("table")->getInitializer());
    EXPECT_EQ(Init->getOperand(0), Own);
    EXPECT_EQ(cast<ConstantInt>(Own->getInitializer())->getZExtValue(), 7u);
  }
}

TEST_F(CloneGlobalsTest, MergeByNameOnlyRaisesAlignment) {
  Type *I32 = Type::getInt32Ty(context());
  struct Row {
    // An empty value means no explicit alignment. It counts as lower than any other: none and 8
    // give 8, while 4 and none stay at 4.
    MaybeAlign Present, Wanted, Result;
  };
  const Row Rows[] = {{Align(4), Align(16), Align(16)},
                      {Align(32), Align(16), Align(32)},
                      {std::nullopt, Align(8), Align(8)},
                      {Align(4), std::nullopt, Align(4)}};
  for (const Row &R : Rows) {
    auto *Existing = new GlobalVariable(destination(), I32, false,
                                        GlobalValue::ExternalLinkage, nullptr,
                                        "shared");
    Existing->setAlignment(R.Present);
    // Unlike Existing, this one is constant and has an initialiser. Merging must take over
    // neither, just the larger alignment.
    auto *Theirs = new GlobalVariable(source(), I32, true,
                                      GlobalValue::ExternalLinkage,
                                      ConstantInt::get(I32, 3), "shared");
    Theirs->setAlignment(R.Wanted);
    size_t Before = destination().global_size();
    trelk_CloneGlobals(Source, Destination, true);
    EXPECT_EQ(Existing->getAlign(), R.Result);
    EXPECT_TRUE(Existing->isDeclaration());
    EXPECT_FALSE(Existing->isConstant());
    // Only the three globals of the fixture are new, the first time.
    EXPECT_EQ(destination().global_size(), Before == 1 ? 4u : Before);
    // Both are removed so that the next row can use the name again; otherwise LLVM would rename
    // the new globals and they would no longer match.
    Existing->eraseFromParent();
    Theirs->eraseFromParent();
  }
}

TEST_F(CloneGlobalsTest, CloningIntoItselfChangesNothing) {
  std::string Before;
  // Comparing the complete printed module also catches changes in order, names or attributes that
  // a count would miss.
  raw_string_ostream(Before) << source();
  trelk_CloneGlobals(Source, Source, false);
  trelk_CloneGlobals(Source, Source, true);
  std::string After;
  raw_string_ostream(After) << source();
  EXPECT_EQ(Before, After);
}

TEST_F(CloneGlobalsTest, CopiesRunWithTheirReferences) {
  trelk_CloneGlobals(Source, Destination, false);
  Module &D = destination();
  // Make the copies reachable from outside and read through the table.
  D.getGlobalVariable("data", true)->setThreadLocal(false);
  D.getGlobalVariable("data", true)->setLinkage(GlobalValue::ExternalLinkage);
  // @ext has neither a definition nor a user, so it can be dropped before the module goes to the
  // JIT.
  D.getGlobalVariable("ext")->eraseFromParent();
  auto *Ty = FunctionType::get(Type::getInt32Ty(context()), false);
  Function *F = Function::Create(Ty, GlobalValue::ExternalLinkage, "read", D);
  IRBuilder<> B(BasicBlock::Create(context(), "", F));
  Type *Ptr = B.getPtrTy();
  GlobalVariable *CopiedTable = D.getGlobalVariable("table");
  // table[1] is the table itself; its element 0 is &data.
  Value *Self = B.CreateLoad(
      Ptr, B.CreateConstGEP2_32(CopiedTable->getValueType(), CopiedTable, 0, 1));
  // Self is the address of the table again, so this load reads element 0, the address of the
  // copied @data, and the next one reads 1234 from there. A reference left pointing elsewhere
  // would break the chain.
  Value *DataPtr = B.CreateLoad(Ptr, Self);
  B.CreateRet(B.CreateLoad(B.getInt32Ty(), DataPtr));
  ASSERT_EQ(test::verify(D), "");
  test::TestJit Jit;
  Jit.add(D);
  auto *Read = Jit.function<int()>("read");
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read(), 1234);
}

TEST_F(GlobalsTest, CopiesFromTheLazilyLoadedSharedModule) {
  Module *Shared = trelk::unwrap(Context)->getSharedModule();
  GlobalVariable *Table = Shared->getGlobalVariable("rempitabsp", true);
  ASSERT_NE(Table, nullptr);
  // The mover is built for the module that receives the copies; CloneGlobal is then given the
  // global to copy.
  GlobalMover Mover(source());
  Mover.CloneGlobal(*Table);
  GlobalVariable *Copy = source().getGlobalVariable("rempitabsp", true);
  ASSERT_NE(Copy, nullptr);
  EXPECT_TRUE(Copy->hasPrivateLinkage());
  ASSERT_TRUE(Copy->hasInitializer());
  // Comparing by pointer works because both modules share a context, where equal constants are the
  // same object.
  EXPECT_EQ(Copy->getInitializer(), Table->getInitializer());
  EXPECT_EQ(test::verify(source()), "");
}

} // namespace
