//===- early_mem_opts_test.cpp - Stack slots and large copies early ------===//

#include "builder/c_api_wrapping.h"
#include "early_passes_fixture.h"
#include "passes/94_pass_early_mem_opts.h"
#include "support/programs.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

class EarlyMemOptsTest : public EarlyPassTest {
protected:
  void rewriteAlone(Module &M) {
    TrelkCustomFunctionPassManager FPM;
    trelk_AddEarlyMemOptsPass(FPM);
    runAlone(M, std::move(FPM));
  }
};

unsigned countIntrinsic(const Function &F, Intrinsic::ID ID) {
  unsigned N = 0;
  for (const Instruction &I : instructions(F))
    if (const auto *II = dyn_cast<IntrinsicInst>(&I))
      N += II->getIntrinsicID() == ID;
  return N;
}

//===-- Copies and elements, executed ------------------------------------===//

// Every case copies from %src to %dst (256 bytes each) and may touch
// %other, which the table passes distinct from both, equal to %src or equal
// to %dst.
const char CopiesIR[] = R"(
%T32 = type { [32 x i8] }
%T33 = type { [33 x i8] }
%T64 = type { [8 x i64] }
%Nested = type { i32, [3 x { i64, [5 x i8] }], i16 }

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare void @llvm.lifetime.start.p0(ptr)
declare void @llvm.lifetime.end.p0(ptr)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)

define void @opaque(ptr %p) noinline {
  call void @llvm.memset.p0.i64(ptr %p, i8 90, i64 16, i1 false)
  ret void
}

define void @copy32(ptr %dst, ptr %src, ptr %other) {
  %v = load %T32, ptr %src
  store %T32 %v, ptr %dst
  ret void
}

define void @copy33(ptr %dst, ptr %src, ptr %other) {
  %v = load %T33, ptr %src
  store %T33 %v, ptr %dst
  ret void
}

define void @copy33_twice(ptr %dst, ptr %src, ptr %other) {
  %v = load %T33, ptr %src
  store %T33 %v, ptr %dst
  store %T33 %v, ptr %other
  ret void
}

define void @copy_overlapping(ptr %dst, ptr %src, ptr %other) {
  %v = load [100 x i8], ptr %src
  %shifted = getelementptr i8, ptr %src, i64 7
  store [100 x i8] %v, ptr %shifted
  %w = load [100 x i8], ptr %src
  store [100 x i8] %w, ptr %dst
  ret void
}

define void @constant40(ptr %dst, ptr %src, ptr %other) {
  store [40 x i8] c"0123456789abcdefghijklmnopqrstuvwxyzABCD", ptr %dst, align 1
  ret void
}

define void @constant_doubles(ptr %dst, ptr %src, ptr %other) {
  store [5 x double] [double 1.5, double -2.0, double 3.25, double 0.0, double 1.0e10], ptr %dst, align 1
  ret void
}

define void @constant_zero(ptr %dst, ptr %src, ptr %other) {
  store [40 x i8] zeroinitializer, ptr %dst
  ret void
}

define void @extract_field(ptr %dst, ptr %src, ptr %other) {
  %v = load %T64, ptr %src
  %e = extractvalue %T64 %v, 0, 3
  store i64 %e, ptr %dst
  ret void
}

define void @extract_nested(ptr %dst, ptr %src, ptr %other) {
  %v = load %Nested, ptr %src
  %e = extractvalue %Nested %v, 1, 2, 0
  %s = extractvalue %Nested %v, 2
  store i64 %e, ptr %dst
  %d2 = getelementptr i8, ptr %dst, i64 8
  store i16 %s, ptr %d2
  ret void
}

define void @extract_after_store(ptr %dst, ptr %src, ptr %other) {
  %v = load %T64, ptr %src
  store i64 77, ptr %other
  %e = extractvalue %T64 %v, 0, 3
  store i64 %e, ptr %dst
  ret void
}

define void @extract_volatile(ptr %dst, ptr %src, ptr %other) {
  %v = load volatile %T64, ptr %src
  %e = extractvalue %T64 %v, 0, 3
  store i64 %e, ptr %dst
  ret void
}

define void @memset_between(ptr %dst, ptr %src, ptr %other) {
  %scratch = alloca [16 x i8]
  %v = load %T33, ptr %src
  call void @llvm.memset.p0.i64(ptr %scratch, i8 1, i64 16, i1 false)
  store %T33 %v, ptr %dst
  ret void
}

