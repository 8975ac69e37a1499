/*===- trelk.h - The C interface of libtrelk-llvm -----------------*- C -*-===*\
|*                                                                            *|
|* The code-generation back end of a managed-language compiler: build LLVM IR *|
|* through opaque handles, bind modules to a target, optimise, emit, compile  *|
|* in memory, link and archive.                                               *|
|*                                                                            *|
|* Conventions: names are NUL-terminated strings; flags are integers or       *|
|* bools; a request that cannot be met is a fatal error (the callback of      *|
|* trelk_InstallErrorHandler receives its message, then the process aborts);  *|
|* look-ups answer a miss with NULL.                                          *|
|*                                                                            *|
\*===----------------------------------------------------------------------===*/

#ifndef TRELK_H
#define TRELK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. Types, values, globals, functions, labels and metadata
   belong to their module or context; modules belong to their creator until
   trelk_DestroyModule. */
typedef struct TrelkOpaqueContext *TrelkContextRef;
typedef struct TrelkOpaqueModule *TrelkModuleRef;
typedef struct TrelkOpaqueType *TrelkTypeRef;
typedef struct TrelkOpaqueValue *TrelkValueRef;
typedef struct TrelkOpaqueLabel *TrelkLabelRef;
/* One-shot builders, from their Begin call to their End call. */
typedef struct TrelkOpaqueStructBodyBuilder *TrelkStructBodyBuilderRef;
typedef struct TrelkOpaqueFunctionDeclarationBuilder
    *TrelkFunctionDeclarationBuilderRef;
/* The instruction builder of one function body. */
typedef struct TrelkOpaqueFunctionBodyBuilder *TrelkFunctionBodyBuilderRef;
/* The debug-information builder of one module. */
typedef struct TrelkOpaqueDebugModule *TrelkDebugModuleRef;
/* A target machine: platform, processor and the settings later stages
   read. */
typedef struct trelk_TargetMachine trelk_TargetMachine;

/* Callbacks. */
typedef void (*trelk_ErrorHandlerCallback)(const char *Message);
typedef void (*trelk_GlobalVariableCallback)(void *UserData,
                                             TrelkModuleRef Module,
                                             TrelkValueRef GlobalVariable);

/*===-- Version, context and error handler -------------------------------===*/

int32_t trelk_GetStubArchitecture(void);
/* 0x6C00. */
int32_t trelk_GetVersion(void);
/* The major version of the LLVM the library is built on: the bitcode it
   reads and writes is that version's. */
int32_t trelk_GetLLVMMajorVersion(void);

/* The first call in the process initialises LLVM; safe from many threads. */
TrelkContextRef trelk_CreateContext(void);
/* Deletes the context with every module still in it. */
void trelk_DestroyContext(TrelkContextRef Context);
/* The embedded shared module, loaded on first request; owned by the
   context. */
TrelkModuleRef trelk_GetSharedModule(TrelkContextRef Context);

/* Installs the fatal-error callback; only the first call in the process has
   an effect, also after trelk_RemoveErrorHandler. */
void trelk_InstallErrorHandler(trelk_ErrorHandlerCallback Callback);
void trelk_RemoveErrorHandler(void);

/*===-- Host processor ---------------------------------------------------===*/

/* The x86-64 feature level of the host: 0 none, 1 SSE2, 2 adds SSE3, 3 adds
   SSE4.1, 4 adds SSE4.2 and POPCNT, 5 adds AVX, 6 adds AVX2, FMA and F16C. */
int trelk_cpu_get_feature_x86_64(void);

/*===-- Modules and global variables -------------------------------------===*/

/* A new empty module; Name may be NULL. */
TrelkModuleRef trelk_BeginModule(TrelkContextRef Context, const char *Name);
void trelk_EndModule(TrelkModuleRef Module);
/* A deep copy, owned by the caller. */
TrelkModuleRef trelk_CloneModule(TrelkModuleRef Module);
void trelk_DestroyModule(TrelkModuleRef Module);
/* Prints the module's textual IR on standard error. */
void trelk_DumpModule(TrelkModuleRef Module);
/* Copies the module flags, the compile-unit list and "Debug Info Version"
   where the destination has none of its own. */
