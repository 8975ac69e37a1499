//===- memory_routines_cross_test.cpp - Memory routines on other targets -===//
//
// The routines optimised for aarch64 run under qemu against the cross C
// library, called by a driver compiled by clang; the memory compare, the one
// routine WebAssembly gets, runs in Node.js against the host C library.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "memory_callers.h"
#include "support/jit.h"
#include "support/programs.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// Compiles the generated callers into object files at several optimisation settings, links them
// with the project's linker and compares their results with a C library. The fixture owns the
// context, machines, modules and a scratch directory through which the steps of a test hand files
// to each other. For aarch64 a generated C program does the checking itself and prints a failure
// count. For WebAssembly the host writes the cases and expected signs first, and a script replays
// them in the same order. These lengths name the constant-length callers, so the IR, the C table
// and the replayed cases must all draw on this one list.
const uint64_t ConstantLengths[] = {0,  1,  3,  15,  16,   17,   31,   32,
                                    33, 45, 64, 100, 1023, 1024, 1025, 4096};
// The aarch64 driver: every check of the host test, against the C library.
std::string driverSource() {
  // The _w wrappers give the callers of each width the same uint64_t signature, so one set of
  // check functions serves them all. The cast drops high bits, which is why main passes lengths()
  // a maximum per width: 255 still runs through the i8 callers, 1023 is skipped.
  std::string C = R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>
typedef unsigned char u8;
typedef void (*copy_fn)(u8 *, const u8 *, uint64_t);
typedef void (*set_fn)(u8 *, int, uint64_t);
typedef int (*cmp_fn)(const u8 *, const u8 *, uint64_t);
#define WIDTH(T, B)                                                          \
  void cpy##B(u8 *, const u8 *, T);                                          \
  void mov##B(u8 *, const u8 *, T);                                          \
  void set##B(u8 *, int, T);                                                 \
  static void cpy##B##_w(u8 *d, const u8 *s, uint64_t n) { cpy##B(d, s, (T)n); } \
  static void mov##B##_w(u8 *d, const u8 *s, uint64_t n) { mov##B(d, s, (T)n); } \
  static void set##B##_w(u8 *d, int v, uint64_t n) { set##B(d, v, (T)n); }
WIDTH(uint64_t, i64)
WIDTH(uint32_t, i32)
WIDTH(uint16_t, i16)
WIDTH(uint8_t, i8)
int cmp(const u8 *, const u8 *, uint64_t);
)";
  // Collected apart from the prototypes and appended after the loop, because the initialisers name
  // functions that C needs declared first.
  std::string Table = "static const struct { uint64_t n; copy_fn cpy, mov; "
                      "set_fn set; cmp_fn cmp; } consts[] = {\n";
  for (uint64_t L : ConstantLengths) {
    std::string N = std::to_string(L);
    C += "void cpyc" + N + "(u8 *, const u8 *, uint64_t);\nvoid movc" + N +
         "(u8 *, const u8 *, uint64_t);\nvoid setc" + N +
         "(u8 *, int, uint64_t);\nint cmpc" + N +
         "(const u8 *, const u8 *, uint64_t);\n";
    Table += "  {" + N + ", cpyc" + N + ", movc" + N + ", setc" + N + ", cmpc" +
             N + "},\n";
  }
  C += Table + "};\n";
  // The copy and set checks compare whole buffers, including the G bytes on either side, so a
  // write outside the range shows up as well as a wrong byte inside it. The buffers hold 70000 +
  // 512 bytes; the longest length, 65535, needs at most 65535 + 256 in check_overlap. The compare
  // must return exactly -1, 0 or 1, since its result is matched against sgn() and not just by
  // sign. Raising a length or a shift means checking these sizes again.
  C += R"(
