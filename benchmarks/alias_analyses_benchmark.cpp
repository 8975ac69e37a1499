//===- alias_analyses_benchmark.cpp - Managed shapes with and without AAs -===//
//
// Kernels of managed shapes built through the C interface as a front end
// builds them (structures with member kinds, debug types bound in
// "trelk.typemap", locals in stack slots), optimised at level 3 for AVX2 and
// compiled in memory twice: with the managed-type, stack and return alias
// analyses and without them. Before timing, both compilations are checked
// against a C++ reference; the loads and stores left in loop bodies, the
// loops vectorised and the ratio of the run times are printed at the end.
//
//===----------------------------------------------------------------------===//

#include "median_times.h"

#include "builder/c_api_wrapping.h"
#include "passes/zraa_alias_analysis.h"
#include "trelk.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Module.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// The values are the builtin type numbers handed to trelk_GetBuiltinType. The debug types below
// take the same numbers as plain literals, 11 for Int32 and 12 for Int64, so a change here has to
// be repeated there.
enum Kind { Void = 0, Int32 = 11, Int64 = 12 };
// Both the CPU level the kernels are compiled for and the least level main accepts from the host,
// so generated code is not run on a machine below it.
constexpr uint32_t Avx2 = 6;
constexpr int32_t Elements = 1 << 16;
// Size of each of the two stack buffers in the buffers kernel and in its reference. A length above
// it would run past both arrays, so agree skips that kernel for longer inputs and BM_Buffers
// passes exactly this length.
constexpr int32_t BufferLength = 1024;

// Layouts the kernels see: a receiver whose members a and b (kind 1) point
// to two cells, and a holder of two arrays through members of kinds 1 and 2.
struct Cell {
  // The debug structure Cell built in FrontEnd::build has to keep this layout, because compiled
  // code reads and writes these C++ objects directly. The same holds for Receiver and Holder.
  int64_t V;
};
struct Receiver {
  Cell *A, *B;
};
struct Holder {
  int64_t *X, *Y;
};

struct Kernels {
  // The leading :: is needed because the field has the same name as the structure and would
  // otherwise hide it inside this class.
  void (*Receiver)(::Receiver *, int32_t);
  void (*Arrays)(Holder *, int32_t);
  int64_t (*Buffers)(int32_t);
};

// What the kernels compute.
void referenceReceiver(Receiver *R, int32_t N) {
  // The arithmetic is done in uint64_t so that it wraps instead of overflowing a signed type. With
  // V starting at 1 and B->V at 5 the values go 8, 30 and so on, more than tripling each time, so
  // they leave the int64 range at about the 40th step, well within the lengths compared.
  for (int32_t I = 0; I < N; ++I)
    R->A->V = int64_t(uint64_t(R->A->V) * 3 + uint64_t(R->B->V) + uint64_t(I));
}
// With the first inputs, X[0] = -1000 and Y[0] = -44, the result is -1000 + 2 * -44 = -1088. X and
// Y are taken to be separate arrays.
void referenceArrays(Holder *H, int32_t N) {
  for (int32_t I = 0; I < N; ++I)
    H->X[I] = int64_t(uint64_t(H->X[I]) + uint64_t(H->Y[I]) * 2);
}
// N must not exceed BufferLength. For N = 3, In holds 0, 3, 6, Out holds 1, 10, 19 and the result
// is 30; for N = 0 neither array is read and the result is 0.
int64_t referenceBuffers(int32_t N) {
  int64_t In[BufferLength], Out[BufferLength];
  for (int32_t I = 0; I < N; ++I)
    In[I] = int64_t(I) * N;
  for (int32_t I = 0; I < N; ++I)
    Out[I] = int64_t(uint64_t(In[I]) * 3 + 1);
  uint64_t Sum = 0;
  for (int32_t I = 0; I < N; ++I)
    Sum += uint64_t(Out[I]);
  return int64_t(Sum);
}
const Kernels Reference = {referenceReceiver, referenceArrays,
                           referenceBuffers};

// A front end's view of the module under construction, with its debug
// module.
struct FrontEnd {
  TrelkContextRef Context;
  TrelkModuleRef Module;
  // Debug and File stay null until build sets them. The helpers structure, function and debugLong
  // use Debug, so they can run only between its creation and its destruction inside build.
  TrelkDebugModuleRef Debug = nullptr;
  TrelkMetadataRef File = nullptr;
  // Source line counter. function gives the subprogram the current line and its body the next one,
  // so the first function gets 1 and 2 and the second gets 2 and 3.
  unsigned Line = 1;