void trelk_CopyDebugInfoModule(TrelkModuleRef Destination,
                               TrelkModuleRef Source);

/* A private constant byte array of the text and its terminating zero;
   returns the address of its first byte. */
TrelkValueRef trelk_CreateGlobalString(TrelkModuleRef Module, const char *Name,
                                       const char *Text);
/* A private constant byte array of exactly Length bytes (unnamed when Name is
   empty); returns the address of the byte at Index. */
TrelkValueRef trelk_CreateGlobalByteBuffer(TrelkModuleRef Module,
                                           const char *Name,
                                           const uint8_t *Bytes,
                                           uint32_t Length, int32_t Index);
/* An external global variable; Initializer NULL makes a declaration. The
   alignment is the largest power of two not above max(Alignment, 16). */
TrelkValueRef trelk_CreateGlobalVariable(TrelkModuleRef Module,
                                         TrelkTypeRef Type, const char *Name,
                                         bool IsConstant,
                                         TrelkValueRef Initializer,
                                         bool IsExternallyInitialized,
                                         uint32_t Alignment);
/* Calls Callback for each global variable, in the module's order. */
void trelk_ForEachModuleGlobal(TrelkModuleRef Module, void *UserData,
                               trelk_GlobalVariableCallback Callback);
/* Copies the source's global variables into the destination. With
   MergeByName, a global the destination already has (non-local, same name)
   is not copied; it takes the source's alignment when that is larger. */
void trelk_CloneGlobals(TrelkModuleRef Source, TrelkModuleRef Destination,
                        bool MergeByName);

/*===-- Types and struct layouts -----------------------------------------===*/

/* Built-in kinds: 0 void, 1 i1, 2-4 i8/i16/i32 bools, 5-8 unsigned
   i8/i16/i32/i64, 9-12 signed i8/i16/i32/i64, 13 float, 14 double,
   15 metadata, 16 half, 17 pointer, 18 i128. */
TrelkTypeRef trelk_GetBuiltinType(TrelkContextRef Context, int32_t Kind);
/* The pointer type of address space 0; the argument only names the
   context. */
TrelkTypeRef trelk_NewPointerType(TrelkTypeRef AnyType);
TrelkTypeRef trelk_NewVectorType(TrelkTypeRef ElementType, uint32_t Count);
TrelkTypeRef trelk_NewArrayType(TrelkTypeRef ElementType, uint32_t Count);
/* Never variadic. */
TrelkTypeRef trelk_NewFunctionType(TrelkTypeRef ReturnType,
                                   TrelkTypeRef *ParameterTypes,
                                   uint32_t Count);
/* The packed literal structure {First, Second}. */
TrelkTypeRef trelk_CreatePairType(TrelkTypeRef First, TrelkTypeRef Second);

/* A new opaque named structure (Name may be NULL); its alias metadata
   "zraa." + the name it received starts with Flag. Give it its body with
   Begin, one Add per member in order, End. */
TrelkTypeRef trelk_CreateStruct(TrelkModuleRef Module, const char *Name,
                                int32_t Flag);
TrelkStructBodyBuilderRef trelk_BeginStructBody(TrelkModuleRef Module,
                                                TrelkTypeRef Struct,
                                                int32_t Unused);
/* Kind 0 to 3 is recorded for the alias analysis; Name is not used. */
void trelk_AddStructMember(TrelkStructBodyBuilderRef Builder,
                           TrelkTypeRef Type, const char *Name, uint32_t Kind);
/* Sets the body and frees the builder. */
void trelk_EndStructBody(TrelkStructBodyBuilderRef Builder, bool Packed);

/* From the module's data layout: ABI alignment and allocation size in
   bytes. */