define void @memset_may_alias(ptr %dst, ptr %src, ptr %other) {
  %v = load %T33, ptr %src
  call void @llvm.memset.p0.i64(ptr %other, i8 1, i64 16, i1 false)
  store %T33 %v, ptr %dst
  ret void
}

define void @call_between(ptr %dst, ptr %src, ptr %other) {
  %scratch = alloca [16 x i8]
  %v = load %T33, ptr %src
  call void @opaque(ptr %scratch)
  store %T33 %v, ptr %dst
  ret void
}

define void @store_may_alias(ptr %dst, ptr %src, ptr %other) {
  %v = load %T33, ptr %src
  store i8 99, ptr %other
  store %T33 %v, ptr %dst
  ret void
}

define void @store_distinct(ptr %dst, ptr %src, ptr %other) {
  %scratch = alloca i64
  %v = load %T33, ptr %src
  store i64 5, ptr %scratch
  store %T33 %v, ptr %dst
  ret void
}

define void @volatile_load(ptr %dst, ptr %src, ptr %other) {
  %v = load volatile %T33, ptr %src
  store %T33 %v, ptr %dst
  ret void
}

define void @volatile_store(ptr %dst, ptr %src, ptr %other) {
  %v = load %T33, ptr %src
  store volatile %T33 %v, ptr %dst
  ret void
}

define void @volatile_store_between(ptr %dst, ptr %src, ptr %other) {
  %scratch = alloca i64
  %v = load %T33, ptr %src
  store volatile i64 5, ptr %scratch
  store %T33 %v, ptr %dst
  ret void
}

define void @release_store_between(ptr %dst, ptr %src, ptr %other) {
  %flag = alloca i32
  %v = load %T33, ptr %src
  store atomic i32 1, ptr %flag release, align 4
  store %T33 %v, ptr %dst
  ret void
}

define void @source_slot_ends(ptr %dst, ptr %src, ptr %other) {
  %slot = alloca %T33
  call void @llvm.lifetime.start.p0(ptr %slot)
  call void @llvm.memcpy.p0.p0.i64(ptr %slot, ptr %src, i64 33, i1 false)
  %v = load %T33, ptr %slot
  call void @llvm.lifetime.end.p0(ptr %slot)
  store %T33 %v, ptr %dst
  ret void
}

define void @unrelated_slot_ends(ptr %dst, ptr %src, ptr %other) {
  %slot = alloca %T33
  call void @llvm.lifetime.start.p0(ptr %slot)
  %v = load %T33, ptr %src
  call void @llvm.lifetime.end.p0(ptr %slot)
  store %T33 %v, ptr %dst
  ret void
}

define void @other_block(ptr %dst, ptr %src, ptr %other) {
entry:
  %v = load %T33, ptr %src
  br label %next
next:
  store %T33 %v, ptr %dst
  ret void
}
)";

struct CopyCase {
  const char *Function;
  bool Rewritten; // by the pass alone
};

const CopyCase CopyCases[] = {
    {"copy32", false},
    {"copy33", true},
    {"copy33_twice", true},
    {"copy_overlapping", true},
    {"constant40", true},
    {"constant_doubles", true},
    {"constant_zero", false},
    {"extract_field", true},
    {"extract_nested", true},
    {"extract_after_store", false},
    {"extract_volatile", false},
    {"memset_between", true},
    {"memset_may_alias", false},
    {"call_between", false},
    {"store_may_alias", false},
    {"store_distinct", true},
    {"volatile_load", false},
    {"volatile_store", false},
    {"volatile_store_between", false},
    {"release_store_between", false},
    {"source_slot_ends", false},
    {"unrelated_slot_ends", true},
    {"other_block", false},
};

using Buffer = std::array<uint8_t, 256>;
using CopyFunction = void(uint8_t *, uint8_t *, uint8_t *);

// The three buffers after one call; Other 1 and 2 pass %src or %dst as
// %other.
std::array<Buffer, 3> callCase(CopyFunction *F, unsigned Seed, unsigned Other) {
  std::array<Buffer, 3> B;
  for (unsigned I = 0; I < 256; ++I) {
    B[0][I] = uint8_t(I * 3 + Seed);
    B[1][I] = uint8_t(I * 7 + 11 * Seed + 1);
    B[2][I] = uint8_t(255 - I);
  }
  uint8_t *Dst = B[0].data(), *Src = B[1].data();
  uint8_t *OtherPtr = Other == 1 ? Src : Other == 2 ? Dst : B[2].data();
  F(Dst, Src, OtherPtr);
  return B;
}

