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
#include <stddef.h>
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
typedef struct TrelkOpaqueConstantAggregateBuilder
    *TrelkConstantAggregateBuilderRef;
typedef struct TrelkOpaqueCallBuilder *TrelkCallBuilderRef;
/* The instruction builder of one function body. */
typedef struct TrelkOpaqueFunctionBodyBuilder *TrelkFunctionBodyBuilderRef;
/* The debug-information builder of one module. */
typedef struct TrelkOpaqueDebugModule *TrelkDebugModuleRef;
/* Debug metadata: files, scopes, types and subprograms. */
typedef struct TrelkOpaqueMetadata *TrelkMetadataRef;
/* One-shot debug builders, from their Begin call to their End call. */
typedef struct TrelkOpaqueDebugStructBodyBuilder
    *TrelkDebugStructBodyBuilderRef;
typedef struct TrelkOpaqueDebugFunctionBuilder *TrelkDebugFunctionBuilderRef;
/* A variable's declaration record. */
typedef struct TrelkOpaqueDebugRecord *TrelkDebugRecordRef;
/* A target machine: platform, processor and the settings later stages
   read. */
typedef struct trelk_TargetMachine trelk_TargetMachine;
/* An in-memory compiler, from trelk_CreateJIT to trelk_DestroyJIT. */
typedef struct TrelkOpaqueJit *TrelkJitRef;

/* Callbacks. */
typedef void (*trelk_ErrorHandlerCallback)(const char *Message);
typedef void (*trelk_GlobalVariableCallback)(void *UserData,
                                             TrelkModuleRef Module,
                                             TrelkValueRef GlobalVariable);
/* Output: Length bytes at Bytes, in order. */
typedef void (*trelk_WriteCallback)(void *UserData, const char *Bytes,
                                    size_t Length);
/* Replaces Length bytes of earlier output, Offset bytes from its start. */
typedef void (*trelk_PositionedWriteCallback)(void *UserData, const char *Bytes,
                                              size_t Length, uint64_t Offset);
/* A message of Length bytes, not necessarily NUL-terminated. */
typedef void (*trelk_MessageCallback)(void *UserData, const char *Text,
                                      size_t Length);
/* One line of a machine-code listing. */
typedef void (*trelk_ListingCallback)(const char *Line);
/* An optimiser diagnostic. Code and Location are those of the library's own
   diagnostics, 0 and "" for LLVM's; Severity 0 error, 1 warning, 2 remark or
   note. Both texts are NUL-terminated (the lengths exclude the NUL) and
   valid only during the call. */
typedef void (*trelk_DiagnosticCallback)(void *UserData, uint32_t Code,
                                         int32_t Severity, const char *Location,
                                         size_t LocationLength,
                                         const char *Message,
                                         size_t MessageLength);
/* One NUL-terminated name, valid only during the call. */
typedef void (*trelk_NameCallback)(const char *Name);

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
   alignment is the largest power of two not above max(Alignment, 16).
   Optimisation at levels 2 and 3 makes constant a defined global that no
   code of its module writes: one that other modules or the host write must
   be created externally initialised (names ending in "_Ptr" excepted). */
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

/*===-- Memory, aggregates and constants ---------------------------------===*/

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

/* Constant aggregates: Begin, one Add per element in order, End. Kind 0 is a
   vector and 1 an array of Type, whose elements of another type are bit-cast
   to it; 2 is a structure of the structure type Type (fatal for any other
   type). End returns the aggregate (NULL for other kinds and for a vector
   without elements) and frees the builder. */
TrelkConstantAggregateBuilderRef
trelk_BeginConstantAggregate(int32_t Kind, TrelkTypeRef Type);
void trelk_AddConstantAggregateValue(TrelkConstantAggregateBuilderRef Builder,
                                     TrelkValueRef Value);
TrelkValueRef
trelk_EndConstantAggregate(TrelkConstantAggregateBuilderRef Builder);

/* Alignments are byte counts: 0 keeps LLVM's default, other values are
   rounded down to a power of two. */

/* A getelementptr over ElementType without inbounds. */
TrelkValueRef trelk_GetElementAddress(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkTypeRef ElementType,
                                      TrelkValueRef Pointer,
                                      TrelkValueRef *Indices, uint32_t Count);
/* Atomic loads are sequentially consistent; invariant loads share the
   module's node "trelk.invariant"; dereferenceable (for pointer loads)
   covers the allocation size of Type. */
TrelkValueRef trelk_Load(TrelkFunctionBodyBuilderRef Builder, TrelkTypeRef Type,
                         TrelkValueRef Pointer, uint32_t Alignment,
                         bool IsVolatile, bool IsAtomic, bool IsInvariant,
                         bool IsDereferenceable);
/* Returns the store, or for a zero aggregate of more than 128 bytes the
   memset that replaces it. */
TrelkValueRef trelk_Store(TrelkFunctionBodyBuilderRef Builder,
                          TrelkValueRef Pointer, TrelkValueRef Value,
                          uint32_t Alignment, bool IsVolatile);
/* Byte is an i8; Size an integer of any width. */
TrelkValueRef trelk_Memset(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Destination, TrelkValueRef Byte,
                           TrelkValueRef Size, uint32_t Alignment,
                           bool IsVolatile);