uint32_t trelk_TypeAlignment(TrelkModuleRef Module, TrelkTypeRef Type);
uint64_t trelk_TypeAllocSize(TrelkModuleRef Module, TrelkTypeRef Type);
/* Prints the type on standard error. */
void trelk_DumpType(TrelkTypeRef Type);
TrelkTypeRef trelk_GetTypeOfValue(TrelkValueRef Value);
bool trelk_IsVectorType(TrelkTypeRef Type);
TrelkTypeRef trelk_GetArrayElementType(TrelkTypeRef ArrayType);
uint32_t trelk_GetArrayElementCount(TrelkTypeRef ArrayType);

/*===-- Constants --------------------------------------------------------===*/

TrelkValueRef trelk_UndefValue(TrelkTypeRef Type);
/* Integer constants of an integer or integer-vector type (vectors get a
   splat): Bool and UInt zero-extend or truncate the value, Int sign-extends
   or truncates it. */
TrelkValueRef trelk_ConstantBool(TrelkTypeRef Type, uint32_t Value);
TrelkValueRef trelk_ConstantInt(TrelkTypeRef Type, int64_t Value);
TrelkValueRef trelk_ConstantUInt(TrelkTypeRef Type, uint64_t Value);
TrelkValueRef trelk_ConstantFloat32(TrelkContextRef Context, float Value);
TrelkValueRef trelk_ConstantFloat64(TrelkContextRef Context, double Value);
/* The zero of a floating-point, integer, pointer, aggregate or vector type;
   fatal for any other type. */
TrelkValueRef trelk_ConstantZero(TrelkTypeRef Type);
/* A metadata string as a value; NULL gives the empty string. */
TrelkValueRef trelk_MetadataString(TrelkContextRef Context, const char *Text);

/*===-- Function declarations, linkage and attributes --------------------===*/

/* Declares a function: Begin, per parameter Add (optionally followed by the
   range and pointee calls for that parameter), optionally the index, End. */
TrelkFunctionDeclarationBuilderRef trelk_BeginFunction(TrelkModuleRef Module,
                                                       TrelkTypeRef ReturnType,
                                                       uint8_t Unused,
                                                       const char *Name);
/* Extension: 1 signext, 2 zeroext. Passing: 1 byval, 2 sret (both need the
   pointee type), 3 inreg, 4 nonnull and not captured. */
void trelk_AddFunctionParameter(TrelkFunctionDeclarationBuilderRef Builder,
                                TrelkTypeRef Type, const char *Name,
                                bool NoAlias, uint32_t Extension,
                                uint32_t Passing);
/* The inclusive range Low..High of the last parameter, assumed in its body;
   Signedness 1 is signed, any other value unsigned. */
void trelk_AddIntRangeAssumptionToLastParameter(
    TrelkFunctionDeclarationBuilderRef Builder, uint32_t Signedness,
    TrelkValueRef Low, TrelkValueRef High);
void trelk_AddPointeeTypeToLastParameter(
    TrelkFunctionDeclarationBuilderRef Builder, TrelkTypeRef Type);
/* The index number of "trelk.index.meta"; -1 means none. */
void trelk_AddInt64MetadataToFunction(
    TrelkFunctionDeclarationBuilderRef Builder, int64_t Value);
/* Creates the function and frees the builder. */
TrelkValueRef trelk_EndFunction(TrelkFunctionDeclarationBuilderRef Builder);

/* Kinds: 0 exported, 1 external, 2 and 3 internal with the fast calling
   convention, 4 imported, 5 link-once ODR with the fast convention in a
   comdat of its own, 6 internal; other kinds change nothing. Bind the module
   to its target first: the platform decides the details. */
void trelk_SetFunctionLinkage(TrelkValueRef Function, int32_t Kind);
/* Kinds: 0 exported, 1 external and writable, 3 internal, other private. */
void trelk_SetGlobalVariableLinkage(TrelkValueRef GlobalVariable,
                                    int32_t Kind);
/* Makes the global an (external) declaration. */
void trelk_ClearGlobalVariableInitialiser(TrelkValueRef GlobalVariable);
/* Kinds: 0 noinline, 1 alwaysinline, 2 inlinehint, 3 optnone, 4 reads only
   memory, 5 accesses only argument memory, 6 noalias result, 7 noreturn,
   8 cold, 9 SPMD kernel (and noinline), 10 no inline line tables. */
