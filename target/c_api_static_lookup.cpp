//===- c_api_static_lookup.cpp - The static method lookup ----------------===//

#include "builder/c_api_wrapping.h"
#include "target/99_static_lookup.h"

TRELK_API void trelk_ModifyModuleForStaticLinkage(TrelkModuleRef *Modules,
                                                  int Count,
                                                  TrelkModuleRef Target) {
  trelk::StaticLinkageFixup(Modules, Count, Target);
}