/* The alignment applies to both pointers. */
TrelkValueRef trelk_Memcpy(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Destination, TrelkValueRef Source,
                           TrelkValueRef Size, uint32_t Alignment,
                           bool IsVolatile);
TrelkValueRef trelk_Memmove(TrelkFunctionBodyBuilderRef Builder,
                            TrelkValueRef Destination, TrelkValueRef Source,
                            TrelkValueRef Size, uint32_t Alignment,
                            bool IsVolatile);
/* ArraySize NULL allocates one value; 0 alignment takes the preferred one.
   AtEntry places the alloca at the top of the entry block and leaves the
   insertion point where it was. */
TrelkValueRef trelk_Alloca(TrelkFunctionBodyBuilderRef Builder,
                           TrelkTypeRef Type, TrelkValueRef ArraySize,
                           uint32_t Alignment, bool AtEntry);
TrelkValueRef trelk_ExtractFromAggregate(TrelkFunctionBodyBuilderRef Builder,
                                         TrelkValueRef Aggregate,
                                         uint32_t Index);
TrelkValueRef trelk_InsertIntoAggregate(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Aggregate,
                                        TrelkValueRef Value, uint32_t Index);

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

/*===-- Cloning ----------------------------------------------------------===*/

/* Copies Source's body into the declaration Destination (same type), with
   the globals it reads and, recursively, its callees: a callee the
   destination module already has by name is used, one with a body is
   copied as link-once ODR with the fast calling convention, others are
   declared. With TagForTargetCpu, Destination's name becomes unique per
   target processor. TargetMachine is not read. */
void trelk_CloneFunctionInto(trelk_TargetMachine *TargetMachine,
                             TrelkValueRef Destination, TrelkValueRef Source,
                             bool TagForTargetCpu);
/* An external declaration of Function in Module, whose context may differ:
   the type and attributes are rebuilt there, named structures as new
   structures of the same name. */
TrelkValueRef trelk_CloneFunctionWithoutBodyToModule(TrelkValueRef Function,
                                                     TrelkModuleRef Module);
/* Copies linkage, visibility, DLL storage, calling convention, dso_local and
   unnamed_addr; removes Destination's comdat when Source has none. */
void trelk_CopyFunctionLinkage(TrelkValueRef Destination,
                               TrelkValueRef Source);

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

/*===-- Debug information ------------------------------------------------===*/

/* Flags: 2 DWARF instead of CodeView, 4 optimised code, 8 line tables only;
   any bit other than 4 asks for debug information. Without bit 2 the module
   flag "CodeView" is added: LLVM then writes CodeView for Windows targets
   and no debug sections at all for ELF, Mach-O and WebAssembly, so DWARF
   targets need bit 2. Adds "Debug Info Version" 3 unless the module has
   one, and the compile unit of FileName in Directory, produced by "Trelk
   0.0.108.0 (Frontend Version : " + FrontEndVersion + ")". */
TrelkDebugModuleRef trelk_CreateDebugModule(TrelkModuleRef Module,
                                            uint32_t Flags,
                                            const char *FileName,
                                            const char *Directory,
                                            const char *FrontEndVersion);
/* With a Checksum (hex digits) and a non-zero ChecksumKind, the checksum is
   SHA-1 for kind 1, SHA-256 for other kinds; one of another length is left
   out. DWARF carries only MD5 checksums: SHA ones show in CodeView. */
TrelkMetadataRef trelk_CreateDebugFile(TrelkDebugModuleRef DebugModule,
                                       const char *FileName,
                                       const char *Directory,
                                       const char *Checksum,
                                       int32_t ChecksumKind);
/* Frees the builder; the debug information stays in the module. NULL does
   nothing. */
void trelk_DestroyDebugModule(TrelkDebugModuleRef DebugModule);
/* Call once, after the last debug call. A non-zero DeleteTemporaries turns
   structures declared but never given a body into declarations; with 0 they
   stay forward references, which the verifier rejects. */
void trelk_FinalizeDebugModule(TrelkDebugModuleRef DebugModule,
                               int32_t DeleteTemporaries);
TrelkMetadataRef trelk_CreateDebugLexicalBlock(TrelkDebugModuleRef DebugModule,
                                               TrelkMetadataRef Scope,
                                               TrelkMetadataRef File);
/* Later instructions carry Line in Scope (a subprogram or a block); the
   function takes Scope as its subprogram when it has none. A NULL Scope
   changes nothing. */
void trelk_SetCurrentDebugLocation(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkMetadataRef Scope, uint32_t Line);
/* The built-in kinds of trelk_GetBuiltinType under their managed names
   ("bool", "byte", "ushort", "uint", "ulong", "sbyte", "short", "int",
   "long", "float", "double", "half", a pointer to "byte", "UInt128"); NULL
   for kinds 0, 15 and above 18. */
TrelkMetadataRef trelk_GetDebugBuiltinType(TrelkDebugModuleRef DebugModule,
                                           int32_t Kind);
/* Pointers have the data layout's size of address space 0. */
TrelkMetadataRef trelk_NewDebugPointerType(TrelkDebugModuleRef DebugModule,
                                           TrelkMetadataRef PointeeType);
