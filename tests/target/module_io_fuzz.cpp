//===- module_io_fuzz.cpp - Random and mutated input for trelk_ReadModule -===//
//
// Built with AddressSanitizer. Feeds trelk_ReadModule mutations of valid
// textual IR or bitcode, and random bytes: none may crash or leak.
//
//   trelk-module-io-fuzz text|bitcode [count [seed]]
//
// With TRELK_FUZZ_LAST=<file>, each input is written to the file before it is
// read, so the file holds the one that ended the process.
//
//===----------------------------------------------------------------------===//

#include "trelk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Without a "Debug Info Version" flag: its debug information is dropped
// with a warning when read.
constexpr const char *SeedIR = R"(
source_filename = "seed.c"
target datalayout = "e-m:e-i64:64-f80:128-n8:16:32:64-S128"

%pair = type { i32, double }
%node = type { ptr, [4 x i16], <4 x float> }

@g = internal global %pair { i32 7, double 2.5 }, align 16
@names = private unnamed_addr constant [3 x i8] c"ab\00"
@list = global %node zeroinitializer
@alias = alias i32, ptr @g
@llvm.used = appending global [1 x ptr] [ptr @g], section "llvm.metadata"

declare i32 @external(ptr noundef, ...) #1
declare float @llvm.fma.f32(float, float, float)

define internal fastcc i32 @pick(i32 %k) {
entry:
  switch i32 %k, label %other [
    i32 0, label %a
    i32 1, label %b
  ]
a:
  ret i32 10
b:
  br label %other
other:
  %r = phi i32 [ 21, %b ], [ -1, %entry ]
  ret i32 %r
}

define <4 x float> @vec(<4 x float> %x, float %s) #0 !dbg !5 {
  %v = insertelement <4 x float> poison, float %s, i32 0
  %w = shufflevector <4 x float> %v, <4 x float> poison, <4 x i32> zeroinitializer
  %m = fmul fast <4 x float> %x, %w, !dbg !9
  %e = extractelement <4 x float> %m, i64 2
  %f = call float @llvm.fma.f32(float %e, float %s, float 1.0)
  %y = insertelement <4 x float> %m, float %f, i32 3
  ret <4 x float> %y
}

define i64 @walk(ptr nocapture readonly %p, i64 %n) personality ptr @external {
entry:
  %slot = alloca i64, align 8
  store i64 0, ptr %slot, !tbaa !10
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %cont ]
  %q = getelementptr inbounds %node, ptr %p, i64 %i, i32 1, i64 2
  %h = load i16, ptr %q, align 2
  %z = zext i16 %h to i64
  %old = atomicrmw add ptr %slot, i64 %z seq_cst
  %c = invoke i32 @pick(i32 0) to label %cont unwind label %pad
cont:
  %next = add nuw i64 %i, 1
  %done = icmp uge i64 %next, %n
  br i1 %done, label %exit, label %loop, !llvm.loop !14
pad:
  %lp = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %lp
exit:
  %t = load i64, ptr %slot
  %sel = select i1 %done, i64 %t, i64 -1
  ret i64 %sel
}

attributes #0 = { nounwind "frame-pointer"="all" "target-features"="+sse4.2" }
attributes #1 = { nounwind }

!llvm.dbg.cu = !{!2}
!llvm.ident = !{!4}
!2 = distinct !DICompileUnit(language: DW_LANG_C99, file: !3, producer: "seed", isOptimized: true, runtimeVersion: 0, emissionKind: FullDebug)
!3 = !DIFile(filename: "seed.c", directory: "/src")
!4 = !{!"seed compiler"}
!5 = distinct !DISubprogram(name: "vec", scope: !3, file: !3, line: 3, type: !6, scopeLine: 3, spFlags: DISPFlagDefinition, unit: !2)
!6 = !DISubroutineType(types: !7)
!7 = !{null}
!9 = !DILocation(line: 4, column: 7, scope: !5)
!10 = !{!11, !11, i64 0}
!11 = !{!"long", !12, i64 0}
!12 = !{!"omnipotent char", !13, i64 0}
!13 = !{!"Simple C TBAA"}
!14 = distinct !{!14, !15}
!15 = !{!"llvm.loop.unroll.disable"}
)";