  // Creates types in Context, the context the module itself was begun in.
  TrelkTypeRef type(Kind K) { return trelk_GetBuiltinType(Context, K); }
  TrelkTypeRef pointer() { return trelk_NewPointerType(type(Int64)); }
  TrelkMetadataRef debugLong() { return trelk_GetDebugBuiltinType(Debug, 12); }
  TrelkValueRef int32(int64_t V) { return trelk_ConstantInt(type(Int32), V); }
  TrelkValueRef int64(int64_t V) { return trelk_ConstantInt(type(Int64), V); }

  // A structure of pointer members with the given kinds, its debug type
  // (members of debug type \p Member) bound to it.
  std::pair<TrelkTypeRef, TrelkMetadataRef>
  structure(const char *Name, int32_t Flag, std::vector<uint32_t> Kinds,
            TrelkMetadataRef Member) {
    // The IR structure is completed first, then a debug structure with as many members in the same
    // order, and last the two are bound. The binding is what lets a later pass get from the IR
    // type to its member descriptions.
    TrelkTypeRef S = trelk_CreateStruct(Module, Name, Flag);
    TrelkStructBodyBuilderRef SB = trelk_BeginStructBody(Module, S, 0);
    // The value ~0u selects a plain int64 member, any other kind a pointer member. The kind itself
    // is passed on in both cases, and that is how Receiver gets {1, 1} and Holder {1, 2}.
    for (uint32_t K : Kinds)
      trelk_AddStructMember(SB, K == ~0u ? type(Int64) : pointer(), "", K);
    trelk_EndStructBody(SB, false);
    TrelkMetadataRef D = trelk_CreateDebugStruct(Debug, Name);
    TrelkDebugStructBodyBuilderRef DB =
        trelk_BeginDebugStructBody(Debug, S, D, 0);
    // One debug member per entry of Kinds, named m0, m1 and so on, keeps the debug layout in step
    // with the IR layout. They share one debug type, so a structure mixing member types would need
    // another parameter here.
    for (size_t I = 0; I < Kinds.size(); ++I)
      trelk_AddDebugStructMember(DB, Member, ("m" + std::to_string(I)).c_str());
    // The handle returned here replaces the one from trelk_CreateDebugStruct, and it is this
    // finished type that is bound and returned.
    D = trelk_EndDebugStructBody(DB);
    trelk_BindTypeAndDebugType(Module, S, D);
    return {S, D};
  }