TrelkMetadataRef trelk_NewDebugVectorType(TrelkDebugModuleRef DebugModule,
                                          TrelkMetadataRef ElementType,
                                          uint32_t Count);
TrelkMetadataRef trelk_NewDebugArrayType(TrelkDebugModuleRef DebugModule,
                                         TrelkMetadataRef ElementType,
                                         uint32_t Count);
/* The packed structure "trelk.pair_<first>_<second>" of trelk_CreatePairType,
   its members named after their types. */
TrelkMetadataRef trelk_CreateDebugPairType(TrelkDebugModuleRef DebugModule,
                                           TrelkMetadataRef FirstType,
                                           TrelkMetadataRef SecondType);
/* A forward-declared structure (Name may be NULL), usable at once; give it
   its body with Begin, one Add per member of the IR structure in order,
   End. End lays the members out as the IR structure and returns the
   structure, which replaces the forward declaration; NULL for a NULL
   builder. */
TrelkMetadataRef trelk_CreateDebugStruct(TrelkDebugModuleRef DebugModule,
                                         const char *Name);
TrelkDebugStructBodyBuilderRef
trelk_BeginDebugStructBody(TrelkDebugModuleRef DebugModule,
                           TrelkTypeRef StructType,
                           TrelkMetadataRef ForwardDeclaration, int32_t Unused);
/* A NULL builder does nothing. */
void trelk_AddDebugStructMember(TrelkDebugStructBodyBuilderRef Builder,
                                TrelkMetadataRef Type, const char *Name);
TrelkMetadataRef
trelk_EndDebugStructBody(TrelkDebugStructBodyBuilderRef Builder);

/* Subprograms: Begin, one Add per parameter in order, End. With a structure
   as Owner the subprogram is its method; parameter ThisIndex (from 0; any
   other value marks none) is the object pointer. End returns the subprogram
   (NULL for a NULL builder) and frees the builder; the first
   trelk_SetCurrentDebugLocation in its scope attaches it. */
TrelkDebugFunctionBuilderRef
trelk_BeginDebugFunction(TrelkDebugModuleRef DebugModule, const char *Name,
                         const char *LinkageName, TrelkMetadataRef ReturnType,
                         TrelkMetadataRef Owner, int32_t ThisIndex);
/* Name is not used; a NULL builder does nothing. */
void trelk_AddDebugFunctionParameter(TrelkDebugFunctionBuilderRef Builder,
                                     TrelkMetadataRef Type, const char *Name);
TrelkMetadataRef trelk_EndDebugFunction(TrelkDebugFunctionBuilderRef Builder,
                                        TrelkMetadataRef File, uint32_t Line);
/* Declares a variable at Storage (a stack slot, or an argument): automatic
   for ArgumentNumber -1, else parameter ArgumentNumber (from 1). Returns the
   declaration, or NULL, declaring nothing, in a line-tables-only debug
   module. */
TrelkDebugRecordRef trelk_CreateDebugLocalVariable(
    TrelkDebugModuleRef DebugModule, TrelkValueRef Storage,
    TrelkMetadataRef Scope, TrelkMetadataRef Type, const char *Name,
    TrelkMetadataRef File, uint32_t Line, int32_t ArgumentNumber);
/* Appends (Type, DebugType) to the named metadata "trelk.typemap"; nothing
   for a pointer Type or a NULL DebugType. Type needs a null constant. */
void trelk_BindTypeAndDebugType(TrelkModuleRef Module, TrelkTypeRef Type,
                                TrelkMetadataRef DebugType);
/* Copies every argument into a stack slot named after it, which later
   trelk_LoadArgument calls read, and declares the slot as the parameter
   (nothing declared in a line-tables-only module). The function must have
   its subprogram and the builder a debug module. */
void trelk_MirrorParametersToStackSlot(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkMetadataRef Scope,
                                       TrelkMetadataRef File, uint32_t Line);

/*===-- Arithmetic, comparison and conversion ----------------------------===*/

/* The first operand's type chooses the instruction: floating point (scalar or
   vector) gives the floating-point form, anything else the integer form. Both
   operands have the same type. NoWrap sets nuw and nsw on integer add, sub
   and mul; a non-zero Signed selects sdiv, srem and ashr (never exact).
   Integer operands only: And, Or, Xor, Not, the shifts (shl without wrap
   flags). */
TrelkValueRef trelk_Add(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B, bool NoWrap);
TrelkValueRef trelk_Sub(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B, bool NoWrap);
TrelkValueRef trelk_Mul(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B, bool NoWrap);
TrelkValueRef trelk_Div(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B, int32_t Signed);
TrelkValueRef trelk_Rem(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B, int32_t Signed);
TrelkValueRef trelk_And(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B);
TrelkValueRef trelk_Or(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                       TrelkValueRef B);
TrelkValueRef trelk_Xor(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A,
                        TrelkValueRef B);
/* Xor with all ones. */
TrelkValueRef trelk_Not(TrelkFunctionBodyBuilderRef Builder,
                        TrelkValueRef Value);
/* fneg, or sub from zero without wrap flags. */
TrelkValueRef trelk_Neg(TrelkFunctionBodyBuilderRef Builder,
                        TrelkValueRef Value);
