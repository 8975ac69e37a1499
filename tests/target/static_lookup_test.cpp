//===- static_lookup_test.cpp - The static method-lookup generator -------===//
//
// The generated lookup answers every query as a std::map of the exported
// names does, in memory at levels 0 and 2 and linked statically into a
// program compiled by clang.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/99_static_lookup.h"

#include "llvm/IR/Instructions.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Each key must be non-empty, distinct and free of zero bytes: queriesOf changes the last byte, a
// key's position becomes the number its function returns, and names and queries travel as C
// strings. Name only labels failures.
struct KeySet {
  const char *Name;
  std::vector<std::string> Keys;
};

std::vector<KeySet> keySets() {
  std::vector<KeySet> Sets;
  Sets.push_back({"empty", {}});
  Sets.push_back({"one key", {"only"}});
  // Here "a", "ab" and "abc" are keys as well as prefixes of longer keys, so one lookup level must
  // both accept the end of the string and go on to further characters.
  Sets.push_back(
      {"prefix chains",
       {"a", "ab", "abc", "abcd", "abcde", "b", "ba", "bab", "babab"}});
  Sets.push_back(
      {"a prefix of many", {"p", "p0", "p1", "pa", "pz", "pab", "pabc", "q"}});
  KeySet Bytes{"k and each byte", {}};
  // Starts at 1 because a zero byte would end the C string, leaving just "k". The counter is an
  // int so that it can reach 256 and end the loop.
  for (int B = 1; B < 256; ++B)
    Bytes.Keys.push_back(std::string("k") + char(B));
  Sets.push_back(Bytes);
  // Bytes from 0x80 up are negative where char is signed, so these keys, next to 0x7f ones, show
  // up any comparison or case value that mixes signed and unsigned bytes.
  Sets.push_back({"high bytes",
                  {"\x80", "\xff", "\x7f", "a\x80", "a\x7f", "a\xff\xfe",
                   "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"}});
  // The keys share a run of 120 characters, and one leaves it early, after 101. "x" is also a key,
  // so the first level already has an exact match.
  std::string Long(120, 'x');
  Sets.push_back({"long shared prefixes",
                  {Long, Long + "a", Long + "b", Long + "ab",
                   Long.substr(0, 101) + "y", "x"}});
  KeySet Random{"400 random keys", {}};
  // The fixed seed gives the same keys on each run, so a failure can be reproduced.
  std::mt19937 Generator(20261229);
  std::set<std::string> Seen;
  // Counts accepted keys, not draws, because short keys repeat often: the first position has only
  // four letters.
  while (Random.Keys.size() < 400) {
    std::string Key;
    size_t Length = 1 + Generator() % 10;
    for (size_t I = 0; I < Length; ++I)
      // Few letters in the first positions make shared prefixes likely.
      Key += I < 2 ? char('a' + Generator() % 4) : char(1 + Generator() % 255);
    if (Seen.insert(Key).second)
      Random.Keys.push_back(Key);
  }
  Sets.push_back(Random);
  return Sets;
}

// Every key, its proper prefixes, each with a byte appended and with its
// last byte changed, and the decoys.
std::vector<std::string> queriesOf(const std::vector<std::string> &Keys,
                                   const std::vector<std::string> &Decoys) {
  // The set drops queries that arise twice, such as the prefix "ab" of both "abc" and "abd".
  std::set<std::string> Queries(Decoys.begin(), Decoys.end());
  Queries.insert("");
  for (const std::string &Key : Keys) {
    // The bound is inclusive: N = 0 gives the empty string and N = Key.size() the key itself,
    // which the final count of found keys in the map test relies on.
    for (size_t N = 0; N <= Key.size(); ++N)
      Queries.insert(Key.substr(0, N));
    Queries.insert(Key + "a");
    Queries.insert(Key + "\x80");
    std::string Changed = Key;
    // The changed key may itself be a key, as "a" becomes "b" in the prefix chains. That does no
    // harm, since the caller takes the expected answer from its map.
    Changed.back() = Changed.back() == 'z' ? 'y' : char(Changed.back() + 1);
    // A last byte of 0xff wraps to zero. The lookup would then see a shorter string than the map
    // does: "k\xff" would be asked as "k" but compared as "k" plus a zero byte.
    if (Changed.back() != 0)
      Queries.insert(Changed);
  }
  return {Queries.begin(), Queries.end()};
}