  // A function with its subprogram; the body builder starts in its scope.
  TrelkFunctionBodyBuilderRef
  function(const char *Name, Kind Result, int32_t Linkage,
           std::vector<std::pair<TrelkTypeRef, TrelkMetadataRef>> Parameters,
           TrelkValueRef *Out = nullptr) {
    // Parameters carries the IR type and the debug type side by side, and both the declaration and
    // the subprogram are filled from it, so their parameter lists cannot get out of step.
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Module, type(Result), 0, Name);
    for (auto &P : Parameters)
      trelk_AddFunctionParameter(D, P.first, "", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(D);
    trelk_SetFunctionLinkage(F, Linkage);
    // A void function gets a null debug result. Any other result is described as the 64-bit
    // integer, which suits Int64, the one non-void result used here.
    TrelkDebugFunctionBuilderRef FB = trelk_BeginDebugFunction(
        Debug, Name, Name, Result == Void ? nullptr : debugLong(), nullptr, -1);
    for (auto &P : Parameters)
      trelk_AddDebugFunctionParameter(FB, P.second, "");
    TrelkMetadataRef SP = trelk_EndDebugFunction(FB, File, Line);
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, Debug);
    // The location is set before the caller emits anything, so the body's instructions start out
    // attached to the subprogram. The caller must still emit a return and call
    // trelk_EndFunctionBody.
    trelk_SetCurrentDebugLocation(B, SP, ++Line);
    if (Out)
      *Out = F;
    return B;
  }

  TrelkValueRef load(TrelkFunctionBodyBuilderRef B, TrelkTypeRef T,
                     TrelkValueRef Address) {
    return trelk_Load(B, T, Address, 0, false, false, false, false);
  }

  // Member \p Index of the structure \p S at \p P.
  TrelkValueRef member(TrelkFunctionBodyBuilderRef B, TrelkTypeRef S,
                       TrelkValueRef P, int32_t Index) {
    // The first index, 0, stays on the structure that P points to, and the second picks the
    // member. Without the 0, Index would step over whole structures.
    TrelkValueRef Indices[] = {int32(0), int32(Index)};
    return trelk_GetElementAddress(B, S, P, Indices, 2);
  }

  // Element I (an int32 local) of the int64 array at \p Base.
  TrelkValueRef element(TrelkFunctionBodyBuilderRef B, TrelkValueRef Base,
                        TrelkValueRef I) {
    // The index is read from its stack slot and widened to 64 bits anew at each use, as a front
    // end with 32-bit indices emits it. Removing the repeated loads and conversions is left to the
    // optimiser.
    TrelkValueRef Index =
        trelk_ConvertTo(B, trelk_LoadLocal(B, I), 1, type(Int64), 1);
    return trelk_GetElementAddress(B, type(Int64), Base, &Index, 1);
  }

  // for (int I = 0; I < N; ++I) Body(I), with I in a stack slot and N the
  // argument \p Count.
  template <typename Statement>
  void loop(TrelkFunctionBodyBuilderRef B, uint32_t Count, Statement Body) {
    TrelkValueRef I = trelk_CreateLocalVariable(B, type(Int32), "i", 0);
    trelk_StoreLocal(B, I, int32(0));
    // The three labels exist before any is placed because the branch in the head refers forward to
    // the other two. The test comes first, so a count of zero or less skips the body.
    TrelkLabelRef Head = trelk_CreateLabel(B, "head");
    TrelkLabelRef Loop = trelk_CreateLabel(B, "body");
    TrelkLabelRef Done = trelk_CreateLabel(B, "done");
    trelk_EmitLabel(B, Head);
    trelk_GotoIfElse(B,
                     trelk_CompareLessThan(B, trelk_LoadLocal(B, I),
                                           trelk_LoadArgument(B, Count), false),
                     Loop, Done);
    trelk_EmitLabel(B, Loop);
    Body(I);
    trelk_StoreLocal(B, I,
                     trelk_Add(B, trelk_LoadLocal(B, I), int32(1), false));
    trelk_Goto(B, Head);
    // Leaves the builder at the exit label, so whatever the caller emits next runs after the loop.
    trelk_EmitLabel(B, Done);
  }

  void build() {
    // The debug module and its file come first because the structures and functions below refer to
    // them.
    Debug = trelk_CreateDebugModule(Module, 2, "shapes.cs", "/src", "1");
    File = trelk_CreateDebugFile(Debug, "shapes.cs", "/src", nullptr, 0);
    TrelkMetadataRef LongPointer =
        trelk_NewDebugPointerType(Debug, debugLong());

    // Cell {long v}; Receiver (flagged) {Cell *a, *b} of kind 1.
    auto [CellType, CellDebug] = structure("Cell", 0, {~0u}, debugLong());
    TrelkMetadataRef CellPointer = trelk_NewDebugPointerType(Debug, CellDebug);
    auto [ReceiverType, ReceiverDebug] =
        structure("Receiver", 1, {1, 1}, CellPointer);
    // self.a.v = self.a.v * 3 + self.b.v + i, every field read through self.
    {
      TrelkFunctionBodyBuilderRef B = function(
          "receiver", Void, 0,
          {{pointer(), trelk_NewDebugPointerType(Debug, ReceiverDebug)},
           {type(Int32), trelk_GetDebugBuiltinType(Debug, 11)}});
      // Argument 1 is the count. The lambda captures the structured bindings ReceiverType and
      // CellType by reference, which standard C++ allows from C++20 on.
      loop(B, 1, [&](TrelkValueRef I) {
        // Each call emits a fresh load of the argument and of the cell pointer. The store at the
        // end of the body also goes through such a pointer, so keeping self.a and self.b in
        // registers across iterations takes proof that this store does not change the receiver.
        // That proof is what the two compilations differ in.
        auto field = [&](int32_t Index) {
          TrelkValueRef Self = trelk_LoadArgument(B, 0);
          TrelkValueRef C =
              load(B, pointer(), member(B, ReceiverType, Self, Index));
          return member(B, CellType, C, 0);
        };
        TrelkValueRef A = load(B, type(Int64), field(0));
        TrelkValueRef Bv = load(B, type(Int64), field(1));
        TrelkValueRef Next = trelk_Add(
            B, trelk_Add(B, trelk_Mul(B, A, int64(3), false), Bv, false),
            trelk_ConvertTo(B, trelk_LoadLocal(B, I), 1, type(Int64), 1),
            false);
        // field(0) is called again for the store instead of reusing the address from above, so the
        // pointer self.a is loaded twice per iteration before optimisation.
        trelk_Store(B, field(0), Next, 0, false);
      });
      trelk_Return(B, nullptr);
      trelk_EndFunctionBody(B);
    }

    // Holder (flagged) {long *x of kind 1, long *y of kind 2}.
    auto [HolderType, HolderDebug] =
        structure("Holder", 1, {1, 2}, LongPointer);
    // h.x[i] = h.x[i] + h.y[i] * 2, the arrays read through h.
    {
      TrelkFunctionBodyBuilderRef B =
          function("arrays", Void, 0,
                   {{pointer(), trelk_NewDebugPointerType(Debug, HolderDebug)},
                    {type(Int32), trelk_GetDebugBuiltinType(Debug, 11)}});
      loop(B, 1, [&](TrelkValueRef I) {
        // Reloads the array pointer from the holder at each call: twice for x and once for y in
        // one iteration. Vectorising needs those loads moved out of the loop, and needs to know
        // that writing x[i] changes neither the holder nor y.
        auto array = [&](int32_t Index) {
          return load(B, pointer(),
                      member(B, HolderType, trelk_LoadArgument(B, 0), Index));
        };
        // X is the address of the element, while Y on the next line is a loaded value.
        TrelkValueRef X = element(B, array(0), I);
        TrelkValueRef Y = load(B, type(Int64), element(B, array(1), I));
        TrelkValueRef Sum = trelk_Add(B, load(B, type(Int64), X),
                                      trelk_Mul(B, Y, int64(2), false), false);
        trelk_Store(B, element(B, array(0), I), Sum, 0, false);
      });
      trelk_Return(B, nullptr);
      trelk_EndFunctionBody(B);
    }

    // A callee kept out of line, given two local buffers of its caller.
    TrelkValueRef Callee;
    {
      // Parameter 0 is the destination, 1 the source and 2 the count. The function is built before
      // buffers, whose call needs the Callee value that function stores through its last
      // parameter.
      TrelkFunctionBodyBuilderRef B =
          function("scale", Void, 6,
                   {{pointer(), LongPointer},
                    {pointer(), LongPointer},
                    {type(Int32), trelk_GetDebugBuiltinType(Debug, 11)}},
                   &Callee);
      trelk_SetFunctionAttribute(Callee, 0);
      // Nothing in this body shows that the two pointers are distinct; that is visible only in the
      // caller, where they are the addresses of two locals.
      loop(B, 2, [&](TrelkValueRef I) {
        TrelkValueRef In =
            load(B, type(Int64), element(B, trelk_LoadArgument(B, 1), I));
        trelk_Store(
            B, element(B, trelk_LoadArgument(B, 0), I),
            trelk_Add(B, trelk_Mul(B, In, int64(3), false), int64(1), false), 0,
            false);
      });
      trelk_Return(B, nullptr);
      trelk_EndFunctionBody(B);
    }
    {
      TrelkFunctionBodyBuilderRef B =
          function("buffers", Int64, 0,
                   {{type(Int32), trelk_GetDebugBuiltinType(Debug, 11)}});
      TrelkTypeRef Buffer = trelk_NewArrayType(type(Int64), BufferLength);
      // Both addresses are taken once, ahead of the loops, and stand for the whole array; element
      // then indexes from them.
      TrelkValueRef In = trelk_LoadLocalAddress(
          B, trelk_CreateLocalVariable(B, Buffer, "in", 0));
      TrelkValueRef Out = trelk_LoadLocalAddress(
          B, trelk_CreateLocalVariable(B, Buffer, "out", 0));
      loop(B, 0, [&](TrelkValueRef I) {
        // Both factors are widened before the multiplication, so the product is formed in 64 bits
        // as in the reference.
        TrelkValueRef N =
            trelk_ConvertTo(B, trelk_LoadArgument(B, 0), 1, type(Int64), 1);
        TrelkValueRef IV =
            trelk_ConvertTo(B, trelk_LoadLocal(B, I), 1, type(Int64), 1);
        trelk_Store(B, element(B, In, I), trelk_Mul(B, IV, N, false), 0, false);
      });
      TrelkCallBuilderRef Call = trelk_BeginCall(B, Callee, 0);
      // The order must match scale's parameters: destination, source, count. Swapping the first
      // two would read the unwritten buffer.
      trelk_AddCallArgument(B, Call, Out);
      trelk_AddCallArgument(B, Call, In);
      trelk_AddCallArgument(B, Call, trelk_LoadArgument(B, 0));
      trelk_EndCall(B, Call);
      // The sum lives in a stack slot too, so it is loaded and stored on every iteration until the
      // optimiser promotes it to a register.
      TrelkValueRef Sum = trelk_CreateLocalVariable(B, type(Int64), "sum", 0);
      trelk_StoreLocal(B, Sum, int64(0));
      loop(B, 0, [&](TrelkValueRef I) {
        trelk_StoreLocal(B, Sum,
                         trelk_Add(B, trelk_LoadLocal(B, Sum),
                                   load(B, type(Int64), element(B, Out, I)),
                                   false));
      });
      trelk_Return(B, trelk_LoadLocal(B, Sum));
      trelk_EndFunctionBody(B);
    }
    // Finalising has to come before the builder is destroyed, and both after the last function,
    // since every function above adds debug information.
    trelk_FinalizeDebugModule(Debug, 1);
    trelk_DestroyDebugModule(Debug);
  }
};