// Fragments of the textual syntax, spliced into IR inputs; separated by '|'.
constexpr const char *Tokens =
    "i32|i64|ptr|define|declare|{|}|(|)|[|]|<|>|%x|@g|!0|!{|=|,|x|label|br|"
    "ret|phi|type|opaque|...|\"|\\|#0|0x7|-1|undef|poison|\n| |!dbg|"
    "!DILocation(line: 1, scope: !5)|blockaddress(@walk, %loop)|dso_local|"
    "align 4294967296|c\"\\00\"";

// Starts with one empty string so that back() is valid for the first character, then opens another
// at each '|'. "i32|i64" gives "i32" and "i64". Because '|' is the separator, no fragment can
// contain one.
std::vector<std::string> splitTokens() {
  std::vector<std::string> Result(1);
  for (const char *P = Tokens; *P; ++P) {
    if (*P == '|')
      Result.emplace_back();
    else
      Result.back() += *P;
  }
  return Result;
}

// Holds the random generator, the two valid inputs that mutations start from, and the running
// counts. The same seed, mode and build give the same sequence of inputs, so a failing run can be
// repeated.
struct Harness {
  std::mt19937_64 Random;
  std::vector<std::string> Fragments = splitTokens();
  std::string IR, Bitcode;
  unsigned Parsed = 0, Rejected = 0, Messages = 0;

  explicit Harness(uint64_t Seed) : Random(Seed), IR(SeedIR) {}

  // Returns an index in [0, N), or 0 for N == 0 without drawing a number, which avoids a division
  // by zero. An index of 0 is still no valid character of an empty string, hence the empty checks
  // in mutate().
  size_t below(size_t N) { return N ? Random() % N : 0; }

  static void collect(void *UserData, const char *Bytes, size_t Length) {
    static_cast<std::string *>(UserData)->append(Bytes, Length);
  }

  // Counts calls and ignores the text; read() needs just the fact that something was reported.
  static void message(void *UserData, const char *, size_t) {
    ++static_cast<Harness *>(UserData)->Messages;
  }

  // Applies one random edit in place. Edits that need an existing byte do nothing on an empty
  // string, while insertions draw from size() + 1 positions so that they can also append. The
  // token splice is the last case, so drawing from 6 instead of 7 leaves it out for bitcode.
  void mutate(std::string &S, bool Text) {
    switch (below(Text ? 7 : 6)) {
    case 0: // flip a bit
      // Flipping bit 5 of 'a' (0x61), for example, gives 'A' (0x41).
      if (!S.empty())
        S[below(S.size())] ^= char(1u << below(8));
      break;
    case 1: { // an interesting byte
      static const char Values[] = {0,          1,          char(0x7f),
                                    char(0x80), char(0xff), 0x3f};
      if (!S.empty())
        S[below(S.size())] = Values[below(sizeof(Values))];
      break;
    }
    case 2: { // insert random bytes
      std::string Bytes(1 + below(8), '\0');
      for (char &C : Bytes)
        C = char(Random());
      S.insert(below(S.size() + 1), Bytes);
      break;
    }
    case 3: // delete a range
      if (!S.empty()) {
        size_t At = below(S.size());
        // erase() stops at the end of the string, so a count of up to 16 is valid even when At is
        // the last byte.
        S.erase(At, 1 + below(16));
      }
      break;
    case 4: // truncate
      // The new length lies between 0 and the present size, so this can empty the string or leave
      // it unchanged but cannot pad it.
      S.resize(below(S.size() + 1));
      break;
    case 5: // duplicate a chunk elsewhere
      if (!S.empty()) {
        size_t At = below(S.size());
        // The chunk is a copy, clamped at the end of the string, so inserting it inside its own
        // source range is fine.
        std::string Chunk = S.substr(At, 1 + below(64));
        S.insert(below(S.size() + 1), Chunk);
      }
      break;
    case 6: // splice a token
      S.insert(below(S.size() + 1), Fragments[below(Fragments.size())]);
      break;
    }
  }

