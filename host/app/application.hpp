#pragma once
// Start-up of the program: context, services in order, the asset server, the
// window "main", the tray, and the event loop. Returns the process exit code.

namespace veltra::host {

int runApplication(int argc, char** argv);

}  // namespace veltra::host