// What optimisation left in the loops of one function.
struct LoopFacts {
  // The zero initial values matter: Compiled adds the facts of several functions into one entry.
  unsigned Loops = 0, Vectorised = 0, Loads = 0, Stores = 0;
};

// A loop counts as vectorised when its body computes on vectors.
LoopFacts loopFacts(Function &F) {
  LoopFacts Facts;
  // A declaration has no blocks, so no dominator tree can be built for it.
  if (F.isDeclaration())
    return Facts;
  DominatorTree DT(F);
  LoopInfo LI(DT);
  // The preorder walk visits nested loops as well, and the blocks of an outer loop include those
  // of its inner loops. An outer loop around a vectorised one therefore counts as vectorised too.
  for (Loop *L : LI.getLoopsInPreorder()) {
    ++Facts.Loops;
    bool Vector = false;
    for (BasicBlock *BB : L->blocks()) {
      for (Instruction &I : *BB) {
        // A store produces no value, so its own type says nothing; the type of the stored operand
        // is checked instead. A vector loop followed by a scalar remainder loop gives 1 vectorised
        // of 2.
        Vector |=
            I.getType()->isVectorTy() ||
            (isa<StoreInst>(I) && I.getOperand(0)->getType()->isVectorTy());
        // Nested loops' blocks are counted with the outermost one.
        if (L->getParentLoop())
          continue;
        Facts.Loads += isa<LoadInst>(I);
        Facts.Stores += isa<StoreInst>(I);
      }
    }
    Facts.Vectorised += Vector;
  }
  return Facts;
}

