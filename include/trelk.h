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

/*===-- Types ------------------------------------------------------------===*/

/* Built-in kinds: 0 void, 1 i1, 2-4 i8/i16/i32 bools, 5-8 unsigned
   i8/i16/i32/i64, 9-12 signed i8/i16/i32/i64, 13 float, 14 double,
   15 metadata, 16 half, 17 pointer, 18 i128. */
TrelkTypeRef trelk_GetBuiltinType(TrelkContextRef Context, int32_t Kind);

#ifdef __cplusplus
}
#endif

#endif