TEST_F(EarlyMemOptsTest, CopiesAndElementsKeepTheirResultsAtEveryStage) {
  Stages S = stages(CopiesIR,
                    [&](Module &M) {
                      std::map<std::string, std::string> Before;
                      for (const CopyCase &C : CopyCases)
                        Before[C.Function] = print(*M.getFunction(C.Function));
                      rewriteAlone(M);
                      for (const CopyCase &C : CopyCases)
                        EXPECT_EQ(print(*M.getFunction(C.Function)) !=
                                      Before[C.Function],
                                  C.Rewritten)
                            << print(*M.getFunction(C.Function));
                    },
                    {0u, 2u});
  for (const CopyCase &C : CopyCases) {
    auto *Expected = S.Reference->function<CopyFunction>(C.Function);
    ASSERT_TRUE(Expected);
    for (const auto &J : S.Optimised) {
      auto *Actual = J->function<CopyFunction>(C.Function);
      ASSERT_TRUE(Actual);
      for (unsigned Seed : {0u, 1u})
        for (unsigned Other : {0u, 1u, 2u})
          EXPECT_EQ(callCase(Actual, Seed, Other),
                    callCase(Expected, Seed, Other))
              << C.Function << " seed " << Seed << " other " << Other;
    }
  }
}

TEST_F(EarlyMemOptsTest, RewritesHaveTheirExactShape) {
  std::unique_ptr<Module> M = parse(CopiesIR);
  ASSERT_TRUE(M);
  rewriteAlone(*M);

  // A copy of 33 bytes from the loaded address, the load gone.
  const Function &Copy = *M->getFunction("copy33");
  ASSERT_EQ(countIntrinsic(Copy, Intrinsic::memmove), 1u);
  for (const Instruction &I : instructions(Copy)) {
    EXPECT_FALSE(isa<LoadInst>(I));
    if (const auto *Move = dyn_cast<MemMoveInst>(&I)) {
      EXPECT_EQ(Move->getDest(), Copy.getArg(0));
      EXPECT_EQ(Move->getSource(), Copy.getArg(1));
      EXPECT_EQ(cast<ConstantInt>(Move->getLength())->getZExtValue(), 33u);
      EXPECT_EQ(Move->getLength()->getType()->getIntegerBitWidth(), 64u);
      EXPECT_FALSE(Move->isVolatile());
    }
  }
  // The second store may overwrite what the first copy wrote: the load stays
  // for it.
  const Function &Twice = *M->getFunction("copy33_twice");
  EXPECT_EQ(countIntrinsic(Twice, Intrinsic::memmove), 1u);
  EXPECT_TRUE(isa<LoadInst>(Twice.getEntryBlock().front()));

  // Constants become private constant globals numbered in visiting order,
  // at least as aligned as the copy reads them.
  const GlobalVariable *Text = M->getNamedGlobal("__big_const0");
  const GlobalVariable *Doubles = M->getNamedGlobal("__big_const1");
  ASSERT_TRUE(Text && Doubles);
  EXPECT_EQ(M->getNamedGlobal("__big_const2"), nullptr);
  for (const GlobalVariable *G : {Text, Doubles}) {
    EXPECT_TRUE(G->isConstant());
    EXPECT_TRUE(G->hasPrivateLinkage());
  }
  EXPECT_EQ(cast<ConstantDataArray>(Text->getInitializer())->getAsString(),
            "0123456789abcdefghijklmnopqrstuvwxyzABCD");
  EXPECT_EQ(Doubles->getAlign(), Align(8));
  for (const Instruction &I : instructions(*M->getFunction("constant40")))
    if (const auto *Move = dyn_cast<MemMoveInst>(&I)) {
      EXPECT_EQ(Move->getSource(), Text);
      EXPECT_EQ(cast<ConstantInt>(Move->getLength())->getZExtValue(), 40u);
    }

  // One element: a plain address computation and a load of alignment 1.
  const Function &Extract = *M->getFunction("extract_field");
  bool SawElement = false;
  for (const Instruction &I : instructions(Extract)) {
    EXPECT_FALSE(isa<ExtractValueInst>(I));
    if (const auto *GEP = dyn_cast<GetElementPtrInst>(&I)) {
      EXPECT_FALSE(GEP->isInBounds());
      ASSERT_EQ(GEP->getNumIndices(), 3u);
      EXPECT_EQ(cast<ConstantInt>(GEP->getOperand(1))->getZExtValue(), 0u);
      EXPECT_EQ(cast<ConstantInt>(GEP->getOperand(2))->getZExtValue(), 0u);
      EXPECT_EQ(cast<ConstantInt>(GEP->getOperand(3))->getZExtValue(), 3u);
    }
    if (const auto *Load = dyn_cast<LoadInst>(&I)) {
      EXPECT_TRUE(Load->getType()->isIntegerTy(64));
      EXPECT_EQ(Load->getAlign(), Align(1));
      SawElement = true;
    }
  }
  EXPECT_TRUE(SawElement);
}