// Names that exist in the target module, before or after generation, but that the lookup must not
// answer.
const std::vector<std::string> Decoys = {
    "internal_decoy",         "external_decoy",   "declared_decoy",
    "Statictrelk_initialize", "trelk.initialize", "ValidateRemaingHash"};

// Modules of exported functions, each returning its number, and a target
// module with the initialiser and the decoys.
class StaticLookupTest : public testing::Test {
protected:
  // The context has to outlive the machines and modules made during a test, so TearDown destroys
  // it last.
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  TrelkTypeRef i64() { return trelk_GetBuiltinType(Context, 8); }

  TrelkModuleRef module(trelk_TargetMachine *TM) {
    TrelkModuleRef M = trelk_BeginModule(Context, "keys");
    trelk_SetTargetMachineForModule(M, TM);
    return M;
  }

  // Builds a function without parameters that returns Number, so calling a pointer the lookup
  // returned tells which function it is. The declaration is ended and given its linkage before the
  // body is begun.
  TrelkValueRef define(TrelkModuleRef M, const std::string &Name,
                       int64_t Number, int32_t Linkage) {
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(M, i64(), 0, Name.c_str());
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, Linkage);
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
    trelk_Return(B, trelk_ConstantInt(i64(), Number));
    trelk_EndFunctionBody(B);
    return F;
  }

  // The target with the initialiser (exported, so only its name keeps it
  // out) and the decoys; key I goes to module I % Count of \p Modules.
  TrelkModuleRef layout(const std::vector<std::string> &Keys, unsigned Count,
                        bool TargetAmongThem, trelk_TargetMachine *TM,
                        std::vector<TrelkModuleRef> &Modules) {
    TrelkModuleRef Target = module(TM);
    // The functions here return negative numbers, which can't be mistaken for a key's index.
    define(Target, "trelk.initialize", -1, 0);
    define(Target, "internal_decoy", -2, 6);
    define(Target, "external_decoy", -3, 1);
    // Has the same linkage as the exported keys but no body, so a declaration alone must not get
    // into the lookup.
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Target, i64(), 0, "declared_decoy");
    trelk_SetFunctionLinkage(trelk_EndFunction(D), 0);
    // Modules must be empty on entry. A target among them comes first and counts towards Count:
    // with Count 3, keys 0, 3, 6 go to the target. Otherwise Count further modules hold the keys
    // and the target holds none.
    if (TargetAmongThem)
      Modules.push_back(Target);
    while (Modules.size() < Count)
      Modules.push_back(module(TM));
    for (size_t I = 0; I < Keys.size(); ++I)
      define(Modules[I % Count], Keys[I], int64_t(I), 0);
    return Target;
  }

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
};

using Lookup = void *(const char *);
using Numbered = int64_t();

// UserData points to an int counter; only messages of severity 0 raise it.
void countErrors(void *UserData, uint32_t, int32_t Severity, const char *,
                 size_t, const char *, size_t) {
  *static_cast<int *>(UserData) += Severity == 0;
}