// Matches the diagnostic callback that trelk_OptimizeModule takes and drops every message, keeping
// the printed table clear of them.
void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

// The position in this array is the kernel's number. LoopFunctions, Compiled::Facts and the
// Benchmarks array in printSummary use the same order and must change together with it.
const char *const KernelNames[] = {"receiver", "arrays", "buffers"};
// The functions whose loops each kernel runs.
const std::vector<const char *> LoopFunctions[] = {
    {"receiver"}, {"arrays"}, {"buffers", "scale"}};

// One complete compilation, from context to callable functions. The function pointers lead into
// code held by Jit, so they are valid only as long as this object lives.
struct Compiled {
  TrelkContextRef Context = nullptr;
  TrelkJitRef Jit = nullptr;
  Kernels Functions{};
  LoopFacts Facts[3];

  explicit Compiled(bool OwnAnalyses) {
    Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", Avx2, true, 0, 0, 3, 0, 0, false);
    FrontEnd FE{Context, trelk_BeginModule(Context, "shapes")};
    // The module learns its target before anything is built in it, and the same target machine
    // then serves finalising, optimising and the JIT.
    trelk_SetTargetMachineForModule(FE.Module, TM);
    FE.build();
    trelk_FinalizeModule(FE.Module, TM);
    // A nonzero result means broken IR. This check catches mistakes in FrontEnd, the one after
    // optimisation catches those of the passes, so the message tells the two apart.
    if (trelk_VerifyModule(FE.Module, nullptr, nullptr)) {
      std::fprintf(stderr, "the shapes do not verify\n");
      std::abort();
    }
    // The switch is a global, so it is set just around the optimisation and turned back on
    // afterwards. Compilations must not overlap for this reason.
    trelk::ExtraAliasAnalysesEnabled = OwnAnalyses;
    trelk_OptimizeModule(FE.Module, TM, nullptr, ignoreDiagnostic, 3, false, 0);
    trelk::ExtraAliasAnalysesEnabled = true;
    if (trelk_VerifyModule(FE.Module, nullptr, nullptr)) {
      std::fprintf(stderr, "the optimised shapes do not verify\n");
      std::abort();
    }
    // The facts are taken from the optimised IR before the module is registered with the JIT. A
    // function that the optimiser removed is not found by name and adds nothing.
    Module &M = *trelk::unwrap(FE.Module);
    for (unsigned K = 0; K < 3; ++K)
      for (const char *Name : LoopFunctions[K])
        if (Function *F = M.getFunction(Name)) {
          LoopFacts More = loopFacts(*F);
          Facts[K].Loops += More.Loops;
          Facts[K].Vectorised += More.Vectorised;
          Facts[K].Loads += More.Loads;
          Facts[K].Stores += More.Stores;
        }
    Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, FE.Module);
    // A null result is not handled here; resultsAgree tests the three pointers before any is
    // called.
    auto address = [&](const char *Name) {
      return trelk_JITCompileFunction(Jit, FE.Module, Name, nullptr);
    };
    Functions.Receiver =
        reinterpret_cast<decltype(Functions.Receiver)>(address("receiver"));
    Functions.Arrays =
        reinterpret_cast<decltype(Functions.Arrays)>(address("arrays"));
    Functions.Buffers =
        reinterpret_cast<decltype(Functions.Buffers)>(address("buffers"));
  }
  ~Compiled() {
    // The JIT goes first because it was created from the context. A copy of this object would
    // destroy the same handles again, so compiled hands out references.
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
};

