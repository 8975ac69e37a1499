//===- c_api_types.cpp - Types -------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/types.h"

using namespace trelk;

TRELK_API TrelkTypeRef trelk_GetBuiltinType(TrelkContextRef Context,
                                            int32_t Kind) {
  return trelk::wrap(getBuiltinType(*unwrap(Context), Kind));
}
