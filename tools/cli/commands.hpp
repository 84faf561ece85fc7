#pragma once
// The commands of veltra-cli, each on a signed-in session. They print their lines and return
// the exit code; failures of the core come back as veltra::Error.

#include <functional>

#include "tools/cli/cli_options.hpp"
#include "tools/cli/cli_output.hpp"
#include "tools/cli/cli_session.hpp"

namespace veltra::cli {

// Reading: the held history after catching up with the server's archive.
int runHistory(CliSession& session, const CliOptions& options, LinePrinter& out);
int runConversations(CliSession& session, const CliOptions& options, LinePrinter& out);
// The local history's matches, newest first, once the archive is caught up and indexed:
// {id, conversation, from, timestamp, field, segments: [{text, match}]}.
int runSearch(CliSession& session, const CliOptions& options, LinePrinter& out);
// The lines of follow: every event of the core, printed where it arrives so the order is the
// core's; with --accept-all every subscription request is accepted after its line. Subscribe
// before sign-in; the returned function ends the subscription.
std::function<void()> printEvents(CliSession& session, const CliOptions& options, LinePrinter& out);
// Waits for a stop signal (the events print through printEvents), then signs out.
int runFollow(CliSession& session, LinePrinter& out, StopSignal& stop);
// send and reply print the new message's id; edit, retract and delete-chat print nothing.
int runSendingCommand(CliSession& session, const CliOptions& options, LinePrinter& out);
// add prints the bare JID once its subscription request reached the server; accept and
// decline wait for that user's request, answer it and print the bare JID.
int runContactCommand(CliSession& session, const CliOptions& options, LinePrinter& out);

// send-file checks the file's size against what the service takes before reading it, sends
// it and prints the new message's id once the server has it; save-media writes a message's
// media to a file that must not exist yet and prints {"mime", "size", "active"}.
int runSendFile(CliSession& session, const CliOptions& options, LinePrinter& out);
int runSaveMedia(CliSession& session, const CliOptions& options, LinePrinter& out);

// passwd: the server's password, the session's, the key's and its escrow's, as one operation;
// prints {"recoveryCode": null or the key's new code}.
int runPasswd(CliSession& session, std::string currentPassword, std::string newPassword, LinePrinter& out);

}  // namespace veltra::cli