void trelk_SetFunctionAttribute(TrelkValueRef Function, int32_t Kind);
/* Kinds for a pointer parameter: 0 not captured, 1 readonly, 2 nonnull. */
void trelk_SetParameterAttribute(TrelkValueRef Function, uint32_t Index,
                                 int32_t Kind);
/* Levels 1 ssp, 2 sspstrong, 3 sspreq; others add nothing. */
void trelk_SetFunctionStackProtectorLevel(TrelkValueRef Function,
                                          int32_t Level, uint32_t BufferSize);
/* The platform-invoke binding "pinvokeInfo"; NULL counts as empty. */
void trelk_SetFunctionLibraryAndName(TrelkValueRef Function,
                                     const char *Library, const char *Entry);
/* No effect: the float mode applies per module at finalisation. */
void trelk_SetFunctionFloatMode(TrelkValueRef Function, int32_t Mode);
/* Prints the function on standard error. */
void trelk_DumpFunction(TrelkValueRef Function);
/* NULL when the module has no function of that name. */
TrelkValueRef trelk_FindFunctionByName(TrelkModuleRef Module,
                                       const char *Name);
TrelkTypeRef trelk_GetFunctionType(TrelkValueRef Function);
uint32_t trelk_GetFunctionTypeParameterCount(TrelkTypeRef FunctionType);
/* Renames any value; an empty name removes the name. */
void trelk_SetFunctionName(TrelkValueRef Value, const char *Name);
/* The function becomes an external declaration. */
void trelk_DeleteFunctionBody(TrelkValueRef Function);
/* A body-less function with the same type, linkage, attributes, metadata and
   argument names (not the calling convention or visibility). */
TrelkValueRef trelk_CopyFunctionSignature(TrelkValueRef Function,
                                          const char *Name);
bool trelk_IsFunctionWithVoidReturnType(TrelkValueRef Function);
/* The entries of "trelk.index.meta": their count, and entry Index (-1 when
   absent). */
uint32_t trelk_GetMetaCount(TrelkValueRef Function);
int64_t trelk_GetMetaIndex(TrelkValueRef Function, uint32_t Index);
/* Makes the function's name unique per target processor. */
void trelk_RenameFunctionForOneDefinition(TrelkValueRef Function);

/*===-- Function bodies, labels, locals and arguments --------------------===*/

/* Appends the block "entry" to Function and returns a builder at its end;
   DebugModule may be NULL. Every instruction builder takes the builder as
   its first argument and may return a folded constant instead of an
   instruction when all operands are constants. */
TrelkFunctionBodyBuilderRef
trelk_BeginFunctionBody(TrelkValueRef Function,
                        TrelkDebugModuleRef DebugModule);
/* Turns the parameter value ranges of the declaration into assumptions at
   the top of the entry block, then frees the builder. */
void trelk_EndFunctionBody(TrelkFunctionBodyBuilderRef Builder);

/* A new block at the end of the function (unnamed when Name is empty); the
   insertion point does not move. */
TrelkLabelRef trelk_CreateLabel(TrelkFunctionBodyBuilderRef Builder,
                                const char *Name);
/* Falls through into Label unless the current block ends in a terminator,
   then continues at the end of Label. */
void trelk_EmitLabel(TrelkFunctionBodyBuilderRef Builder, TrelkLabelRef Label);
void trelk_Goto(TrelkFunctionBodyBuilderRef Builder, TrelkLabelRef Label);
/* Condition is an i1. */
void trelk_GotoIfElse(TrelkFunctionBodyBuilderRef Builder,
                      TrelkValueRef Condition, TrelkLabelRef IfTrue,
                      TrelkLabelRef IfFalse);
/* Value NULL, or of void type, returns nothing. */
void trelk_Return(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value);
void trelk_Unreachable(TrelkFunctionBodyBuilderRef Builder);
/* A switch without cases, with room for CaseCount of them; returns the
   switch for trelk_AddSwitchCase. */
TrelkValueRef trelk_CreateSwitch(TrelkFunctionBodyBuilderRef Builder,
                                 TrelkValueRef Value, TrelkLabelRef Default,
                                 int32_t CaseCount);