// Each key set runs four times: with the target among the searched modules or apart from them, and
// at both levels. Each run builds its own modules, because generation and optimisation change
// them.
TEST_F(StaticLookupTest, AnswersAsAMapOfTheExportedNames) {
  for (const KeySet &Set : keySets())
    for (bool TargetAmongThem : {true, false})
      for (uint32_t Level : {0u, 2u}) {
        SCOPED_TRACE(testing::Message()
                     << Set.Name << " target among them " << TargetAmongThem
                     << " level " << Level);
        trelk_TargetMachine *TM =
            trelk_CreateTargetMachine(2, "", 4, true, 0, 0, Level, 0, 0, false);
        std::vector<TrelkModuleRef> Modules;
        TrelkModuleRef Target =
            layout(Set.Keys, 3, TargetAmongThem, TM, Modules);
        // Generation comes before finalising and optimising, so the new functions go through both
        // with the rest of the target.
        trelk_ModifyModuleForStaticLinkage(Modules.data(), int(Modules.size()),
                                           Target);
        EXPECT_EQ(verify(*trelk::unwrap(Target)), "");
        // Renamed also when nothing is exported.
        EXPECT_EQ(trelk_FindFunctionByName(Target, "trelk.initialize"),
                  nullptr);
        EXPECT_NE(trelk_FindFunctionByName(Target, "Statictrelk_initialize"),
                  nullptr);
        // The target also has to be finalised, optimised and registered. When it is among the
        // modules it is already in the list, and adding it again would process it twice.
        if (!TargetAmongThem)
          Modules.push_back(Target);
        for (TrelkModuleRef M : Modules) {
          trelk_FinalizeModule(M, TM);
          int Errors = 0;
          trelk_OptimizeModule(M, TM, &Errors, countErrors, Level, false, 0);
          EXPECT_EQ(Errors, 0);
          // Stops the test here, so that a module that doesn't verify never reaches the JIT.
          ASSERT_EQ(verify(*trelk::unwrap(M)), "");
        }
        TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
        // All modules are registered before compiling, because the lookup in the target refers to
        // functions defined in the others.
        for (TrelkModuleRef M : Modules)
          trelk_JITRegisterModule(Jit, M);
        auto *Find = reinterpret_cast<Lookup *>(trelk_JITCompileFunction(
            Jit, Target, "StaticTrelkStaticMethodLookup", nullptr));
        ASSERT_NE(Find, nullptr);

        std::map<std::string, int64_t> Reference;
        for (size_t I = 0; I < Set.Keys.size(); ++I)
          Reference[Set.Keys[I]] = int64_t(I);
        size_t Found = 0;
        for (const std::string &Query : queriesOf(Set.Keys, Decoys)) {
          void *Got = Find(Query.c_str());
          auto It = Reference.find(Query);
          if (It == Reference.end()) {
            EXPECT_EQ(Got, nullptr) << testing::PrintToString(Query);
            continue;
          }
          ASSERT_NE(Got, nullptr) << testing::PrintToString(Query);
          // Calling the result checks more than a non-null answer: two keys with swapped functions
          // would fail here.
          EXPECT_EQ(reinterpret_cast<Numbered *>(Got)(), It->second)
              << testing::PrintToString(Query);
          ++Found;
        }
        // Shows that each key was really asked for and found; without it, a query list lacking the
        // keys would pass unnoticed.
        EXPECT_EQ(Found, Set.Keys.size());
        trelk_DestroyJIT(Jit);
      }
}

// With two modules, GetValue (0) and Foo (2) go to the target, Get (1) and Bar (3) to the other
// module, so the expected order shows both existing functions and declarations added during
// generation.
TEST_F(StaticLookupTest, LevelsAreFunctionsNamedByTheirPrefixInCreationOrder) {
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", 4, false, 0, 0, 2, 0, 0, false);
  Machines.push_back(TM);
  std::vector<TrelkModuleRef> Modules;
  TrelkModuleRef Target =
      layout({"GetValue", "Get", "Foo", "Bar"}, 2, true, TM, Modules);
  trelk_ModifyModuleForStaticLinkage(Modules.data(), 2, Target);
  Module &M = *trelk::unwrap(Target);
  ASSERT_EQ(verify(M), "");
  std::vector<std::string> Order;
  for (const Function &F : M)
    Order.push_back(F.getName().str());
  // GetValue and Foo live in the target; Bar and Get are declared there as
  // their cases are generated.
  EXPECT_EQ(Order, (std::vector<std::string>{
                       "Statictrelk_initialize", "internal_decoy",
                       "external_decoy", "declared_decoy", "GetValue", "Foo",
                       "ValidateRemaingHash", "StaticTrelkStaticMethodLookup",
                       "Bar", "StaticTrelkStaticMethodLookupG",
                       "StaticTrelkStaticMethodLookupGe",
                       "StaticTrelkStaticMethodLookupGet", "Get"}));
  Function *Bar = M.getFunction("Bar");
  EXPECT_TRUE(Bar->isDeclaration());
  // Comparing pointers is enough, because LLVM keeps one instance of each function type per
  // context and both modules share one.
  EXPECT_EQ(Bar->getFunctionType(),
            trelk::unwrap<Function>(trelk_FindFunctionByName(Modules[1], "Bar"))
                ->getFunctionType());

  Function *Top = M.getFunction("StaticTrelkStaticMethodLookup");
  EXPECT_TRUE(Top->hasDLLExportStorageClass());
  EXPECT_TRUE(
      M.getFunction("StaticTrelkStaticMethodLookupGe")->hasInternalLinkage());
  EXPECT_TRUE(M.getFunction("ValidateRemaingHash")->hasInternalLinkage());
  const SwitchInst *Switch = nullptr;
  for (const BasicBlock &BB : *Top)
    if (auto *S = dyn_cast<SwitchInst>(BB.getTerminator()))
      Switch = S;
  ASSERT_NE(Switch, nullptr);
  std::vector<std::string> Cases;
  // The successor block names show that the cases follow byte order, not the order in which the
  // keys were given.
  for (const auto &Case : Switch->cases())
    Cases.push_back(Case.getCaseSuccessor()->getName().str());
  EXPECT_EQ(Cases, (std::vector<std::string>{"caseB", "caseF", "caseG"}));
  // The remaining characters are stored once per validated suffix.
  std::set<std::string> Hashes;
  for (const GlobalVariable &G : M.globals())
    if (G.getName().starts_with("hash_"))
      Hashes.insert(
          cast<ConstantDataArray>(G.getInitializer())->getAsCString().str());
  // Once a single key is left, the rest of it is checked in one go: "B" leaves "ar", "F" leaves
  // "oo", and "GetV" leaves "alue". Get ends exactly at its level and needs no suffix.
  EXPECT_EQ(Hashes, (std::set<std::string>{"ar", "oo", "alue"}));
}

