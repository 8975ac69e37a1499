//===- error_handler.h - The host's fatal-error callback -------*- C++ -*-===//

#ifndef TRELK_BUILDER_ERROR_HANDLER_H
#define TRELK_BUILDER_ERROR_HANDLER_H

namespace trelk {

using ErrorCallback = void (*)(const char *Message);

/// Installs the callback as LLVM's fatal-error handler. Only the first call
/// in the process installs anything; later calls, also after
/// removeErrorHandler, change nothing.
void installErrorHandler(ErrorCallback Callback);
void removeErrorHandler();

} // namespace trelk

#endif
