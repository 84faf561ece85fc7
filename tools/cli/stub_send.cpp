/*
 * Refuses each command routed here by throwing, without using its arguments.
 */
#include "tools/cli/commands.hpp"
namespace veltra::cli {
int runSendingCommand(CliSession&, const CliOptions&, LinePrinter&) {
    throw Error("sending is not available in this build");
}
}  // namespace veltra::cli