#define G 64
static u8 A[70000 + 512], B[70000 + 512], S[70000 + 512];
static int failures;
static void fill(u8 *p, size_t n, unsigned s) {
  for (size_t i = 0; i < n; ++i) { s = s * 1103515245u + 12345u; p[i] = (u8)(s >> 16); }
}
static void report(const char *what, unsigned long n, long a, long b) {
  if (failures++ < 10) printf("FAIL %s %lu %ld %ld\n", what, n, a, b);
}
static void check_copy(copy_fn f, int move, uint64_t n, int da, int sa, const char *what) {
  size_t size = n + 2 * G + 32;
  fill(S, size, 1 + (unsigned)n); fill(A, size, 7); memcpy(B, A, size);
  f(A + G + da, S + G + sa, n);
  if (move) memmove(B + G + da, S + G + sa, n); else memcpy(B + G + da, S + G + sa, n);
  if (memcmp(A, B, size)) report(what, n, da, sa);
}
static void check_overlap(copy_fn f, uint64_t n, int shift, const char *what) {
  size_t size = n + 2 * G + 128, base = G + 48;
  fill(A, size, 3 + (unsigned)n); memcpy(B, A, size);
  f(A + base + shift, A + base, n);
  memmove(B + base + shift, B + base, n);
  if (memcmp(A, B, size)) report(what, n, shift, 0);
}
static void check_set(set_fn f, uint64_t n, int a, int v, const char *what) {
  size_t size = n + 2 * G + 32;
  fill(A, size, 5); memcpy(B, A, size);
  f(A + G + a, v, n); memset(B + G + a, v, n);
  if (memcmp(A, B, size)) report(what, n, a, v);
}
static int sgn(int v) { return (v > 0) - (v < 0); }
static void check_one(cmp_fn f, const u8 *pa, const u8 *pb, uint64_t n, const char *what, long c) {
  int got = f(pa, pb, n), want = sgn(memcmp(pa, pb, n));
  if (got != want) report(what, n, c, got);
}
static void check_cmp(cmp_fn f, uint64_t n, int a, const char *what) {
  size_t size = n + 2 * G;
  fill(A, size, 9); memcpy(B, A, size); memmove(B + G, A + G + a, n);
  A[G + a + n] ^= 0xFF;
  u8 *pa = A + G + a, *pb = B + G;
  check_one(f, pa, pb, n, what, -1);
  if (n == 0) return;
  uint64_t at[3] = {0, n / 2, n - 1};
  for (int i = 0; i < 3; ++i)
    for (int low = 0; low < 2; ++low) {
      uint64_t k = at[i], later = k + 1 + (n - k) / 2;
      u8 sa = pa[k], sb = pb[k], la = 0, lb = 0;
      pa[k] = low ? 0x7F : 0x80; pb[k] = low ? 0x80 : 0x7F;
      if (later < n) { la = pa[later]; lb = pb[later]; pa[later] = low ? 0xFF : 0; pb[later] = low ? 0 : 0xFF; }
      check_one(f, pa, pb, n, what, (long)k);
      pa[k] = sa; pb[k] = sb;
      if (later < n) { pa[later] = la; pb[later] = lb; }
    }
}
static void lengths(uint64_t max, copy_fn cpy, copy_fn mov, set_fn set, const char *w) {
  static const uint64_t extra[] = {127, 128, 129, 239, 240, 241, 255, 1023, 1024, 1025, 1026, 4096,
                                   32767, 32768, 32769, 65535};
  for (uint64_t n = 0; n <= 100 + sizeof extra / sizeof *extra; ++n) {
    uint64_t len = n <= 100 ? n : extra[n - 101];
    if (len > max) continue;
    int a = (int)(len % 16), b = (int)((len * 7 + 3) % 16);
    check_copy(cpy, 0, len, a, b, w);
    check_copy(mov, 1, len, a, b, w);
    check_set(set, len, a, 0xA5, w);
    for (int s = -40; s <= 40; s += 9) check_overlap(mov, len, s, w);
  }
}
int main(void) {
  lengths(~0ull, cpyi64_w, movi64_w, seti64_w, "i64");
  lengths(~0u, cpyi32_w, movi32_w, seti32_w, "i32");
  lengths(0xFFFF, cpyi16_w, movi16_w, seti16_w, "i16");
  lengths(0xFF, cpyi8_w, movi8_w, seti8_w, "i8");
  static const uint64_t few[] = {37, 100, 1025};
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 16; ++a) {
      for (int b = 0; b < 16; ++b) {
        check_copy(cpyi64_w, 0, few[i], a, b, "alignments");
        check_copy(movi64_w, 1, few[i], a, b, "alignments");
      }
      static const int values[] = {0, 0xA5, 0xFF, 0x1234A5};
      for (int v = 0; v < 4; ++v) check_set(seti64_w, few[i], a, values[v], "values");
      check_cmp(cmp, few[i], a, "memcmp alignments");
    }
  for (uint64_t n = 0; n <= 100; ++n) check_cmp(cmp, n, (int)(n % 16), "memcmp");
  for (int s = -40; s <= 40; ++s) check_overlap(movi64_w, 45, s, "overlaps");
  for (size_t i = 0; i < sizeof consts / sizeof *consts; ++i) {
    uint64_t n = consts[i].n;
    check_copy(consts[i].cpy, 0, n, 3, 9, "constant memcpy");
    check_copy(consts[i].mov, 1, n, 0, 5, "constant memmove");
    for (int s = -40; s <= 40; s += 5) check_overlap(consts[i].mov, n, s, "constant memmove");
    check_set(consts[i].set, n, 1, 0x1FF00, "constant memset");
    check_set(consts[i].set, n, 2, 0xA5, "constant memset");
    check_cmp(consts[i].cmp, n, 11, "constant memcmp");
  }
  printf("failures %d\n", failures);
  return failures != 0;
}
)";
  return C;
}