  // Produces random bytes in about one input of 20, otherwise a copy of the valid module with one
  // to four edits. Each copy starts from the unmodified module, so damage does not build up from
  // one input to the next.
  std::string next(bool Text) {
    size_t Kind = below(20);
    if (Kind == 0) { // random bytes, behind the bitcode magic for bitcode
      std::string S = Text ? "" : "BC\xC0\xDE";
      for (size_t I = below(512); I; --I)
        S += char(Random());
      return S;
    }
    std::string S = Text ? IR : Bitcode;
    for (size_t N = 1 + below(4); N; --N)
      mutate(S, Text);
    return S;
  }

  // The input sits in a std::string, so the NUL that textual IR needs
  // follows it.
  void read(TrelkContextRef Context, const std::string &Input) {
    // Messages runs over the whole process, so the count before the call is needed to tell whether
    // this read reported anything. An accepted module may report too, as the seed does with its
    // warning; the check below applies to rejections.
    unsigned Before = Messages;
    TrelkModuleRef M =
        trelk_ReadModule(Context, Input.data(), Input.size(), this, message);
    if (M) {
      ++Parsed;
      // Destroyed before the next input, because main() replaces the context from time to time and
      // no module may outlive its context.
      trelk_DestroyModule(M);
      return;
    }
    ++Rejected;
    if (Messages == Before) {
      std::fprintf(stderr, "rejected without a message\n");
      std::exit(1);
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 ||
      (std::strcmp(argv[1], "text") && std::strcmp(argv[1], "bitcode"))) {
    std::fprintf(stderr, "usage: %s text|bitcode [count [seed]]\n", argv[0]);
    return 2;
  }
  bool Text = !std::strcmp(argv[1], "text");
  // A count that is not a number becomes 0; the seed is then still parsed and written, but no
  // input is tried.
  unsigned Count =
      argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 4000;
  uint64_t Seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const char *Last = std::getenv("TRELK_FUZZ_LAST");
  Harness H(Seed);

  TrelkContextRef Context = trelk_CreateContext();
  // Parsed in both modes, since the bitcode seed is made from this module. It must succeed before
  // any mutation makes sense. This read is not included in the parsed and rejected totals.
  TrelkModuleRef Valid =
      trelk_ReadModule(Context, H.IR.data(), H.IR.size(), &H, Harness::message);
  if (!Valid) {
    std::fprintf(stderr, "the seed module does not parse\n");
    return 1;
  }
  // Fills H.Bitcode through collect(), which appends, so the string must be empty here. It has to
  // happen before the loop, where next() copies it.
  trelk_WriteModule(Valid, &H.Bitcode, Harness::collect);
  trelk_DestroyModule(Valid);

  for (unsigned I = 0; I < Count; ++I) {
    // A fresh context now and then, so that its destruction is exercised.
    if (I % 250 == 249) {
      // Happens before inputs 249, 499 and so on, 16 times in the default 4000. No module is alive
      // here because read() destroys what it gets.
      trelk_DestroyContext(Context);
      Context = trelk_CreateContext();
    }
    std::string Input = H.next(Text);
    if (Last) {
      std::FILE *F = std::fopen(Last, "wb");
      if (!F)
        return 1;
      std::fwrite(Input.data(), 1, Input.size(), F);
      // Closing the file hands over the buffered bytes before the read starts; otherwise an abort
      // inside the library could lose them.
      std::fclose(F);
      std::fprintf(stderr, "input %u, %zu bytes\n", I, Input.size());
    }
    H.read(Context, Input);
  }
  trelk_DestroyContext(Context);
  // The totals do not decide the result: any mix of parsed and rejected inputs ends with exit code
  // 0.
  std::printf("%u inputs: %u parsed, %u rejected\n", Count, H.Parsed,
              H.Rejected);
  return 0;
}