Compiled &compiled(bool OwnAnalyses) {
  // The first call builds both compilations, one after the other, whichever is asked for. In main
  // that happens inside resultsAgree, so no compile time falls into a measurement.
  static Compiled With(true), Without(false);
  return OwnAnalyses ? With : Without;
}

struct Inputs {
  std::vector<int64_t> X, Y;
  Inputs() : X(Elements), Y(Elements) {
    for (int32_t I = 0; I < Elements; ++I) {
      // Spreads values over -1000 to 1000 in a scattered but repeatable order: element 1 is 7919 %
      // 2001 - 1000 = 916. Y runs from -44 to 44.
      X[I] = int64_t(I) * 7919 % 2001 - 1000;
      Y[I] = int64_t(I) % 89 - 44;
    }
  }
};

const Inputs &inputs() {
  static Inputs In;
  return In;
}

// The tested kernel and the reference work on separate copies of the same data, since two of the
// three kernels write to their arguments.
bool agree(const Kernels &T, int32_t N) {
  Cell A{1}, B{5}, RA{1}, RB{5};
  Receiver R{&A, &B}, Want{&RA, &RB};
  T.Receiver(&R, N);
  Reference.Receiver(&Want, N);
  // B is compared as well, although the kernel only reads it, to catch a stray store.
  if (A.V != RA.V || B.V != RB.V)
    return false;
  std::vector<int64_t> X = inputs().X, Y = inputs().Y, WantX = X, WantY = Y;
  Holder H{X.data(), Y.data()}, WantH{WantX.data(), WantY.data()};
  T.Arrays(&H, N);
  Reference.Arrays(&WantH, N);
  // The whole vectors are compared, not just the first N elements, so a write beyond N shows up
  // too.
  if (X != WantX || Y != WantY)
    return false;
  return N > BufferLength || T.Buffers(N) == Reference.Buffers(N);
}