void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// Overwrites bytes that were appended earlier, so the size stays the same: offset 4 with length 2
// replaces bytes 4 and 5. An offset beyond the current end makes std::string::replace throw.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

// Appends, as the text may come in several pieces; each link therefore starts with an empty
// string.
void collect(void *UserData, const char *Text, size_t Length) {
  static_cast<std::string *>(UserData)->append(Text, Length);
}

// Severity 0 is what counts as an error here; messages of other severities are dropped without
// failing the test.
void countErrors(void *UserData, uint32_t, int32_t Severity, const char *,
                 size_t, const char *, size_t) {
  *static_cast<int *>(UserData) += Severity == 0;
}

class MemoryRoutinesCrossTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-memory-routines", Dir));
  }
  void TearDown() override {
    // Modules must go before the context, because an LLVM module refers to its LLVMContext until
    // it is destroyed. The machines and modules of every compile() call in the test are released
    // here together.
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    Modules.clear();
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  // The callers optimised for the platform and processor; the object file.
  std::string compile(bool MemcmpOnly, int32_t Platform, uint32_t Processor,
                      int32_t ObjectFormat, unsigned Level, bool Size,
                      std::set<std::string> &Routines) {
    // The machine is kept in Machines and not destroyed on return, so a test that compiles at
    // three levels holds three of them until TearDown.
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        Platform, "", Processor, false, ObjectFormat, 0, Level, 0, 0, false);
    Machines.push_back(TM);
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(memoryCallersIR(ConstantLengths, MemcmpOnly), Err,
                            *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    trelk_FinalizeModule(trelk::wrap(M.get()), TM);
    int Errors = 0;
    trelk_OptimizeModule(trelk::wrap(M.get()), TM, &Errors, countErrors, Level,
                         Size, 0);
    EXPECT_EQ(Errors, 0);
    EXPECT_EQ(verify(*M), "");
    // Checks the optimised module from both sides: no memory intrinsic, compare call target or
    // constant-length routine may remain, and the names of the routines that do remain go to the
    // caller. The prefix covers memcpy, memmove, memset and memcmp, while callers such as cpyi64
    // fall outside it. Names are added without clearing the set, so the caller passes an empty
    // one.
    for (const Function &F : *M) {
      EXPECT_FALSE(isMemoryRoutineLeftover(F)) << F.getName().str();
      if (F.getName().starts_with("trelk.mem"))
        Routines.insert(F.getName().str());
    }
    std::string Object;
    // The object is built up in the string through two callbacks: one extends it, the other
    // rewrites parts already written. It is complete only after this call returns.
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(M.get()), &Object,
                                    appendBytes, patchBytes);
    Modules.push_back(std::move(M));
    return Object;
  }

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
  std::vector<std::unique_ptr<Module>> Modules;
  SmallString<128> Dir;
};

struct Level {
  unsigned Number;
  bool Size;
};
// Number goes to both the target machine and the optimiser, Size to the optimiser alone.
const Level Levels[] = {{0, false}, {2, false}, {2, true}};