/* Value is an integer constant of the switched type; Builder is not used. */
void trelk_AddSwitchCase(TrelkFunctionBodyBuilderRef Builder,
                         TrelkValueRef Switch, TrelkValueRef Value,
                         TrelkLabelRef Label);

/* A stack slot for one value of Type, placed at the top of the entry block
   (in front of earlier locals); the insertion point does not move. A
   non-zero Alignment is rounded down to a power of two, 0 takes the
   preferred alignment of the type. */
TrelkValueRef trelk_CreateLocalVariable(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkTypeRef Type, const char *Name,
                                        uint32_t Alignment);
TrelkValueRef trelk_LoadLocal(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Local);
/* Returns the store, or for a zero aggregate the memset that clears the
   slot. */
TrelkValueRef trelk_StoreLocal(TrelkFunctionBodyBuilderRef Builder,
                               TrelkValueRef Local, TrelkValueRef Value);
/* The slot itself; emits nothing. */
TrelkValueRef trelk_LoadLocalAddress(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Local);
/* A load of the parameter's stack slot once
   trelk_MirrorParametersToStackSlot has made one, else the argument. */
TrelkValueRef trelk_LoadArgument(TrelkFunctionBodyBuilderRef Builder,
                                 uint32_t Index);
/* llvm.stacksave and llvm.frameaddress(0) on pointers of address space 0. */
TrelkValueRef trelk_GetStackPointer(TrelkFunctionBodyBuilderRef Builder);
TrelkValueRef trelk_GetFramePointer(TrelkFunctionBodyBuilderRef Builder);
/* Prints the value's textual IR on standard error, without a newline. */
void trelk_DumpValue(TrelkValueRef Value);

/*===-- Target machines --------------------------------------------------===*/

/* Platform 0 to 20 selects the triple; Processor is a trelk_TargetCpu:
   0 auto, 1 x86_sse2, 2 x86_sse4, 3 x64_sse2, 4 x64_sse4, 5 avx, 6 avx2,
   7 wasm32, 8 armv7a, 9 armv8a, 10 arm_thumb2, 11 armv8a_halffp, 12 armv9a,
   13 wasm64. OSVersion is read on the Apple mobile platforms 4, 12, 18, 19.
   ObjectFormat (0 ELF, 1 COFF, 2 Mach-O, 3 WebAssembly, other: the triple's
   own) is read when not InMemory. Optimisation level 2 or 3 selects the code
   generator's level, others no optimisation with fast instruction
   selection. Float mode 2 strict, 3 fast. Never NULL: failures are fatal. */
trelk_TargetMachine *
trelk_CreateTargetMachine(int32_t Platform, const char *OSVersion,
                          uint32_t Processor, bool InMemory,
                          int32_t ObjectFormat, int32_t PrecisionLevel,
                          int32_t OptimizationLevel, int32_t FloatMode,
                          int32_t BranchProtection, bool WasmThreads);
/* Not for a target machine that a JIT took over. */
void trelk_DestroyTargetMachine(trelk_TargetMachine *TargetMachine);
/* The processor for code that runs on this host: 3, 4, 5 or 6. */
uint32_t trelk_GetTargetCpuFromHost(void);

/*===-- Binding, finalisation and the context-save switch ----------------===*/

/* Binds the module: the processor flag "movra.trelk.target.meta" (unless
   present), the PIC level where the platform needs it, the triple and the
   data layout. Precedes everything that needs the processor or the data
   layout. */
void trelk_SetTargetMachineForModule(TrelkModuleRef Module,
                                     trelk_TargetMachine *TargetMachine);
/* Gives intrinsic declarations their bodies, applies the float mode and the
   code-generation attributes; precedes optimisation. */
void trelk_FinalizeModule(TrelkModuleRef Module,
                          trelk_TargetMachine *TargetMachine);
/* Export wrappers of the module save the extra register context. */
void trelk_EnableContextSavePassForModule(TrelkModuleRef Module);

#ifdef __cplusplus
}
#endif

#endif