TEST_F(EarlyMemOptsTest, RequiredPassRewritesOptNoneFunctionsToo) {
  std::unique_ptr<Module> M = parse(R"(
define void @kept(ptr %dst, ptr %src) noinline optnone {
  %v = load { [40 x i8] }, ptr %src
  store { [40 x i8] } %v, ptr %dst
  ret void
}
)");
  ASSERT_TRUE(M);
  optimize(*M, 2);
  // The copy may since have been expanded in place; the aggregate is gone.
  for (const Instruction &I : instructions(*M->getFunction("kept")))
    if (const auto *Load = dyn_cast<LoadInst>(&I))
      EXPECT_FALSE(Load->getType()->isAggregateType()) << print(*M);
}

//===-- Stack slots ------------------------------------------------------===//

const char SlotsIR[] = R"(
define i32 @slots(i32 %n, i1 %c) {
entry:
  br i1 %c, label %once, label %loop
once:
  %fixed = alloca [4 x i32]
  store i32 %n, ptr %fixed
  %v = load i32, ptr %fixed
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ 0, %once ], [ %i1, %loop ]
  %in_loop = alloca i32
  %variable = alloca i32, i32 %n
  %i1 = add i32 %i, 1
  %more = icmp slt i32 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %i1
}

; A list built by an irreducible cycle: one node per pass through %b; walked
; for at most %n steps.
define i32 @irreducible_list(i32 %n, i1 %start_in_b) {
entry:
  br i1 %start_in_b, label %b, label %a
a:
  %i.a = phi i32 [ 0, %entry ], [ %i.next, %b ]
  %head.a = phi ptr [ null, %entry ], [ %node, %b ]
  br label %b
b:
  %i = phi i32 [ 0, %entry ], [ %i.a, %a ]
  %head = phi ptr [ null, %entry ], [ %head.a, %a ]
  %node = alloca { i32, ptr }
  store i32 %i, ptr %node
  %next.p = getelementptr { i32, ptr }, ptr %node, i32 0, i32 1
  store ptr %head, ptr %next.p
  %i.next = add i32 %i, 1
  %more = icmp slt i32 %i.next, %n
  br i1 %more, label %a, label %walk
walk:
  %p = phi ptr [ %node, %b ], [ %p.next, %step ]
  %sum = phi i32 [ 0, %b ], [ %sum.next, %step ]
  %k = phi i32 [ 0, %b ], [ %k.next, %step ]
  %at_end = icmp eq ptr %p, null
  %enough = icmp sge i32 %k, %n
  %stop = or i1 %at_end, %enough
  br i1 %stop, label %done, label %step
step:
  %value = load i32, ptr %p
  %sum.next = add i32 %sum, %value
  %link = getelementptr { i32, ptr }, ptr %p, i32 0, i32 1
  %p.next = load ptr, ptr %link
  %k.next = add i32 %k, 1
  br label %walk
done:
  ret i32 %sum
}

; A slot in the block of an exception pad.
define void @may_throw() {
  ret void
}
define i32 @personality(...) {
  ret i32 0
}
define i32 @pad_slot() personality ptr @personality {
entry:
  invoke void @may_throw() to label %done unwind label %pad
pad:
  %lp = landingpad { ptr, i32 } cleanup
  %slot = alloca i32
  store i32 3, ptr %slot
  %r = load i32, ptr %slot
  ret i32 %r
done:
  ret i32 0
}
)";