// A missing qemu-aarch64 fails the test; it is not skipped. The driver does not depend on the
// level, so it is compiled once and linked again with the routines of each level.
TEST_F(MemoryRoutinesCrossTest, Aarch64UnderQemuAgreesWithTheCLibrary) {
  ErrorOr<std::string> Qemu = sys::findProgramByName("qemu-aarch64");
  ASSERT_TRUE(Qemu) << "qemu-aarch64";
  const std::string Sysroot = "/usr/aarch64-linux-gnu";
  writeFile(path("driver.c"), driverSource());
  RunResult Compiled = run({toolPath("clang"), "--target=aarch64-linux-gnu",
                            "-isystem", Sysroot + "/include", "-O1", "-c",
                            path("driver.c"), "-o", path("driver.o")},
                           Dir);
  ASSERT_EQ(Compiled.ExitCode, 0) << Compiled.Output;
  for (const Level &L : Levels) {
    SCOPED_TRACE(testing::Message()
                 << "level " << L.Number << " size " << L.Size);
    std::set<std::string> Routines;
    // Evaluating the argument also fills Routines, so the comparison with the expected names has
    // to come after this statement.
    writeFile(path("routines.o"),
              compile(false, 13, 9, 0, L.Number, L.Size, Routines));
    // Level 0 and the size flag send every call to the loop routines, one
    // per operation and width; level 2 expands the constant lengths.
    std::set<std::string> Expected = {"trelk.memcmp.inline.ARMV8A_AARCH64.i64"};
    for (const char *Op : {"memcpy", "memmove", "memset"})
      for (unsigned Bits : MemoryLengthBits)
        Expected.insert(std::string("trelk.") + Op +
                        ".inline.ARMV8A_AARCH64.i" + std::to_string(Bits));
    // Set equality catches an extra routine as well as a missing one. Thirteen names are expected:
    // three operations times four widths, plus the compare, which has callers of i64 length only.
    EXPECT_EQ(Routines, Expected);

    std::string Crt = Sysroot + "/lib";
    // The order matters: crt1.o supplies the entry point, and crti.o and crtn.o hold the opening
    // and closing parts of the init and fini sections, so the other inputs stand between them. The
    // dynamic linker path is the one seen by the program; qemu's -L option finds it below the
    // sysroot.
    std::vector<std::string> Args{"trelk-memory-routines-test",
                                  "",
                                  "ld",
                                  "-o",
                                  path("driver"),
                                  "-dynamic-linker",
                                  "/lib/ld-linux-aarch64.so.1",
                                  Crt + "/crt1.o",
                                  Crt + "/crti.o",
                                  path("driver.o"),
                                  path("routines.o"),
                                  "-L" + Crt,
                                  "-lc",
                                  Crt + "/crtn.o"};
    // Holds pointers into the strings of Args, which must therefore stay unchanged until the link
    // has returned.
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    std::string Messages;
    ASSERT_FALSE(trelk_Link(int(Argv.size()), Argv.data(), &Messages, collect))
        << Messages;
    RunResult R = run({*Qemu, "-L", Sysroot, path("driver")}, Dir);
    // The exact output is checked besides the exit code, which shows that the driver reached its
    // last line and reported no mismatch before it.
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    EXPECT_EQ(R.Output, "failures 0\n");
  }
}