// Both compilations agree with the reference on every length up to 70, the
// buffers' full length and the arrays' full length.
bool resultsAgree() {
  for (bool Own : {true, false}) {
    const Kernels &T = compiled(Own).Functions;
    // A kernel the JIT could not deliver counts as a disagreement, and this must be tested before
    // the calls below.
    if (!T.Receiver || !T.Arrays || !T.Buffers)
      return false;
    // Short lengths reach the paths around a vector loop: none at all for 0, and leftovers such as
    // the 3 elements after one group of four for 7.
    for (int32_t N = 0; N <= 70; ++N)
      if (!agree(T, N))
        return false;
    if (!agree(T, BufferLength) || !agree(T, Elements))
      return false;
  }
  return true;
}

template <bool Own> void BM_Receiver(benchmark::State &State) {
  const Kernels &K = compiled(Own).Functions;
  // A.V carries over from one pass to the next and wraps, which leaves the amount of work
  // unchanged.
  Cell A{1}, B{5};
  Receiver R{&A, &B};
  for (auto _ : State) {
    K.Receiver(&R, Elements);
    benchmark::DoNotOptimize(A.V);
  }
}
template <bool Own> void BM_Arrays(benchmark::State &State) {
  const Kernels &K = compiled(Own).Functions;
  // The kernel updates X in place, so it runs on copies and leaves the shared inputs as they were.
  std::vector<int64_t> X = inputs().X, Y = inputs().Y;
  Holder H{X.data(), Y.data()};
  for (auto _ : State) {
    K.Arrays(&H, Elements);
    benchmark::ClobberMemory();
  }
}
template <bool Own> void BM_Buffers(benchmark::State &State) {
  const Kernels &K = compiled(Own).Functions;
  for (auto _ : State)
    benchmark::DoNotOptimize(K.Buffers(BufferLength));
}

// The names must stay equal to the strings printSummary assembles, or the ratio finds no times.
// The macro ends its own statements, so its uses carry no semicolon.
#define TRELK_SHAPE_PAIR(Kernel)                                               \
  BENCHMARK_TEMPLATE(BM_##Kernel, true)->Name("WithOwnAA/" #Kernel);           \
  BENCHMARK_TEMPLATE(BM_##Kernel, false)->Name("WithoutOwnAA/" #Kernel);

TRELK_SHAPE_PAIR(Receiver)
TRELK_SHAPE_PAIR(Arrays)
TRELK_SHAPE_PAIR(Buffers)

class SummaryReporter : public trelk::MedianTimesReporter {
public:
  void printSummary() const {
    std::printf("\nLevel 3 in memory, with / without the own alias analyses\n"
                "(loops: vectorised of all; loads and stores in loop "
                "bodies; real-time ratio):\n");
    std::printf("  %-9s %-15s %-13s %-13s %s\n", "kernel", "vector/loops",
                "loads", "stores", "ratio");
    const char *Benchmarks[] = {"Receiver", "Arrays", "Buffers"};
    for (unsigned K = 0; K < 3; ++K) {
      const LoopFacts &W = compiled(true).Facts[K];
      const LoopFacts &O = compiled(false).Facts[K];
      // The time with the analyses divided by the time without them, so a value below 1 means that
      // they help.
      double Ratio = ratio(std::string("WithOwnAA/") + Benchmarks[K],
                           std::string("WithoutOwnAA/") + Benchmarks[K]);
      std::printf("  %-9s %u/%u / %u/%u   %4u / %-4u   %4u / %-4u   %6.3f\n",
                  KernelNames[K], W.Vectorised, W.Loops, O.Vectorised, O.Loops,
                  W.Loads, O.Loads, W.Stores, O.Stores, Ratio);
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // This must come before the first call of compiled or its kernels. A host below the required
  // level is not a failure, hence the exit code 0.
  if (trelk_GetTargetCpuFromHost() < Avx2) {
    std::printf("the host has no AVX2: nothing to measure\n");
    return 0;
  }
  // Timing starts only once both compilations have produced the reference results, so a
  // miscompiled kernel cannot appear as a fast one.
  if (!resultsAgree()) {
    std::fprintf(stderr, "the kernels' results differ from the reference\n");
    return 1;
  }
  SummaryReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  // Runs after the benchmarks because the ratios come from the times the reporter has collected.
  Reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