TEST_F(EarlyMemOptsTest, OnlySlotsThatRunAtMostOnceMoveToTheEntry) {
  std::unique_ptr<Module> M = parse(SlotsIR);
  ASSERT_TRUE(M);
  rewriteAlone(*M);
  const Function &F = *M->getFunction("slots");
  auto BlockOf = [&](StringRef Name) {
    for (const Instruction &I : instructions(F))
      if (I.getName() == Name)
        return I.getParent()->getName().str();
    return std::string("none");
  };
  EXPECT_EQ(BlockOf("fixed"), "entry");
  EXPECT_EQ(BlockOf("in_loop"), "loop");
  EXPECT_EQ(BlockOf("variable"), "loop");
  // A lifetime start on the slot opens its old block.
  const Instruction &First = *F.getEntryBlock().getNextNode()->begin();
  const auto *Start = dyn_cast<IntrinsicInst>(&First);
  ASSERT_TRUE(Start && Start->getIntrinsicID() == Intrinsic::lifetime_start);
  EXPECT_EQ(Start->getArgOperand(0)->getName(), "fixed");
  EXPECT_EQ(countIntrinsic(F, Intrinsic::lifetime_start), 1u);
  EXPECT_EQ(countIntrinsic(F, Intrinsic::lifetime_end), 0u);

  // The irreducible cycle's node stays where it is.
  for (const Instruction &I : instructions(*M->getFunction("irreducible_list")))
    if (I.getName() == "node") {
      EXPECT_EQ(I.getParent()->getName(), "b");
    }
  // The pad stays first in its block, the slot moves.
  const BasicBlock &Pad = *std::next(M->getFunction("pad_slot")->begin());
  EXPECT_TRUE(Pad.front().isEHPad());
  EXPECT_TRUE(isa<AllocaInst>(M->getFunction("pad_slot")->front().front()));
}

TEST_F(EarlyMemOptsTest, SlotsKeepTheirResultsAtEveryStage) {
  Stages S = stages(SlotsIR, [&](Module &M) { rewriteAlone(M); }, {0u, 2u});
  using SlotsFunction = int32_t(int32_t, bool);
  for (const char *Name : {"slots", "irreducible_list"}) {
    auto *Expected = S.Reference->function<SlotsFunction>(Name);
    ASSERT_TRUE(Expected);
    for (const auto &J : S.Optimised) {
      auto *Actual = J->function<SlotsFunction>(Name);
      ASSERT_TRUE(Actual);
      for (int32_t N : {1, 2, 5, 9})
        for (bool C : {false, true})
          EXPECT_EQ(Actual(N, C), Expected(N, C))
              << Name << "(" << N << ", " << C << ")";
    }
  }
  // Five nodes hold 0 to 4.
  EXPECT_EQ(S.Reference->function<SlotsFunction>("irreducible_list")(5, true),
            10);
}

//===-- Large constants on WebAssembly, run in Node ----------------------===//

// The bytes stored by each function of the WebAssembly fixture.
std::vector<uint8_t> bytePattern(size_t N) {
  std::vector<uint8_t> Bytes(N);
  for (size_t K = 0; K < N; ++K)
    Bytes[K] = uint8_t((K * 131 + 7) % 251);
  return Bytes;
}

std::vector<uint32_t> wordPattern(size_t N) {
  std::vector<uint32_t> Words(N);
  for (size_t K = 0; K < N; ++K)
    Words[K] = uint32_t(K * 2654435761u + 12345u);
  return Words;
}

std::string byteArrayText(const std::vector<uint8_t> &Bytes) {
  std::string Text = "c\"";
  const char Hex[] = "0123456789ABCDEF";
  for (uint8_t B : Bytes) {
    Text += '\\';
    Text += Hex[B >> 4];
    Text += Hex[B & 15];
  }
  return Text + "\"";
}

std::string wordArrayText(const std::vector<uint32_t> &Words) {
  std::string Text = "[";
  for (size_t K = 0; K < Words.size(); ++K)
    Text += (K ? ", i32 " : "i32 ") + std::to_string(Words[K]);
  return Text + "]";
}

