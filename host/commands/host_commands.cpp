/*
 * Binds each command name to a handler that works on the objects the context points to. The log,
 * version, window and settings handlers answer before they return, and their exceptions are left
 * to the dispatcher. The credential handlers go through runCredentialTask, which does the store
 * access in the background and brings the result back to the main thread. The handlers hold a
 * pointer to the context, not a copy, and use its members without a null test, except for the
 * optional settingsChanged.
 */
#include "host/commands/host_commands.hpp"

#include <memory>

#include "common/error.hpp"
#include "common/log.hpp"
#include "host/commands/log_bridge.hpp"
#include "host/credentials/credential.hpp"

namespace veltra::host {

namespace {

// Runs a credential operation as a task; the reply is made on the main thread.
void runCredentialTask(const HostCommandContext& context, std::function<CommandResult()> work, Reply reply) {
    // The pointer is copied out so that the task carries its own and holds no reference to the
    // context parameter.
    TaskRunner* tasks = context.tasks;
    tasks->runInBackground([tasks, work = std::move(work), reply = std::move(reply)]() mutable {
        CommandResult result;
        try {
            // The dispatcher's try block does not cover this call when it runs in the background,
            // so failures become results here and the page still gets an answer.
            result = work();
        } catch (const Error& e) {
            result = CommandResult::failure(e.text());
        } catch (const std::exception& e) {
            result = CommandResult::failure(e.what());
        }
        tasks->postToMain(
            [reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
    });
}

// Reports a bad key by throwing, which the dispatcher turns into the failure text. It may read
// "key" directly because the argument check has already proved it to be a string.
void checkSettingsKey(std::string_view command, const Json& arguments) {
    const auto key = arguments.at("key").get<std::string>();
    if (!SettingsStore::isValidKey(key)) {
        throw Error("ArgumentError",
                    argumentError(command, "key", "expected a key of the form \"veltra.<name>\""));
    }
}

}  // namespace

void registerHostCommands(Dispatcher& dispatcher, const HostCommandContext& context) {
    // Members are read when a command runs, not at registration, so a later change to the context
    // is seen by the next call.
    const HostCommandContext* ctx = &context;

    dispatcher.addCommand("log_webview", {{"level", ArgumentType::string}, {"message", ArgumentType::string}},
                          [ctx](const Json& args, Reply reply) {
                              writeWebviewLine(args.at("level").get<std::string>(),
                                               args.at("message").get<std::string>(), *ctx->out, *ctx->err);
                              reply(CommandResult::success());
                          });

    dispatcher.addCommand("app_version", {},
                          [ctx](const Json&, Reply reply) { reply(CommandResult::success(ctx->version)); });

    // Each window step is independent: a failure of one never stops the next.
    dispatcher.addCommand("window_show", {}, [ctx](const Json&, Reply reply) {
        ctx->window->show();
        reply(CommandResult::success());
    });
    dispatcher.addCommand("window_unminimize", {}, [ctx](const Json&, Reply reply) {
        ctx->window->unminimize();
        reply(CommandResult::success());
    });
    dispatcher.addCommand("window_set_focus", {}, [ctx](const Json&, Reply reply) {
        ctx->window->focus();
        reply(CommandResult::success());
    });

    dispatcher.addCommand(
        "settings_get", {{"key", ArgumentType::string}}, [ctx](const Json& args, Reply reply) {
            // Must stay ahead of the store access: the throw leaves the handler before the key is
            // used.
            checkSettingsKey("settings_get", args);
            reply(CommandResult::success(ctx->settings->get(args.at("key").get<std::string>())));
        });
    dispatcher.addCommand("settings_set", {{"key", ArgumentType::string}, {"value", ArgumentType::anyJson}},
                          [ctx](const Json& args, Reply reply) {
                              checkSettingsKey("settings_set", args);
                              const auto key = args.at("key").get<std::string>();
                              ctx->settings->set(key, args.at("value"));
                              // Runs after the write, so a set that throws skips the notification
                              // and the page receives the error instead of a success.
                              if (ctx->settingsChanged) ctx->settingsChanged(key, args.at("value"));
                              reply(CommandResult::success());
                          });

    dispatcher.addCommand(
        "credential_set", {{"credential", ArgumentType::object}}, [ctx](const Json& args, Reply reply) {
            // The dispatcher has only checked that this is an object; its fields are checked here,
            // before a task starts. A malformed credential is therefore answered at once and the
            // store is never opened.
            StoredCredential credential;
            try {
                credential = credentialFromJson(args.at("credential"));
            } catch (const Error& e) {
                reply(CommandResult::failure(argumentError("credential_set", "credential", e.text())));
                return;
            }
            // The work owns the parsed credential, since the arguments are not guaranteed to exist
            // once this handler has returned.
            runCredentialTask(
                *ctx,
                [ctx, credential = std::move(credential)] {
                    auto entry = ctx->credentials->open(ctx->appId, CREDENTIAL_ACCOUNT);
                    entry->setSecret(serializeCredential(credential));
                    return CommandResult::success();
                },
                std::move(reply));
        });

    dispatcher.addCommand("credential_get", {}, [ctx](const Json&, Reply reply) {
        runCredentialTask(
            *ctx,
            [ctx] {
                // Opening stays outside the inner try, so an Error from it is answered as a
                // failure, while an Error from getSecret is answered as success with null.
                auto entry = ctx->credentials->open(ctx->appId, CREDENTIAL_ACCOUNT);
                std::string secret;
                try {
                    secret = entry->getSecret();
                } catch (const Error&) {
                    // Unreadable counts as nothing stored; the page then shows the sign-in screen.
                    log::info("credentials", "no stored credential available");
                    return CommandResult::success();
                }
                // A secret that was read but does not parse throws out of the work and becomes a
                // failure, not the null of an absent credential.
                return CommandResult::success(credentialToJson(parseCredential(secret)));
            },
            std::move(reply));
    });

    dispatcher.addCommand("credential_delete", {}, [ctx](const Json&, Reply reply) {
        runCredentialTask(
            *ctx,
            [ctx] {
                ctx->credentials->open(ctx->appId, CREDENTIAL_ACCOUNT)->deleteEntry();
                return CommandResult::success();
            },
            std::move(reply));
    });
}

}  // namespace veltra::host