TEST_F(MemoryRoutinesCrossTest, MemoryCompareOnWasm32InNodeAgreesWithTheHost) {
  ErrorOr<std::string> Node = sys::findProgramByName("node");
  ASSERT_TRUE(Node) << "node";
  // Cases as records: constant-length flag, length, then both ranges; the
  // host's memcmp gives the expected sign.
  std::string Cases, Expected;
  // A fixed seed gives the same bytes on each run, so a failing case can be reproduced.
  std::mt19937 Generator(7);
  // Writes one record and its expected output line together, which keeps the two in step. A record
  // takes 8 + 2 * N bytes, 14 for N = 3. The script reads the header as little-endian, while it is
  // written here in host byte order.
  auto addCase = [&](bool Constant, uint64_t N, const std::string &A,
                     const std::string &B) {
    uint32_t Header[2] = {uint32_t(Constant), uint32_t(N)};
    Cases.append(reinterpret_cast<const char *>(Header), sizeof Header);
    Cases += A + B;
    // C promises only the sign of memcmp's result, so it is reduced to -1, 0 or 1 before it is
    // compared with the routine's.
    int Want = std::memcmp(A.data(), B.data(), N);
    Expected += std::to_string((Want > 0) - (Want < 0)) + "\n";
  };
  auto addCases = [&](bool Constant, uint64_t N) {
    std::string A(N, '\0');
    for (char &C : A)
      C = char(Generator());
    addCase(Constant, N, A, A);
    // An empty range has no byte to change, and N - 1 below would wrap around.
    if (N == 0)
      return;
    // Places the first difference at the start, middle and end, once with each side lower. A
    // length of one or more thus yields seven cases, counting the equal pair; for N = 1 the three
    // positions coincide.
    for (uint64_t At : {uint64_t(0), N / 2, N - 1})
      for (bool LhsLow : {true, false}) {
        std::string L = A, R = A;
        // 0x7F and 0x80 order differently as signed and unsigned bytes, so a routine that compares
        // signed bytes returns the wrong sign.
        L[At] = char(LhsLow ? 0x7F : 0x80);
        R[At] = char(LhsLow ? 0x80 : 0x7F);
        // Adds a second difference of the opposite sign after the first, so a routine that does
        // not stop at the first one is caught. For N = 100, At = 50 gives Later = 51 + 25 = 76; At
        // = 99 gives 100, which is outside the range, and the first difference stands alone.
        uint64_t Later = At + 1 + (N - At) / 2;
        if (Later < N) {
          L[Later] = char(LhsLow ? 0xFF : 0x00);
          R[Later] = char(LhsLow ? 0x00 : 0xFF);
        }
        addCase(Constant, N, L, R);
      }
  };
  for (uint64_t N = 0; N <= 100; ++N)
    addCases(false, N);
  for (uint64_t N : {1023, 1024, 1025, 1026, 4096})
    addCases(false, N);
  // These cases call cmpcL by name, so their lengths must be ones the module was generated with.
  for (uint64_t N : ConstantLengths)
    addCases(true, N);
  writeFile(path("cases.bin"), Cases);
  // memory.grow returns the old size in pages, so base is the first byte of the new pages and the
  // ranges do not overlap the module's own data. The four pages are ample: the longest case, 4096,
  // ends about 8 KiB above base. In an equal pair, the differing bytes 1 and 2 after the ranges
  // expose a compare that reads too far. An i64 parameter takes a BigInt in JavaScript, hence 0n
  // even for the argument that is not read.
  writeFile(path("run.cjs"), R"(
const fs = require('fs');
const api = new WebAssembly.Instance(
    new WebAssembly.Module(fs.readFileSync(process.argv[2]))).exports;
const cases = fs.readFileSync(process.argv[3]);
const base = api.memory.grow(4) * 65536;
const out = [];
for (let at = 0; at < cases.length;) {
  const constant = cases.readUInt32LE(at), n = cases.readUInt32LE(at + 4);
  at += 8;
  const memory = new Uint8Array(api.memory.buffer);
  // Ranges at odd offsets, each followed by a byte that differs.
  const a = base + 3, b = base + 3 + n + 21;
  memory.set(cases.subarray(at, at + n), a);
  memory.set(cases.subarray(at + n, at + 2 * n), b);
  memory[a + n] = 1; memory[b + n] = 2;
  at += 2 * n;
  out.push(String(constant ? api['cmpc' + n](a, b, 0n)
                           : api.cmp(a, b, BigInt(n))));
}
console.log(out.join('\n'));
)");
  for (const Level &L : Levels) {
    SCOPED_TRACE(testing::Message()
                 << "level " << L.Number << " size " << L.Size);
    std::set<std::string> Routines;
    writeFile(path("cmp.o"),
              compile(true, 7, 7, 3, L.Number, L.Size, Routines));
    // The same single routine is expected at each level, as this module holds compare callers
    // only.
    EXPECT_EQ(Routines, std::set<std::string>{"trelk.memcmp.inline.i64"});
    // The module has no start function, hence --no-entry; --export-all lets the script reach cmp
    // and the cmpcL callers by name.
    std::vector<const char *> Argv = {"trelk-memory-routines-test",
                                      "",
                                      "wasm",
                                      "--no-entry",
                                      "--export-all",
                                      "-o"};
    // Named variables, not temporaries, because Argv keeps pointers to their characters until the
    // link is done.
    std::string Wasm = path("cmp.wasm"), Object = path("cmp.o");
    Argv.push_back(Wasm.c_str());
    Argv.push_back(Object.c_str());
    std::string Messages;
    ASSERT_FALSE(trelk_Link(int(Argv.size()), Argv.data(), &Messages, collect))
        << Messages;
    RunResult R = run({*Node, path("run.cjs"), Wasm, path("cases.bin")}, Dir);
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    // Compared as a plain condition so that a mismatch prints at most 400 characters and not
    // hundreds of lines. The order of the lines is the order in which the cases were added.
    EXPECT_TRUE(R.Output == Expected) << R.Output.substr(0, 400);
  }
}

} // namespace