// Stores of each size into @buf, then the byte at %i.
std::string wasmConstantsIR() {
  std::string IR = "@buf = global [131056 x i8] zeroinitializer, align 16\n";
  auto AddFill = [&](const std::string &Name, const std::string &Type,
                     const std::string &Value) {
    IR += "define i32 @" + Name + "(i32 %i) {\n  store " + Type + " " + Value +
          ", ptr @buf, align 16\n  %p = getelementptr i8, ptr @buf, i32 %i\n"
          "  %b = load i8, ptr %p\n  %r = zext i8 %b to i32\n  ret i32 %r\n}\n";
  };
  AddFill("fill40", "[40 x i8]", byteArrayText(bytePattern(40)));
  AddFill("fill65528", "[65528 x i8]", byteArrayText(bytePattern(65528)));
  AddFill("fill65529", "[65529 x i8]", byteArrayText(bytePattern(65529)));
  AddFill("fill131056", "[32764 x i32]", wordArrayText(wordPattern(32764)));
  return IR;
}

const char WasmCopyIR[] = R"(
@from = global [70000 x i8] zeroinitializer
@to = global [70000 x i8] zeroinitializer
define void @copy70000() {
  %v = load [70000 x i8], ptr @from
  store [70000 x i8] %v, ptr @to
  ret void
}
)";

class WasmEarlyMemOptsTest : public EarlyMemOptsTest {
protected:
  void SetUp() override {
    EarlyMemOptsTest::SetUp();
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-early-mem-opts", Dir));
    TM = trelk_CreateTargetMachine(7, "", 7, false, 3, 0, 2, 0, 0, false);
    ASSERT_NE(TM, nullptr);
  }
  void TearDown() override {
    trelk_DestroyTargetMachine(TM);
    sys::fs::remove_directories(Dir);
    EarlyMemOptsTest::TearDown();
  }

  std::unique_ptr<Module> parseForWasm(StringRef IR) {
    std::unique_ptr<Module> M = parse(IR);
    if (M)
      trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    return M;
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  static void append(void *UserData, const char *Bytes, size_t Length) {
    static_cast<std::string *>(UserData)->append(Bytes, Length);
  }
  static void patch(void *UserData, const char *Bytes, size_t Length,
                    uint64_t Offset) {
    static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes,
                                                  Length);
  }

  // Links \p M into a WebAssembly module exporting \p Exports.
  std::string link(Module &M, const std::string &Name,
                   const std::vector<std::string> &Exports) {
    std::string Object;
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&M), &Object, append,
                                    patch);
    writeFile(path(Name + ".o"), Object);
    std::vector<std::string> Args{"--no-entry", "-o", path(Name + ".wasm"),
                                  path(Name + ".o")};
    for (const std::string &E : Exports)
      Args.push_back("--export=" + E);
    std::vector<const char *> Argv{"trelk-early-passes-tests", "", "wasm"};
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    std::string Messages;
    auto Collect = [](void *UserData, const char *Text, size_t Length) {
      static_cast<std::string *>(UserData)->append(Text, Length);
    };
    EXPECT_FALSE(trelk_Link(int(Argv.size()), Argv.data(), &Messages, Collect))
        << Messages;
    return path(Name + ".wasm");
  }

  // Each call "name argument" through Node; one output line per call.
  std::string runInNode(const std::string &Wasm,
                        const std::vector<std::string> &Calls) {
    std::string Script = path("run.cjs");
    writeFile(Script, R"(
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
const api = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
for (const call of process.argv.slice(3)) {
  const [name, ...args] = call.split(' ');
  console.log(String(api[name](...args.map(Number))));
}
)");
    ErrorOr<std::string> Node = sys::findProgramByName("node");
    std::vector<std::string> Args{Node ? *Node : "/usr/bin/node", Script, Wasm};
    Args.insert(Args.end(), Calls.begin(), Calls.end());
    RunResult R = run(Args, Dir);
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    return R.Output;
  }

  trelk_TargetMachine *TM = nullptr;
  SmallString<128> Dir;
};

