#pragma once
// veltra-cli's standard error: the tool's own lines (and the log) go straight to the original
// standard error, while librnp's raw diagnostics, which it writes to file descriptor 2 behind
// the log's back, become "[pgp]" debug lines of the log. Call routeDiagnostics() once, before
// any thread starts.

namespace veltra::cli {

void routeDiagnostics();
// Whether the tool's own lines reach a terminal (where the recovery code may be shown).
bool diagnosticsOnTerminal();

}  // namespace veltra::cli