TEST_F(StaticLookupTest, LinkedStaticallyWithAProgramThatLooksNamesUp) {
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-static-lookup", Dir));
  // The concatenation is turned into a string within the same expression, since its temporaries
  // don't live beyond it.
  auto path = [&](StringRef Name) { return (Dir + "/" + Name).str(); };
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", 4, false, 0, 0, 2, 0, 0, false);
  Machines.push_back(TM);
  std::vector<std::string> Keys = {
      "Get", "GetValue", "Foo", "Bar", "abc", "abd", "\xc3\xa9t\xc3\xa9"};
  std::vector<TrelkModuleRef> Modules;
  TrelkModuleRef Target = layout(Keys, 3, false, TM, Modules);
  trelk_ModifyModuleForStaticLinkage(Modules.data(), int(Modules.size()),
                                     Target);
  Modules.push_back(Target);
  std::vector<std::string> Inputs;
  for (size_t I = 0; I < Modules.size(); ++I) {
    trelk_FinalizeModule(Modules[I], TM);
    int Errors = 0;
    trelk_OptimizeModule(Modules[I], TM, &Errors, countErrors, 2, false, 0);
    std::string Object;
    // The writer needs two callbacks: one appends, the other overwrites bytes already written at
    // an offset. The second replaces L bytes by L bytes, so the object keeps its length.
    trelk_WriteModuleObjectToMemory(
        TM, Modules[I], &Object,
        [](void *U, const char *B, size_t L) {
          static_cast<std::string *>(U)->append(B, L);
        },
        [](void *U, const char *B, size_t L, uint64_t O) {
          static_cast<std::string *>(U)->replace(O, L, B, L);
        });
    Inputs.push_back(path("part" + std::to_string(I) + ".o"));
    writeFile(Inputs.back(), Object);
  }
  // The program prints -100 for a null answer, which differs from the key numbers 0 to 6 and from
  // the decoys' -1 to -3, so a wrongly found decoy would be visible.
  writeFile(path("main.c"), R"(
int printf(const char *, ...);
void *StaticTrelkStaticMethodLookup(const char *);
int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    long (*f)(void) = (long (*)(void))StaticTrelkStaticMethodLookup(argv[i]);
    printf("%ld ", f ? f() : -100);
  }
  return 0;
}
)");
  RunResult Compiled = run(
      {toolPath("clang"), "-O1", "-c", path("main.c"), "-o", path("main.o")},
      Dir);
  ASSERT_EQ(Compiled.ExitCode, 0) << Compiled.Output;
  RunResult Crt = run({toolPath("clang"), "-print-file-name=crt1.o"}, Dir);
  // The output ends in a newline, hence the trim. The directory also serves for crti.o, crtn.o and
  // the library search path.
  std::string CrtDir(sys::path::parent_path(StringRef(Crt.Output).trim()));
  std::vector<std::string> Args{"trelk-static-lookup-test",
                                "",
                                "ld",
                                "-o",
                                path("lookup"),
                                "-dynamic-linker",
                                "/lib64/ld-linux-x86-64.so.2",
                                CrtDir + "/crt1.o",
                                CrtDir + "/crti.o",
                                path("main.o")};
  Args.insert(Args.end(), Inputs.begin(), Inputs.end());
  // Order matters: crti.o and crtn.o hold the beginning and end of the .init and .fini code, so
  // the other objects must lie between them.
  Args.insert(Args.end(), {"-L" + CrtDir, "-lc", CrtDir + "/crtn.o"});
  // Argv points into the strings of Args, which must not change from here until the link is done.
  std::vector<const char *> Argv;
  for (const std::string &A : Args)
    Argv.push_back(A.c_str());
  std::string Messages;
  ASSERT_FALSE(trelk_Link(int(Argv.size()), Argv.data(), &Messages,
                          [](void *U, const char *T, size_t L) {
                            static_cast<std::string *>(U)->append(T, L);
                          }))
      << Messages;
  // The first entry is the program itself; main starts at argument 1, so the output has one number
  // for each later entry.
  std::vector<std::string> Queries = {path("lookup"),
                                      "Get",
                                      "GetValue",
                                      "GetX",
                                      "Ge",
                                      "Foo",
                                      "Fo",
                                      "Fooo",
                                      "Fox",
                                      "Bar",
                                      "abc",
                                      "abcx",
                                      "abd",
                                      "\xc3\xa9t\xc3\xa9",
                                      "\xc3\xa9t",
                                      "trelk.initialize",
                                      "internal_decoy"};
  RunResult R = run(Queries, Dir);
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  // Get and GetValue give 0 and 1, GetX and Ge miss, Foo gives 2. Fo is too short, Fooo too long
  // and Fox differs in its last byte, so the suffix check must cover both content and length.
  EXPECT_EQ(R.Output,
            "0 1 -100 -100 2 -100 -100 -100 3 4 -100 5 6 -100 -100 -100 ");
  sys::fs::remove_directories(Dir);
}

