#pragma once
// librnp 0.16 writes its diagnostics ("[function() file:line] text") straight
// to the process's standard error, whatever log stream a context is given,
// and the Debian build cannot switch them off. routeLibraryLogToProjectLog()
// puts a pipe in front of standard error: librnp's lines become debug lines
// of the project log tagged "[pgp]"; everything else passes through to the
// original standard error unchanged.
//
// Opt-in and process-wide: call it once at start-up, before other threads
// exist. The price: output written right before an abrupt exit (an abort
// message) may be lost, so debug and sanitizer runs are better without it.
// librnp's lines carry function names, key ids and failure notes, never key
// material or passwords.

namespace veltra::pgp {

// Returns false (and changes nothing) when the pipe cannot be set up.
bool routeLibraryLogToProjectLog();

}  // namespace veltra::pgp