TEST_F(WasmEarlyMemOptsTest, LargeConstantsSplitIntoNumberedPieces) {
  std::unique_ptr<Module> M = parseForWasm(wasmConstantsIR());
  ASSERT_TRUE(M);
  rewriteAlone(*M);
  struct Global {
    const char *Name;
    uint64_t Bytes;
    const char *Function; // whose copy reads it
    uint64_t Offset;      // of the copy's destination in @buf
  };
  const Global Globals[] = {
      {"__big_const0", 40, "fill40", 0},
      {"__big_const1", 65528, "fill65528", 0},
      {"__split_big_const2", 65528, "fill65529", 0},
      {"__split_big_const3", 1, "fill65529", 65528},
      {"__split_big_const4", 65528, "fill131056", 0},
      {"__split_big_const5", 65528, "fill131056", 65528},
  };
  const DataLayout &DL = M->getDataLayout();
  for (const Global &G : Globals) {
    SCOPED_TRACE(G.Name);
    const GlobalVariable *V = M->getNamedGlobal(G.Name);
    ASSERT_TRUE(V);
    EXPECT_TRUE(V->isConstant() && V->hasPrivateLinkage());
    EXPECT_EQ(DL.getTypeAllocSize(V->getValueType()), G.Bytes);
    const MemMoveInst *Copy = nullptr;
    for (const User *U : V->users())
      Copy = dyn_cast<MemMoveInst>(U);
    ASSERT_TRUE(Copy);
    EXPECT_EQ(Copy->getFunction()->getName(), G.Function);
    EXPECT_EQ(cast<ConstantInt>(Copy->getLength())->getZExtValue(), G.Bytes);
    APInt Offset(64, 0);
    const Value *Base =
        Copy->getDest()->stripAndAccumulateConstantOffsets(DL, Offset, true);
    EXPECT_EQ(Base, M->getNamedGlobal("buf"));
    EXPECT_EQ(Offset.getZExtValue(), G.Offset);
  }
  EXPECT_EQ(M->getNamedGlobal("__split_big_const6"), nullptr);
  EXPECT_EQ(M->getNamedGlobal("__big_const6"), nullptr);
  // The word pieces hold whole words.
  EXPECT_TRUE(M->getNamedGlobal("__split_big_const5")
                  ->getValueType()
                  ->getArrayElementType()
                  ->isIntegerTy(32));

  // A copy of a loaded value that large stays a load and a store.
  std::unique_ptr<Module> Copy = parseForWasm(WasmCopyIR);
  ASSERT_TRUE(Copy);
  std::string Before = print(*Copy);
  rewriteAlone(*Copy);
  EXPECT_EQ(print(*Copy), Before);
}

TEST_F(WasmEarlyMemOptsTest, LargeConstantsArriveWholeInNode) {
  std::vector<uint8_t> Bytes = bytePattern(65529);
  std::vector<uint32_t> Words = wordPattern(32764);
  std::vector<uint8_t> WordBytes(Words.size() * 4);
  for (size_t K = 0; K < Words.size(); ++K)
    for (unsigned B = 0; B < 4; ++B)
      WordBytes[K * 4 + B] = uint8_t(Words[K] >> (8 * B)); // little endian
  struct Probe {
    const char *Function;
    const std::vector<uint8_t> *Expected;
    std::vector<size_t> Indices;
  };
  const Probe Probes[] = {
      {"fill40", &Bytes, {0, 1, 39}},
      {"fill65528", &Bytes, {0, 17, 65527}},
      {"fill65529", &Bytes, {0, 65527, 65528}},
      {"fill131056", &WordBytes, {0, 3, 65527, 65528, 65531, 131055}},
  };
  std::vector<std::string> Calls, Exports;
  std::string Expected;
  for (const Probe &P : Probes) {
    Exports.push_back(P.Function);
    for (size_t I : P.Indices) {
      Calls.push_back(std::string(P.Function) + " " + std::to_string(I));
      Expected += std::to_string((*P.Expected)[I]) + "\n";
    }
  }

  const std::string IR = wasmConstantsIR();
  for (int Stage : {-1, 0, 2}) {
    SCOPED_TRACE(Stage);
    std::unique_ptr<Module> M = parseForWasm(IR);
    ASSERT_TRUE(M);
    if (Stage < 0)
      rewriteAlone(*M);
    else
      trelk_OptimizeModule(
          trelk::wrap(M.get()), TM, nullptr,
          [](void *, uint32_t, int32_t, const char *, size_t, const char *,
             size_t) {},
          uint32_t(Stage), false, 0);
    EXPECT_EQ(verify(*M), "");
    std::string Wasm = link(*M, "stage" + std::to_string(Stage + 1), Exports);
    EXPECT_EQ(runInNode(Wasm, Calls), Expected);
  }
}

} // namespace
