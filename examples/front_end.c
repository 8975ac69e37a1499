/* A small front end written against the public header only: it builds a
   module with a few global variables, lists them, copies the module and
   prints the copy as textual IR. */

#include "trelk.h"

#include <stdio.h>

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

int main(void) {
  trelk_InstallErrorHandler(onFatalError);
  printf("libtrelk-llvm version 0x%x on LLVM %d\n", trelk_GetVersion(),
         trelk_GetLLVMMajorVersion());

  TrelkContextRef Context = trelk_CreateContext();
  TrelkModuleRef Module = trelk_BeginModule(Context, "example");

  trelk_CreateGlobalString(Module, "greeting", "hello, world");
  static const uint8_t Table[] = {1, 2, 3, 5, 8, 13, 21, 34};
  trelk_CreateGlobalByteBuffer(Module, "fibonacci", Table, sizeof Table, 0);
  TrelkTypeRef Int32 = trelk_GetBuiltinType(Context, 11);
  trelk_CreateGlobalVariable(Module, Int32, "counter", false, NULL, false, 4);
  trelk_EndModule(Module);

  int Count = 0;
  trelk_ForEachModuleGlobal(Module, &Count, countGlobal);
  printf("the module holds %d global variables\n", Count);

  TrelkModuleRef Copy = trelk_CloneModule(Module);
  trelk_DestroyModule(Module);
  printf("the copy, as textual IR (standard error):\n");
  fflush(stdout);
  trelk_DumpModule(Copy);

  trelk_DestroyModule(Copy);
  trelk_DestroyContext(Context);
  return Count == 3 ? 0 : 1;
}