// The fatal message, compared whole by an error callback in the child.
std::string ExpectedMessage;

// Leaves at once, without running destructors or exit handlers. The exit code carries the result
// of the comparison to the parent, which therefore needs no pattern for the error output.
void exitOnExpectedMessage(const char *Message) {
  std::_Exit(Message == ExpectedMessage ? 0 : 1);
}

class StaticLookupDeathTest : public StaticLookupTest {
protected:
  void SetUp() override {
    // In this style the child starts the test binary anew and runs the test up to the death
    // statement, so it sets up the modules and ExpectedMessage for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StaticLookupTest::SetUp();
  }
};

TEST_F(StaticLookupDeathTest, DuplicatesAndAMissingInitialiserAreFatal) {
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", 4, false, 0, 0, 2, 0, 0, false);
  Machines.push_back(TM);
  // In both lists Keys[1] is the duplicated name, and the two copies fall into different modules:
  // "same" at 0 and 1, "abc" at 1 and 2, taken modulo 2.
  for (std::vector<std::string> Keys :
       {std::vector<std::string>{"same", "same"},
        std::vector<std::string>{"a", "abc", "abc", "abd"}}) {
    std::vector<TrelkModuleRef> Modules;
    TrelkModuleRef Target = layout(Keys, 2, true, TM, Modules);
    ExpectedMessage = "Static method lookup: function \"" + Keys[1] +
                      "\" is exported by more than one module";
    // The handler is installed inside the statement, so it takes effect only in the child. If
    // generation returned normally, the child would not exit with 0 and the expectation would
    // fail.
    EXPECT_EXIT(
        {
          trelk_InstallErrorHandler(exitOnExpectedMessage);
          trelk_ModifyModuleForStaticLinkage(Modules.data(), 2, Target);
        },
        testing::ExitedWithCode(0), "");
  }
  // Made without layout, which would define the initialiser.
  TrelkModuleRef Bare = trelk_BeginModule(Context, "bare");
  ExpectedMessage = "Static method lookup: module \"bare\" has no function "
                    "\"trelk.initialize\"";
  EXPECT_EXIT(
      {
        trelk_InstallErrorHandler(exitOnExpectedMessage);
        trelk_ModifyModuleForStaticLinkage(&Bare, 1, Bare);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace
