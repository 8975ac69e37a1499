/* A small front end written against the public header only: it builds a
   module with a few global variables and a function whose body loops, lists
   the globals, copies the module and prints the copy as textual IR; then it
   verifies and optimises the copy for this host, compiles it in memory and
   calls it, and writes the same module as object files for three targets,
   with debug information for the loop. */

#include "trelk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { KindVoid = 0, KindInt = 11 };

static void onFatalError(const char *Message) {
  fprintf(stderr, "front end: fatal error: %s\n", Message);
}

static void countGlobal(void *UserData, TrelkModuleRef Module,
                        TrelkValueRef Global) {
  (void)Module;
  (void)Global;
  int *Count = (int *)UserData;
  ++*Count;
}

static void buildGlobals(TrelkContextRef Context, TrelkModuleRef Module) {
  trelk_CreateGlobalString(Module, "greeting", "hello, world");
  static const uint8_t Table[] = {1, 2, 3, 5, 8, 13, 21, 34};
  trelk_CreateGlobalByteBuffer(Module, "fibonacci", Table, sizeof Table, 0);
  TrelkTypeRef Int = trelk_GetBuiltinType(Context, KindInt);
  trelk_CreateGlobalVariable(Module, Int, "counter", false,
                             trelk_ConstantInt(Int, 0), false, 4);
}

/* int steps(int start), start in 0..3: walks a small state machine until it
   stops and returns the final state,
     state = start;
     for (;;) switch (state) { case 0: state = 2; continue;
                               case 2: state = 1; continue;
                               case 1: state = 3; continue;
                               default: return state; }
   The loop keeps its state in a local. Debuggers see it as Steps.Run(start)
   of steps.cs, with the parameter and the local. */
static TrelkValueRef buildLoop(TrelkContextRef Context, TrelkModuleRef Module,
                               TrelkDebugModuleRef Debug) {
  TrelkTypeRef Int = trelk_GetBuiltinType(Context, KindInt);
  TrelkMetadataRef File =
      trelk_CreateDebugFile(Debug, "steps.cs", "/src", NULL, 0);
  TrelkMetadataRef DebugInt = trelk_GetDebugBuiltinType(Debug, KindInt);
  TrelkFunctionDeclarationBuilderRef Decl =
      trelk_BeginFunction(Module, Int, 0, "steps");
  trelk_AddFunctionParameter(Decl, Int, "start", false, 1, 0);
  trelk_AddIntRangeAssumptionToLastParameter(Decl, 1, trelk_ConstantInt(Int, 0),
                                             trelk_ConstantInt(Int, 3));
  TrelkValueRef Function = trelk_EndFunction(Decl);
  trelk_SetFunctionLinkage(Function, 0);

  TrelkDebugFunctionBuilderRef DebugFunction =
      trelk_BeginDebugFunction(Debug, "Steps.Run", "steps", DebugInt, NULL, -1);
  trelk_AddDebugFunctionParameter(DebugFunction, DebugInt, "start");
  TrelkMetadataRef Scope = trelk_EndDebugFunction(DebugFunction, File, 1);

  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(Function, Debug);
  trelk_SetCurrentDebugLocation(B, Scope, 1);
  trelk_MirrorParametersToStackSlot(B, Scope, File, 1);
  trelk_SetCurrentDebugLocation(B, Scope, 2);
  TrelkValueRef State = trelk_CreateLocalVariable(B, Int, "state", 0);
  trelk_CreateDebugLocalVariable(Debug, State, Scope, DebugInt, "state", File,
                                 2, -1);
  trelk_StoreLocal(B, State, trelk_LoadArgument(B, 0));
  trelk_SetCurrentDebugLocation(B, Scope, 3);
  TrelkLabelRef Loop = trelk_CreateLabel(B, "loop");
  TrelkLabelRef Done = trelk_CreateLabel(B, "done");
  trelk_EmitLabel(B, Loop);
  TrelkValueRef Switch =
      trelk_CreateSwitch(B, trelk_LoadLocal(B, State), Done, 3);
  static const int Next[][2] = {{0, 2}, {2, 1}, {1, 3}};
  for (unsigned I = 0; I < 3; ++I) {
    TrelkLabelRef Case = trelk_CreateLabel(B, "step");
    trelk_AddSwitchCase(B, Switch, trelk_ConstantInt(Int, Next[I][0]), Case);
    trelk_EmitLabel(B, Case);
    trelk_StoreLocal(B, State, trelk_ConstantInt(Int, Next[I][1]));
    trelk_Goto(B, Loop);
  }
  trelk_EmitLabel(B, Done);
  trelk_SetCurrentDebugLocation(B, Scope, 4);
  trelk_Return(B, trelk_LoadLocal(B, State));
  trelk_EndFunctionBody(B);
  return Function;
}

/* int demo(int kind, int a, int b): one of the library's own intrinsics,
   chosen by kind, given bodies when the module is finalised. */
static void buildIntrinsicDemo(TrelkContextRef Context, TrelkModuleRef Module) {
  TrelkTypeRef Int = trelk_GetBuiltinType(Context, KindInt);
  TrelkFunctionDeclarationBuilderRef Decl =
      trelk_BeginFunction(Module, Int, 0, "demo");
  const char *Names[] = {"kind", "a", "b"};
  for (int I = 0; I < 3; ++I)
    trelk_AddFunctionParameter(Decl, Int, Names[I], false, 1, 0);
  TrelkValueRef Function = trelk_EndFunction(Decl);
  trelk_SetFunctionLinkage(Function, 0);

  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(Function, NULL);
  TrelkValueRef Kind = trelk_LoadArgument(B, 0);
  TrelkValueRef A = trelk_LoadArgument(B, 1), Bv = trelk_LoadArgument(B, 2);
  /* The four lanes a, b, a, b for the vector sum. */
  TrelkValueRef Vector = trelk_ConvertToVector(B, A, 4, false);
  Vector = trelk_VectorSetComponentFixed(B, Vector, Bv, 1);
  Vector = trelk_VectorSetComponentFixed(B, Vector, Bv, 3);
  TrelkLabelRef Other = trelk_CreateLabel(B, "other");
  TrelkValueRef Switch = trelk_CreateSwitch(B, Kind, Other, 5);
  for (int Case = 0; Case < 5; ++Case) {
    TrelkLabelRef Label = trelk_CreateLabel(B, "case");
    trelk_AddSwitchCase(B, Switch, trelk_ConstantInt(Int, Case), Label);
    trelk_EmitLabel(B, Label);
    TrelkValueRef Result = Case == 0   ? trelk_Intrinsic_min(B, A, Bv)
                           : Case == 1 ? trelk_Intrinsic_max(B, A, Bv)
                           : Case == 2 ? trelk_Intrinsic_abs(B, A)
                           : Case == 3 ? trelk_Intrinsic_popcount(B, A)
                                       : trelk_Intrinsic_csum(B, Vector);
    trelk_Return(B, Result);
  }
  trelk_EmitLabel(B, Other);
  trelk_Return(B, trelk_ConstantInt(Int, 0));
  trelk_EndFunctionBody(B);
}

static void printMessage(void *UserData, const char *Text, size_t Length) {
  (void)UserData;
  fprintf(stderr, "%.*s", (int)Length, Text);
}

static void printDiagnostic(void *UserData, uint32_t Code, int32_t Severity,
                            const char *Location, size_t LocationLength,
                            const char *Message, size_t MessageLength) {
  (void)UserData;
  if (Severity > 1) /* remarks */
    return;
  fprintf(stderr, "%s %u %.*s: %.*s\n", Severity ? "warning" : "error", Code,
          (int)LocationLength, Location, (int)MessageLength, Message);
}

/* An object file as it arrives: appended bytes, and patches of bytes that
   arrived earlier. */
struct Output {
  char *Bytes;
  size_t Size;
};

static void append(void *UserData, const char *Bytes, size_t Length) {
  struct Output *Out = UserData;
  Out->Bytes = realloc(Out->Bytes, Out->Size + Length);
  memcpy(Out->Bytes + Out->Size, Bytes, Length);
  Out->Size += Length;
}

static void patch(void *UserData, const char *Bytes, size_t Length,
                  uint64_t Offset) {
  struct Output *Out = UserData;
  memcpy(Out->Bytes + Offset, Bytes, Length);
}

/* Full debug information in DWARF (bit 2: without it, LLVM writes only
   CodeView, for Windows targets). */
enum { DebugDwarf = 2, KeepFullDebugInformation = 0x20 };

/* Builds the module again for another platform and writes its object, with
   its debug information. */
static int writeObject(const char *FileName, int32_t Platform,
                       uint32_t Processor, int32_t Format) {
  TrelkContextRef Context = trelk_CreateContext();
  TrelkModuleRef Module = trelk_BeginModule(Context, FileName);
  trelk_TargetMachine *Target = trelk_CreateTargetMachine(
      Platform, "", Processor, false, Format, 0, 2, 0, 0, false);
  trelk_SetTargetMachineForModule(Module, Target);
  TrelkDebugModuleRef Debug =
      trelk_CreateDebugModule(Module, DebugDwarf, "steps.cs", "/src", "1.0");
  buildGlobals(Context, Module);
  buildLoop(Context, Module, Debug);
  trelk_FinalizeDebugModule(Debug, 1);
  trelk_DestroyDebugModule(Debug);
  trelk_FinalizeModule(Module, Target);
  trelk_OptimizeModule(Module, Target, NULL, printDiagnostic, 2, false,
                       KeepFullDebugInformation);
  trelk_CleanupModule(Module, Target);

  struct Output Out = {NULL, 0};
  trelk_WriteModuleObjectToMemory(Target, Module, &Out, append, patch);
  FILE *File = fopen(FileName, "wb");
  int Written = File && fwrite(Out.Bytes, 1, Out.Size, File) == Out.Size;
  if (File)
    fclose(File);
  printf("wrote %s (%zu bytes)\n", FileName, Out.Size);
  free(Out.Bytes);
  trelk_DestroyTargetMachine(Target);
  trelk_DestroyContext(Context);
  return !Written;
}

/* Binds the module to this host, finalises, verifies and optimises it,
   compiles it in memory and calls steps() for every start state. */
static int runInMemory(TrelkContextRef Context, TrelkModuleRef Module) {
  trelk_TargetMachine *Host = trelk_CreateTargetMachine(
      2, "", trelk_GetTargetCpuFromHost(), true, 0, 0, 2, 0, 0, false);
  trelk_SetTargetMachineForModule(Module, Host);
  trelk_FinalizeModule(Module, Host);
  if (trelk_VerifyModule(Module, NULL, printMessage))
    return 1;
  TrelkValueRef Steps = trelk_FindFunctionByName(Module, "steps");
  fprintf(stderr, "steps before optimisation:\n");
  trelk_DumpFunction(Steps);
  trelk_OptimizeModule(Module, Host, NULL, printDiagnostic, 2, false, 0);
  fprintf(stderr, "steps after optimisation at level 2:\n");
  trelk_DumpFunction(Steps);
  trelk_CleanupModule(Module, Host);
  TrelkJitRef Jit = trelk_CreateJIT(Context, Host);
  trelk_JITRegisterModule(Jit, Module);
  int (*Run)(int) =
      (int (*)(int))trelk_JITCompileFunction(Jit, Module, "steps", NULL);
  int (*Demo)(int, int, int) = (int (*)(int, int, int))trelk_JITCompileFunction(
      Jit, Module, "demo", NULL);
  static const char *Kinds[] = {"min", "max", "abs", "popcount", "csum"};
  const int A = -7, B = 12;
  const int Expected[] = {-7, 12, 7, __builtin_popcount((unsigned)A),
                          2 * (A + B)};
  int Failures = 0;
  for (int Kind = 0; Kind < 5; ++Kind) {
    int Result = Demo(Kind, A, B);
    printf("%s(%d, %d) = %d\n", Kinds[Kind], A, B, Result);
    Failures += Result != Expected[Kind];
  }
  for (int Start = 0; Start <= 3; ++Start) {
    int Final = Run(Start);
    printf("steps(%d) = %d\n", Start, Final);
    Failures += Final != 3;
  }
  trelk_DestroyJIT(Jit); /* also the module and the target machine */
  return Failures;
}

int main(void) {
  trelk_InstallErrorHandler(onFatalError);
  printf("libtrelk-llvm version 0x%x on LLVM %d\n", trelk_GetVersion(),
         trelk_GetLLVMMajorVersion());

  TrelkContextRef Context = trelk_CreateContext();
  TrelkModuleRef Module = trelk_BeginModule(Context, "example");
  TrelkDebugModuleRef Debug =
      trelk_CreateDebugModule(Module, DebugDwarf, "steps.cs", "/src", "1.0");
  buildGlobals(Context, Module);
  buildLoop(Context, Module, Debug);
  buildIntrinsicDemo(Context, Module);
  trelk_FinalizeDebugModule(Debug, 1);
  trelk_DestroyDebugModule(Debug);
  trelk_EndModule(Module);

  int Count = 0;
  trelk_ForEachModuleGlobal(Module, &Count, countGlobal);
  printf("the module holds %d global variables\n", Count);

  TrelkModuleRef Copy = trelk_CloneModule(Module);
  trelk_DestroyModule(Module);
  printf("the copy, as textual IR (standard error):\n");
  fflush(stdout);
  trelk_DumpModule(Copy);

  int Failures = runInMemory(Context, Copy);
  trelk_DestroyContext(Context);

  Failures += writeObject("example-x86_64-linux.o", 2, 4, 0);
  Failures += writeObject("example-aarch64-linux.o", 13, 9, 0);
  Failures += writeObject("example-wasm32.o", 7, 7, 3);
  return Count == 3 && Failures == 0 ? 0 : 1;
}