TrelkValueRef trelk_ShiftLeft(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Value, TrelkValueRef Amount);
TrelkValueRef trelk_ShiftRight(TrelkFunctionBodyBuilderRef Builder,
                               TrelkValueRef Value, TrelkValueRef Amount,
                               int32_t Signed);

/* Comparisons give an i1, or a vector of i1 for vector operands. Integers
   and pointers compare signed, or unsigned with UnsignedOrUnordered;
   floating-point values compare ordered, or unordered with
   UnsignedOrUnordered. */
TrelkValueRef trelk_CompareLessOrEqual(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef A, TrelkValueRef B,
                                       bool UnsignedOrUnordered);
TrelkValueRef trelk_CompareLessThan(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef A, TrelkValueRef B,
                                    bool UnsignedOrUnordered);
TrelkValueRef trelk_CompareGreaterOrEqual(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef A, TrelkValueRef B,
                                          bool UnsignedOrUnordered);
TrelkValueRef trelk_CompareGreaterThan(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef A, TrelkValueRef B,
                                       bool UnsignedOrUnordered);
/* icmp eq / fcmp oeq and icmp ne / fcmp une; two scalar pointers are
   compared as i64. */
TrelkValueRef trelk_CompareEqual(TrelkFunctionBodyBuilderRef Builder,
                                 TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_CompareNotEqual(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef A, TrelkValueRef B);

/* The cast LLVM chooses for the two signednesses, where only the value 1
   means signed. A signed integer reaching a wider pointer is sign-extended
   first, by the module's data layout (bind the module to its target
   first). */
TrelkValueRef trelk_ConvertTo(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Value, int32_t SourceSigned,
                              TrelkTypeRef Type, int32_t DestinationSigned);
/* An i1 as it is; the i1 behind a sext of an i1; otherwise Value != 0, with
   NaN false (fcmp one) for a scalar floating-point value. */
TrelkValueRef trelk_ConvertToBool1(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef Value);
/* zext to an integer type, uitofp to a floating-point type. */
TrelkValueRef trelk_ConvertBool1To(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef Value, TrelkTypeRef Type);
TrelkValueRef trelk_PointerToInt(TrelkFunctionBodyBuilderRef Builder,
                                 TrelkValueRef Pointer, TrelkTypeRef Type);
TrelkValueRef trelk_IntToPointer(TrelkFunctionBodyBuilderRef Builder,
                                 TrelkValueRef Value, TrelkTypeRef Type);
/* With a NULL builder, Value is a constant and the result its constant
   bitcast. */
TrelkValueRef trelk_BitCastTo(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Value, TrelkTypeRef Type);
/* The allocation size of Type as an i64 constant expression; the first
   argument is not used. */
TrelkValueRef trelk_SizeOf(void *Unused, TrelkTypeRef Type);
/* Condition is an i1 or a vector of i1. */
TrelkValueRef trelk_Select(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Condition, TrelkValueRef IfTrue,
                           TrelkValueRef IfFalse);

/*===-- Calls and memory compare -----------------------------------------===*/

/* Calls: Begin, one Add per argument in order, optionally the range, End.
   Tail kinds: 1 notail, 2 tail, 3 musttail, others none. A direct call takes
   the callee's calling convention, parameter attributes and noalias result;
   an indirect call takes nothing (see trelk_CopyFunctionAttributesToCall).
   Of these, only trelk_EndCall uses its Builder argument. */
TrelkCallBuilderRef trelk_BeginCall(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef Callee, int32_t TailKind);
TrelkCallBuilderRef trelk_BeginIndirectCall(TrelkFunctionBodyBuilderRef Builder,
                                            TrelkValueRef CalleePointer,
                                            TrelkTypeRef FunctionType,
                                            int32_t TailKind);
void trelk_AddCallArgument(TrelkFunctionBodyBuilderRef Builder,
                           TrelkCallBuilderRef Call, TrelkValueRef Value);
/* The result lies in Low..High inclusive (integer constants at least as wide
   as the result); High + 1 wraps around. */
void trelk_AddReturnIntRangeAssumptionToCall(
    TrelkFunctionBodyBuilderRef Builder, TrelkCallBuilderRef Call,
    TrelkValueRef Low, TrelkValueRef High);
/* Emits the call and frees the call builder. */
TrelkValueRef trelk_EndCall(TrelkFunctionBodyBuilderRef Builder,
                            TrelkCallBuilderRef Call);
/* Replaces all attributes of the call with the function's. */
void trelk_CopyFunctionAttributesToCall(TrelkValueRef Function,
                                        TrelkValueRef Call);
/* The i32 result of "movra.trelk.memcmp"(Lhs, Rhs, Length), Length an i64;
   the optimiser gives it its implementation. */
TrelkValueRef trelk_Memcmp(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Lhs, TrelkValueRef Rhs,
                           TrelkValueRef Length);

/*===-- Atomics and vectors ----------------------------------------------===*/

/* Sequentially consistent, at the natural alignment of the value; each
   returns the value that was in memory before. Add and Sub take integers.
   Pointers are exchanged as integers of the pointer's width, floating-point
   values compare-exchange their bits; the compare-exchange does not say
   whether it stored: compare the result with Expected. */
TrelkValueRef trelk_AtomicAdd(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Pointer, TrelkValueRef Value);
TrelkValueRef trelk_AtomicSub(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Pointer, TrelkValueRef Value);
TrelkValueRef trelk_AtomicExchange(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef Pointer, TrelkValueRef Value);
TrelkValueRef trelk_AtomicCompareExchange(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef Pointer,
                                          TrelkValueRef Expected,
                                          TrelkValueRef NewValue);
void trelk_AtomicMemoryBarrier(TrelkFunctionBodyBuilderRef Builder);

/* Lanes below the vector's length; fixed lanes become i64 constants. */
TrelkValueRef trelk_VectorGetComponent(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef Vector,
                                       TrelkValueRef Index);
TrelkValueRef trelk_VectorGetComponentFixed(TrelkFunctionBodyBuilderRef Builder,
                                            TrelkValueRef Vector,
                                            uint32_t Lane);
TrelkValueRef trelk_VectorSetComponent(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef Vector,
                                       TrelkValueRef Element,
                                       TrelkValueRef Index);
TrelkValueRef trelk_VectorSetComponentFixed(TrelkFunctionBodyBuilderRef Builder,
                                            TrelkValueRef Vector,
                                            TrelkValueRef Element,
                                            uint32_t Lane);
/* Mask is a constant vector of lane numbers in which the lanes of B follow
   those of A; undefined mask elements give undefined lanes. */
TrelkValueRef trelk_VectorShuffle(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B,
                                  TrelkValueRef Mask);
TrelkValueRef trelk_VectorShuffleFixed(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef A, TrelkValueRef B,
                                       const uint32_t *Lanes, uint32_t Count);
/* A vector of Count lanes, at most 8, from a scalar (a splat) or a vector
   of at most 8 lanes: narrowing keeps the first lanes, widening fills the
   new lanes with the first lane, or leaves them undefined with
   UndefinedTail. */
TrelkValueRef trelk_ConvertToVector(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef Value, uint32_t Count,
                                    bool UndefinedTail);

/*===-- Platform glue ----------------------------------------------------===*/

/* Aborts. Generated code aborts a job by calling the handler held in a
   global "trelk_abort_Ptr" with two pointers. Where the module's aborts
   return by long jump (it called trelk_SetJump), a handler that returns
   lands back at the job's set-jump, whose buffer the runtime's
   "trelk_get_ptr_context" returns (the module declares it; optimising such
   a module with aborts but without it is a fatal error naming it); else the
   handler must not return.
   At optimisation levels 2 and 3 a guarded abort (the load of the handler
   and its call in a block entered from a conditional branch, the arguments
   constants or values computed outside that block) becomes a call that
   loops may vectorise. Such an abort does not order memory as the scalar code
   does: in a vectorised loop it fires at the start of the vector step that
   holds the failing iteration (with that iteration's arguments), so stores
   of that step, stores to a loop-invariant address (sunk after the loop)
   and neighbouring stores that the SLP vectoriser merges across the check
   (aarch64: out[0] = 11; check; out[1] = 22 becomes one store after the
   check) may be missing when the handler runs. */

/* Installs the abort trampoline at the insertion point when a module of
   Modules (null entries skipped) has a global "trelk_abort_Ptr": the
   trampoline restores xmm6-xmm15 from the thread's newest context record,
   if there is one, unlinks it and calls the handler it replaced. Emits
   nothing on a module bound to another architecture than x86-64. */
void trelk_AbortTrampoline(TrelkFunctionBodyBuilderRef Builder,
                           TrelkModuleRef *Modules, int32_t Count);
/* Calls the runtime's frame registration (the function in
   "trelk_register_frame_info_Ptr", unless null) with the module's .eh_frame
   and an 8-pointer buffer; the builder continues after it. Emits nothing on
   Mach-O, whose unwinder finds frames itself. At most once per module. */
void trelk_RegisterFrameInfo(TrelkModuleRef Module,
                             TrelkFunctionBodyBuilderRef Builder);
/* Set-jump on Buffer: 0 on the direct return, non-zero after a long jump
   (compare with 0 only). On 64-bit Arm the C library's setjmp (Buffer holds
   a jmp_buf), elsewhere LLVM's built-in (five pointers). The module must be
   bound to its target. WebAssembly has no long jumps: set-jump answers 0
   and a long jump traps, so an abort whose handler returns ends the
   instance. */
TrelkValueRef trelk_SetJump(TrelkFunctionBodyBuilderRef Builder,
                            TrelkValueRef Buffer);
/* Long jump to Buffer; the caller ends the block (unreachable). */
void trelk_LongJump(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Buffer);
/* The call of llvm.debugtrap. */
TrelkValueRef trelk_DebugTrap(TrelkFunctionBodyBuilderRef Builder);

/*===-- Intrinsic entry points -------------------------------------------===*/

/* The library's own intrinsics: each declares (once per name) and calls
   "trelk.intrinsic.<base>.<number>.<argument tags>", which finalisation or
   optimisation gives a body. The result has the type of the first argument,
   except where noted. */
TrelkValueRef trelk_Intrinsic_acos(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_acosh(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_asin(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_asinh(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_atan(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_atanh(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cbrt(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cos(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cosh(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cospi(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_erfc(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_erf(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_exp10(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_exp2(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_exp(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_expm1(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_frfrexp(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_lgamma(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_log10(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_log1p(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_log(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_sin(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_popcount(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_lzcnt(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_tzcnt(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_sinh(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_sinpi(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_tan(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_tanh(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_tgamma(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_sqrt(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_floor(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_ceil(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_trunc(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_round(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_rint(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_sign(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_abs(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_log2(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_atan2(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_fdim(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_fmod(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_hypot(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_ldexp(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_nextafter(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_pow(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_copysign(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_max(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_maxnum(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_maxUnsigned(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_min(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_minnum(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_minUnsigned(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef A, TrelkValueRef B);
TrelkValueRef trelk_Intrinsic_fma(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B,
                                  TrelkValueRef C);
TrelkValueRef trelk_Intrinsic_mad(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B,
                                  TrelkValueRef C);
/* The element type of a vector first argument. */
TrelkValueRef trelk_Intrinsic_dot(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef A, TrelkValueRef B);
/* Reductions: the element type of a vector argument. */
TrelkValueRef trelk_Intrinsic_cmax(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cmaxUnsigned(TrelkFunctionBodyBuilderRef Builder,
                                           TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cmin(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_cminUnsigned(TrelkFunctionBodyBuilderRef Builder,
                                           TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_csum(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkValueRef X);
/* An i32 result. */
TrelkValueRef trelk_Intrinsic_ilogb(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_bitmask(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_any(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
TrelkValueRef trelk_Intrinsic_all(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef X);
/* compress(vector, output pointer, mask): the number of lanes written. */
TrelkValueRef trelk_Intrinsic_compress(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef A, TrelkValueRef B,
                                       TrelkValueRef C);
/* sincos(x, sine pointer, cosine pointer). */
void trelk_Intrinsic_sincos(TrelkFunctionBodyBuilderRef Builder,
                            TrelkValueRef A, TrelkValueRef B, TrelkValueRef C);

/* Alias and vectorisation expectations, checked and removed by the
   optimiser; Location is a metadata string (trelk_MetadataString) naming
   the source location. */
TrelkValueRef trelk_Intrinsic_expectAlias(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef A, TrelkValueRef SizeA,
                                          TrelkValueRef B, TrelkValueRef SizeB,
                                          TrelkValueRef Location);
TrelkValueRef trelk_Intrinsic_expectNoAlias(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef SizeA,
    TrelkValueRef B, TrelkValueRef SizeB, TrelkValueRef Location);
TrelkValueRef
trelk_Intrinsic_expectVectorized(TrelkFunctionBodyBuilderRef Builder,
                                 TrelkValueRef Location);
TrelkValueRef
trelk_Intrinsic_expectNotVectorized(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef Location);
/* The x86 control and status register (MXCSR); setcsr returns NULL. */
TrelkValueRef trelk_Intrinsic_x86getcsr(TrelkFunctionBodyBuilderRef Builder);
TrelkValueRef trelk_Intrinsic_x86setcsr(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Value);
/* ReadWrite and Locality are i32 constants. */
TrelkValueRef trelk_Intrinsic_prefetch(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef Pointer,
                                       TrelkValueRef ReadWrite,
                                       TrelkValueRef Locality);
/* NULL where the module's architecture has no pause hint (Thumb, WebAssembly).
 */
TrelkValueRef trelk_Intrinsic_pause(TrelkFunctionBodyBuilderRef Builder);
TrelkValueRef trelk_Intrinsic_likely(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Value);
TrelkValueRef trelk_Intrinsic_unlikely(TrelkFunctionBodyBuilderRef Builder,
                                       TrelkValueRef Value);
TrelkValueRef trelk_Intrinsic_assume(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Value);
TrelkValueRef trelk_Intrinsic_is_constant(TrelkFunctionBodyBuilderRef Builder,
                                          TrelkValueRef Value);
/* Sequentially consistent; the old value. */
TrelkValueRef trelk_Intrinsic_atomic_and(TrelkFunctionBodyBuilderRef Builder,
                                         TrelkValueRef Pointer,
                                         TrelkValueRef Value);
TrelkValueRef trelk_Intrinsic_atomic_or(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Pointer,
                                        TrelkValueRef Value);

/*===-- Intrinsics by name -----------------------------------------------===*/

/* A processor intrinsic by name, emitted at once with the given values:
   "llvm." names call that LLVM intrinsic, whose overload types are
   ReturnOverload (unless NULL) followed by the type of each value whose bit
   is set in OverloadMask, and whose last operand is Immediate as an integer
   of ImmediateWidth bits (8, 16, 32 or 64) unless Immediate is -1;
   "trelk_armneon_" and "trelk_arm64_" names call the function of that name
   of the embedded Arm modules (fatal when the module is not for Arm or the
   function does not exist, unless the module already declares the name);
   other names are emulated in plain IR. NULL, with nothing emitted, for an
   unknown name, a known one with another number of values, an immediate or
   operands the emulation does not support, an immediate width outside
   those four, or fewer overload types than the LLVM intrinsic takes. */
TrelkValueRef trelk_Intrinsic_byname0(TrelkFunctionBodyBuilderRef Builder,
                                      const char *Name, int32_t Immediate,
                                      int32_t OverloadMask,
                                      int32_t ImmediateWidth,
                                      TrelkTypeRef ReturnOverload);
TrelkValueRef trelk_Intrinsic_byname1(TrelkFunctionBodyBuilderRef Builder,
                                      const char *Name, TrelkValueRef A1,
                                      int32_t Immediate, int32_t OverloadMask,
                                      int32_t ImmediateWidth,
                                      TrelkTypeRef ReturnOverload);
TrelkValueRef trelk_Intrinsic_byname2(TrelkFunctionBodyBuilderRef Builder,
                                      const char *Name, TrelkValueRef A1,
                                      TrelkValueRef A2, int32_t Immediate,
                                      int32_t OverloadMask,
                                      int32_t ImmediateWidth,
                                      TrelkTypeRef ReturnOverload);
TrelkValueRef trelk_Intrinsic_byname3(TrelkFunctionBodyBuilderRef Builder,
                                      const char *Name, TrelkValueRef A1,
                                      TrelkValueRef A2, TrelkValueRef A3,
                                      int32_t Immediate, int32_t OverloadMask,
                                      int32_t ImmediateWidth,
                                      TrelkTypeRef ReturnOverload);
TrelkValueRef trelk_Intrinsic_byname4(TrelkFunctionBodyBuilderRef Builder,
                                      const char *Name, TrelkValueRef A1,
                                      TrelkValueRef A2, TrelkValueRef A3,
                                      TrelkValueRef A4, int32_t Immediate,
                                      int32_t OverloadMask,
                                      int32_t ImmediateWidth,
                                      TrelkTypeRef ReturnOverload);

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

/*===-- In-memory compiler and raw memory --------------------------------===*/

/* An engine over the target machine, which it takes over: the record stays
   usable for binding modules until trelk_DestroyJIT and is then dead, never
   passed to trelk_DestroyTargetMachine. The context outlives the engine. */
TrelkJitRef trelk_CreateJIT(TrelkContextRef Context,
                            trelk_TargetMachine *TargetMachine);
/* Hands a bound module to the engine, which owns it from then on;
   link-once-ODR functions become internal. Fatal for an unbound module. */
void trelk_JITRegisterModule(TrelkJitRef Jit, TrelkModuleRef Module);
/* Stores Address into the pointer slot Name + "_Ptr" of a registered module,
   compiling that module, and returns the slot's address; NULL, storing
   nothing, when no registered module defines the slot. */
void *trelk_JITRegisterExternalFunction(TrelkJitRef Jit, void *Unused,
                                        const char *Name, void *Address);
/* The address of the function Name of Module, compiled with what it needs;
   0 when Module has no function of that name. An external function that
   neither the modules nor the process provide is fatal. With Listing (may be
   NULL) and a disassembler for the host, lists every function compiled so
   far: a header "function <name>:\n", with " (main)" before the newline for
   Name, then one line per instruction. */
uint64_t trelk_JITCompileFunction(TrelkJitRef Jit, TrelkModuleRef Module,
                                  const char *Name,
                                  trelk_ListingCallback Listing);
/* Deletes the engine with its modules and target machine. */
void trelk_DestroyJIT(TrelkJitRef Jit);

/* A fresh mapping of whole pages; Flags bit 0 read, bit 1 write, bit 2
   execute, higher bits ignored. NULL when mapping fails. Fatal for no access
   and for write and execute without read. */
void *trelk_AllocateMemory(uint32_t Size, uint32_t Flags);
void trelk_FreeMemory(void *Address, uint32_t Size);
/* Copies Count bytes one by one from the first to the last, also between
   overlapping ranges. */
void trelk_JitWrite(void *Destination, const void *Source, uint32_t Count);

/*===-- Module input and output -----------------------------------------===*/

/* Parses Size bytes of bitcode or textual IR (no terminator needed) into a
   new module of the context, or answers NULL. Diagnostics raised while
   parsing, and the parse error, go to Message; later diagnostics of the
   context go to standard error. */
TrelkModuleRef trelk_ReadModule(TrelkContextRef Context, const char *Data,
                                size_t Size, void *UserData,
                                trelk_MessageCallback Message);
/* Binds the module's triple and data layout to the target machine and
   writes an object file: bytes in order through Write, patches of bytes
   already written through PositionedWrite. */
void trelk_WriteModuleObjectToMemory(
    trelk_TargetMachine *TargetMachine, TrelkModuleRef Module, void *UserData,
    trelk_WriteCallback Write, trelk_PositionedWriteCallback PositionedWrite);
/* Writes the target assembly of a bound module, with comments when Verbose;
   the flag stays set on the target machine. */
void trelk_PrintModuleAssembly(trelk_TargetMachine *TargetMachine, bool Verbose,
                               TrelkModuleRef Module, void *UserData,
                               trelk_WriteCallback Write);
/* Writes the module as bitcode. */
void trelk_WriteModule(TrelkModuleRef Module, void *UserData,
                       trelk_WriteCallback Write);
/* Writes the module's textual IR. */
void trelk_PrintModule(TrelkModuleRef Module, void *UserData,
                       trelk_WriteCallback Write);

/*===-- Verification, cross-check and export listing ---------------------===*/

/* LLVM's verifier, then the library's rules: a direct call agrees with its
   callee on the calling convention and on sret, byval, inreg and inalloca,
   and a subprogram that scopes an instruction retains only its own
   variables. True when something is wrong: the callback has then received
   LLVM's messages (in pieces) or one message of the library's. Callback
   may be NULL. */
bool trelk_VerifyModule(TrelkModuleRef Module, void *UserData,
                        trelk_MessageCallback Callback);
/* Modules of one dispatch, compiled for the processors ProcessorIds (only
   equality matters; the modules stay alive during the call): one message
   per link-once-ODR definition whose name a module of another processor
   defined first. True when something was reported; false for Count 0. */
bool trelk_CrossVerifyModulesForDispatch(TrelkModuleRef *Modules,
                                         const uint32_t *ProcessorIds,
                                         size_t Count, void *UserData,
                                         trelk_MessageCallback Callback);
/* The names of the defined functions of external linkage, in module
   order. */
void trelk_GetExternalFunctionsInModule(TrelkModuleRef Module,
                                        trelk_NameCallback Callback);

/*===-- Clean-up ---------------------------------------------------------===*/

/* The last step before a module is written or compiled. Without code
   optimisation, and on platform 7, every function and call takes the C
   convention; otherwise on platform 8 vectorcall functions and their direct
   calls become fast, and link-once-ODR functions without a comdat get one
   of their own name. On platform 3 with a 64-bit Arm processor and branch
   protection 1: branch-target enforcement and return-address signing for
   the functions visible outside the module. Then the functions are sorted,
   external linkage first, and the global variables, by name as unsigned
   bytes. */
void trelk_CleanupModule(TrelkModuleRef Module,
                         trelk_TargetMachine *TargetMachine);

/*===-- Linking and archives ---------------------------------------------===*/

/* True: lld's ELF, COFF, Mach-O and WebAssembly drivers are built in. */
bool trelk_IsLinkingSupported(void);
/* Does nothing. */
void trelk_LinkSanitizeArgs(void);
/* Links in process with lld. Argv[0] is the program name, Argv[1] is
   ignored, Argv[2] the flavour, compared without regard to case: "ld",
   "ld.lld" or "gnu" (ELF), "wasm" or "ld-wasm", "link" (COFF), "ld64",
   "ld64.lld" or "darwin" (Mach-O); the linker receives Argv[0] and
   Argv[3] onwards. Callback receives lld's whole output once, empty after
   a quiet link. Returns true when the link failed, also for an unknown
   flavour or fewer than three entries. Links take turns and must not
   overlap other work of the library; a fatal lld error fails the link,
   not the process; lld's linker context is freed after every link and
   the library's LLVM options are kept. */
bool trelk_Link(int Argc, const char *const *Argv, void *UserData,
                trelk_MessageCallback Callback);
/* Writes a static archive of the members, in order, each named by its path
   as given: 64-bit Darwin (BSD) format with its "__.SYMDEF_64" symbol
   table, no time stamps, owners or groups. Returns false, each error
   through Callback and no archive written, when a member cannot be read or
   the archive cannot be written. */
bool trelk_CreateArchive(const char *ArchivePath,
                         const char *const *MemberPaths, int MemberCount,
                         void *UserData, trelk_MessageCallback Callback);

/*===-- Static method lookup ---------------------------------------------===*/

/* For statically linked code: renames Target's "trelk.initialize" (which it
   must have) to "Statictrelk_initialize" and gives Target the exported
   function "StaticTrelkStaticMethodLookup", which maps the name of an
   exported definition of any of the Count Modules (Target may be among
   them) to its address, and any other string to NULL. The exported names
   must be distinct across the modules. */
void trelk_ModifyModuleForStaticLinkage(TrelkModuleRef *Modules, int Count,
                                        TrelkModuleRef Target);

/*===-- Optimisation -----------------------------------------------------===*/

/* Debug-data flags: 8 keeps line tables only and takes precedence over 0x20,
   which keeps full debug information; with neither, debug information is
   stripped. The debug builder reads 8, 2 (DWARF instead of CodeView) and 4
   (optimised). */
typedef uint32_t trelk_DebugDataFlags;

/* Optimises a finalised module bound to TargetMachine with the library's
   fixed pipeline at Level 0 to 3; SizeLevel favours small code. Meanwhile
   every diagnostic of the module's context reaches Callback (not NULL) once,
   passed optimisation remarks excepted; afterwards diagnostics go to
   standard error again. Then "llvm.compiler.used" is deleted. */
void trelk_OptimizeModule(TrelkModuleRef Module,
                          const trelk_TargetMachine *TargetMachine,
                          void *UserData, trelk_DiagnosticCallback Callback,
                          uint32_t Level, bool SizeLevel,
                          trelk_DebugDataFlags DebugFlags);

#ifdef __cplusplus
}
#endif

#endif
