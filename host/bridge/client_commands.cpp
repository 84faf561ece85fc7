// The client_… commands: the page's way to the core. Each checks its arguments (the
// dispatcher checks their types), runs on the core thread and answers with JSON or the
// core's readable error text.

#include <boost/asio/awaitable.hpp>

#include "client/core/conversation_actions.hpp"
#include "client/core/factory_reset.hpp"
#include "client/e2e/key_manager.hpp"
#include "client/presence/own_presence.hpp"
#include "common/error.hpp"
#include "host/bridge/client_arguments.hpp"
#include "host/bridge/client_bridge.hpp"

namespace veltra::host {

namespace {

using boost::asio::awaitable;

// Runs inside client_snapshot's coroutine, so the key state is read on the core thread.
// restoreFailed stays null unless a restore failure is recorded, so the page can test that one
// field. recoveryCodePending covers only a code the core still holds; client_snapshot corrects it
// for a code the bridge holds already.
Json keyStatusJson(const core::CoreParts& parts) {
    const auto& keys = parts.e2e->keys();
    Json restoreFailed = nullptr;
    if (const auto& failure = parts.e2e->restoreFailure()) {
        restoreFailed = {{"reason", failure->reason}, {"text", failure->text}};
    }
    return {
        {"state", e2e::keyStateName(keys.state())},
        {"fingerprint", keys.fingerprint()},
        {"restoreFailed", restoreFailed},
        {"initialising", parts.e2e->initialising()},
        {"recoveryCodePending", parts.e2e->recoveryCodeWaiting()},
    };
}

// A presence choice from the page: every field present, texts or null, the balloon a boolean.
presence::OwnPresence ownPresenceArgument(const Json& value) {
    // Builds a fresh choice from the page's object. Every bad field throws here, on the main
    // thread, before any core work starts.
    if (!value.is_object()) throw Error("ArgumentError", "presence must be an object");
    presence::OwnPresence choice;
    // A missing key and an explicit null both become nullopt, so {} and {"xStatus": null} give the
    // same choice. Any other non-text value throws with the field's name, for example
    // "presence.xStatus must be text or null" for a number.
    auto text = [&value](const char* name) -> std::optional<std::string> {
        if (!value.contains(name) || value.at(name).is_null()) return std::nullopt;
        if (!value.at(name).is_string())
            throw Error("ArgumentError", std::string("presence.") + name + " must be text or null");
        return value.at(name).get<std::string>();
    };
    choice.standardId = text("standardId");
    choice.xStatus = text("xStatus");
    choice.xstatusId = text("xstatusId");
    choice.xstatusDesc = text("xstatusDesc");
    // Unlike the text fields, a birthday that is present must be a real boolean: null is refused.
    // Leaving the key out keeps the default of OwnPresence.
    if (value.contains("birthday")) {
        if (!value.at("birthday").is_boolean())
            throw Error("ArgumentError", "presence.birthday must be true or false");
        choice.birthday = value.at("birthday").get<bool>();
    }
    return choice;
}

}  // namespace

// Each handler runs on the main thread, where it may touch the bridge's members. What it passes to
// answer() runs later on the core thread, so those coroutines capture plain values and never
// `this`. Keep it that way: recoveryCode_ and focusRequest_ belong to the main thread and have no
// lock.
void ClientBridge::registerSessionCommands(Dispatcher& dispatcher) {
    // Gives the page everything it needs to draw itself after a load or reload. The domain and
    // whether a code is held are copied here, on the main thread, because the coroutine below must
    // not read the bridge's members.
    dispatcher.addCommand("client_snapshot", {}, [this](const Json&, Reply reply) {
        const std::string domain = options_.core.service.xmppDomain;
        // The core may have handed a recovery code over already; the page has not acknowledged it.
        const bool codeHeld = recoveryCode_.has_value();
        // Nothing is awaited between the first read and co_return, so no other coroutine of the
        // core thread can change the state halfway and all fields describe the same moment. Adding
        // a co_await in between would break that.
        answer(std::move(reply), [domain, codeHeld](core::CoreParts& parts) -> awaitable<Json> {
            const std::string bare = parts.client->bareJid();
            // The client has no JID before a sign-in, so the account known to the message model
            // stands in, which lets stored history show with its owner. When both are empty the
            // page gets null for jid.
            const std::string& own = bare.empty() ? parts.messaging->model().ownJid() : bare;
            Json key = keyStatusJson(parts);
            // Only ever raises the flag. Once the code has moved from the core to the bridge, the
            // core may report false while the page has not acknowledged it; with codeHeld true the
            // page still learns that client_take_recovery_code has something to give.
            if (codeHeld) key["recoveryCodePending"] = true;
            Json requests = Json::array();
            for (const auto& jid : parts.presence->subscriptionRequests()) requests.push_back(jid);
            Json storeError = nullptr;
            // Stays null while the store has no write failure to report, in the same shape as
            // restoreFailed.
            if (const auto failure = parts.store->writeFailure())
                storeError = Json{{"reason", failure->reason}, {"text", failure->text}};
            co_return Json{
                {"status", session::statusName(parts.client->status())},
                {"jid", own.empty() ? Json(nullptr) : Json(own)},
                {"domain", domain},
                // The list needs each conversation's newest message; the rest comes when one opens.
                {"conversations", parts.messaging->snapshot(true)},
                {"ownPresence", presence::ownPresenceToJson(parts.presence->ownPresence())},
                {"subscriptionRequests", std::move(requests)},
                {"key", std::move(key)},
                {"storeError", std::move(storeError)},
            };
        });
    });

    dispatcher.addCommand("client_auto_sign_in", {},
                          [this](const Json&, Reply reply) { autoSignIn(std::move(reply)); });

    dispatcher.addCommand("client_sign_in",
                          {{"username", ArgumentType::string},
                           {"password", ArgumentType::string},
                           {"resource", ArgumentType::string},
                           {"recoveryCode", ArgumentType::nullableString}},
                          [this](const Json& arguments, Reply reply) {
                              StoredCredential credential;
                              credential.username = arguments.at("username").get<std::string>();
                              credential.password = arguments.at("password").get<std::string>();
                              credential.resource = arguments.at("resource").get<std::string>();
                              // Only emptiness is checked here, and the throw comes before signIn
                              // is entered, so a blank field never starts a sign-in attempt.
                              if (credential.username.empty())
                                  throw Error("ArgumentError", "the user name is empty");
                              if (credential.password.empty())
                                  throw Error("ArgumentError", "the password is empty");
                              // An empty resource is not an error as the two fields above are; the
                              // default takes its place.
                              if (credential.resource.empty())
                                  credential.resource = std::string(session::DEFAULT_RESOURCE);
                              std::optional<std::string> code = optionalText(arguments, "recoveryCode");
                              // An input field left blank arrives as "". Turning it into nullopt
                              // gives signIn a single form of "no recovery code" to deal with.
                              if (code && code->empty()) code.reset();
                              signIn(std::move(credential), std::move(code), std::move(reply));
                          });

    dispatcher.addCommand("client_sign_out", {}, [this](const Json&, Reply reply) {
        // Dropped before the sign-out starts, so a later client_take_recovery_code cannot hand out
        // the code of the account that was left.
        recoveryCode_.reset();
        signOut(std::move(reply));
    });

    dispatcher.addCommand("client_set_active_conversation", {{"jid", ArgumentType::nullableString}},
                          [this](const Json& arguments, Reply reply) {
                              // A null jid means that no chat is active, which reaches the core as
                              // nullopt; any other value goes through the bare JID check.
                              std::optional<std::string> jid;
                              if (!arguments.at("jid").is_null()) jid = bareJidArgument(arguments, "jid");
                              // The page has now chosen for itself, so a request kept by
                              // openConversation is obsolete. Without this reset a later
                              // client_take_focus_request would pull the user back to the older
                              // chat. A null jid clears it too.
                              focusRequest_.reset();
                              answer(std::move(reply), [jid](core::CoreParts& parts) -> awaitable<Json> {
                                  parts.messaging->setActiveConversation(jid);
                                  co_return nullptr;
                              });
                          });

    dispatcher.addCommand("client_take_focus_request", {}, [this](const Json&, Reply reply) {
        // The exchange reads and clears in one step, so a request is handed out once and the next
        // call gets null. No core state is involved, so the reply is given directly on the main
        // thread.
        const auto request = std::exchange(focusRequest_, std::nullopt);
        reply(CommandResult::success(request ? Json(*request) : Json(nullptr)));
    });

    dispatcher.addCommand("client_conversation_messages", {{"jid", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              const std::string jid = bareJidArgument(arguments, "jid");
                              answer(std::move(reply), [jid](core::CoreParts& parts) -> awaitable<Json> {
                                  // Fills in what client_snapshot leaves out: the snapshot carries
                                  // only the newest message of each conversation.
                                  co_return parts.messaging->conversationMessages(jid);
                              });
                          });

    // The page before the oldest held message arrives with the next delta; the answer says how
    // many came and whether the conversation's beginning is reached.
    dispatcher.addCommand("client_load_older_messages", {{"jid", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              const std::string jid = bareJidArgument(arguments, "jid");
                              answer(std::move(reply), [jid](core::CoreParts& parts) -> awaitable<Json> {
                                  const auto page = co_await parts.messaging->loadOlderMessages(jid);
                                  // Flushing before co_return puts the loaded messages on their
                                  // way ahead of the answer. Replies and events reach the page in
                                  // the order the core produced them, so by the time it reads the
                                  // counts it has the messages they speak of.
                                  parts.messaging->flushDelta();
                                  co_return Json{{"added", page.added}, {"beginning", page.beginning}};
                              });
                          });

    dispatcher.addCommand("client_clear_new_messages", {{"jid", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              const std::string jid = bareJidArgument(arguments, "jid");
                              answer(std::move(reply), [jid](core::CoreParts& parts) -> awaitable<Json> {
                                  core::clearNewMessages(parts, jid);
                                  co_return nullptr;
                              });
                          });

    dispatcher.addCommand("client_reset_preview", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            const core::ResetPreview preview = co_await core::previewFactoryReset(parts);
            // keyBackedUp has three states for the page: true, false, and null when the preview
            // has no answer. Do not fold null into false, or an unknown backup would read as a
            // missing one.
            co_return Json{{"conversations", preview.conversations},
                           {"messages", preview.messages},
                           {"hasKey", preview.hasKey},
                           {"keyBackedUp", preview.keyBackedUp ? Json(*preview.keyBackedUp) : Json(nullptr)}};
        });
    });

    dispatcher.addCommand("client_reset", {}, [this](const Json&, Reply reply) {
        // Cleared on the main thread before the core work is queued, so the bridge holds no code
        // of the old key while the reset runs.
        recoveryCode_.reset();
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            co_await core::factoryReset(parts);
            co_return nullptr;
        });
    });
}

// The coroutines run later and on another thread, so each handler first copies what it needs out
// of `arguments` instead of capturing the reference. The copies live in the lambda object, not in
// the coroutine's own frame, so they are usable after a co_await only because the lambda is kept
// until the coroutine ends.
void ClientBridge::registerPresenceCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand(
        "client_search_users", {{"query", ArgumentType::string}}, [this](const Json& arguments, Reply reply) {
            answer(std::move(reply),
                   [query =
                        arguments.at("query").get<std::string>()](core::CoreParts& parts) -> awaitable<Json> {
                       Json results = Json::array();
                       // The awaited result is a temporary that the range-for keeps alive for the
                       // whole loop, so `found` may be a reference. No match gives the page an
                       // empty array, not null.
                       for (const auto& found : co_await parts.presence->searchUsers(query)) {
                           results.push_back({{"jid", found.jid}, {"name", found.name}});
                       }
                       co_return results;
                   });
        });

    dispatcher.addCommand(
        "client_open_contact", {{"jid", ArgumentType::string}, {"name", ArgumentType::nullableString}},
        [this](const Json& arguments, Reply reply) {
            const std::string jid = bareJidArgument(arguments, "jid");
            auto name = optionalText(arguments, "name");
            // A null name is passed on as nullopt, which leaves it to the core to do without one.
            answer(std::move(reply), [jid, name](core::CoreParts& parts) -> awaitable<Json> {
                co_await parts.presence->openContact(jid, name);
                co_return nullptr;
            });
        });

    dispatcher.addCommand(
        "client_answer_subscription", {{"jid", ArgumentType::string}, {"accept", ArgumentType::boolean}},
        [this](const Json& arguments, Reply reply) {
            const std::string jid = bareJidArgument(arguments, "jid");
            const bool accept = arguments.at("accept").get<bool>();
            answer(std::move(reply), [jid, accept](core::CoreParts& parts) -> awaitable<Json> {
                // Neither call is awaited, so the page's success reply means that the core took
                // the answer, not that the other side has seen it.
                if (accept) {
                    parts.presence->acceptSubscription(jid);
                } else {
                    parts.presence->declineSubscription(jid);
                }
                co_return nullptr;
            });
        });

    dispatcher.addCommand("client_set_own_presence", {{"presence", ArgumentType::object}},
                          [this](const Json& arguments, Reply reply) {
                              // The choice is built from defaults each time, not from the presence
                              // set before. A text field the page leaves out therefore reaches the
                              // core as nullopt and not as "keep the old value", so the page has
                              // to send the full choice.
                              presence::OwnPresence choice = ownPresenceArgument(arguments.at("presence"));
                              answer(std::move(reply), [choice](core::CoreParts& parts) -> awaitable<Json> {
                                  parts.presence->setOwnPresence(choice);
                                  co_return nullptr;
                              });
                          });

    dispatcher.addCommand("client_clear_own_presence", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            parts.presence->clearOwnPresence();
            co_return nullptr;
        });
    });
}

// A recovery code reaches the page in two ways. client_take_recovery_code keeps it in
// recoveryCode_ until it is acknowledged, so it can be asked for again.
// client_unlock_with_previous_password and client_new_recovery_code return it straight from the
// core without storing it in the bridge, so the page has to show that reply at once.
void ClientBridge::registerKeyCommands(Dispatcher& dispatcher) {
    dispatcher.addCommand("client_fingerprints", {{"jid", ArgumentType::nullableString}},
                          [this](const Json& arguments, Reply reply) {
                              std::optional<std::string> peer;
                              if (!arguments.at("jid").is_null()) peer = bareJidArgument(arguments, "jid");
                              answer(std::move(reply), [peer](core::CoreParts& parts) -> awaitable<Json> {
                                  // Both keys are present from the start, so the page can rely on
                                  // the shape: null means that there is no fingerprint to show.
                                  Json result = {{"own", nullptr}, {"peer", nullptr}};
                                  // An empty fingerprint stands for having no own key and is
                                  // reported as null rather than as "".
                                  if (!parts.e2e->keys().fingerprint().empty())
                                      result["own"] = parts.e2e->keys().fingerprint();
                                  if (peer) {
                                      // The key has to be ensured before it is looked up, since
                                      // peerKey only reads what is held. The lookup can still come
                                      // back empty, and then "peer" stays null without an error.
                                      co_await parts.e2e->ensurePeerKey(*peer);
                                      if (auto key = parts.e2e->keys().peerKey(*peer))
                                          result["peer"] = key->fingerprint;
                                  }
                                  co_return result;
                              });
                          });

    // The code stays here until acknowledged: a reloaded page asks again and gets the same one.
    dispatcher.addCommand("client_take_recovery_code", {}, [this](const Json&, Reply reply) {
        // A code already held is answered without asking the core. The core's own call takes the
        // code, so a second request could not count on finding it there.
        if (recoveryCode_) return reply(CommandResult::success(*recoveryCode_));
        // Uses spawn instead of answer() because the result must be stored in recoveryCode_ on the
        // main thread before the page sees it; answer() would only pass it through.
        core_->spawn(
            [](core::CoreParts& parts) -> awaitable<std::optional<std::string>> {
                co_return parts.e2e->takeRecoveryCode();
            },
            [this, shared = shared_, reply = std::move(reply)](std::exception_ptr failure,
                                                               std::optional<std::string> code) mutable {
                shared->tasks->postToMain(
                    [this, shared, failure, code = std::move(code), reply = std::move(reply)]() mutable {
                        // Must come before any use of `this`, which is a plain pointer and may be
                        // gone by now; `shared` outlives the bridge. The bridge is destroyed on
                        // this same thread, so it cannot vanish between this check and the lines
                        // below.
                        if (!shared->alive) return;
                        if (failure) return reply(CommandResult::failure(errorTextOf(failure)));
                        // Overwrites only when a code came back. If two requests overlap, the
                        // first stores the code and the second gets nothing from the core; keeping
                        // the stored value lets both replies carry the same code.
                        if (code) recoveryCode_ = std::move(code);
                        reply(CommandResult::success(recoveryCode_ ? Json(*recoveryCode_) : Json(nullptr)));
                    });
            });
    });

    dispatcher.addCommand("client_ack_recovery_code", {}, [this](const Json&, Reply reply) {
        // From here on client_take_recovery_code asks the core again, and client_snapshot no
        // longer raises recoveryCodePending on the bridge's account.
        recoveryCode_.reset();
        reply(CommandResult::success());
    });

    dispatcher.addCommand("client_retry_key_restore", {{"recoveryCode", ArgumentType::nullableString}},
                          [this](const Json& arguments, Reply reply) {
                              // retryRestore takes a plain text, so null becomes "" and both mean
                              // that no code was given. client_sign_in goes the other way and
                              // turns "" into nullopt.
                              std::string code = optionalText(arguments, "recoveryCode").value_or("");
                              answer(std::move(reply), [code](core::CoreParts& parts) -> awaitable<Json> {
                                  co_await parts.e2e->retryRestore(code);
                                  co_return nullptr;
                              });
                          });

    dispatcher.addCommand("client_start_new_identity", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            co_await parts.e2e->startNewIdentity();
            co_return nullptr;
        });
    });

    // A recovery code made on the way reaches the page only in these results.
    dispatcher.addCommand("client_unlock_with_previous_password", {{"password", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              std::string previous = arguments.at("password").get<std::string>();
                              // Refused before the core is asked, so an empty field does not cost
                              // an unlock attempt.
                              if (previous.empty()) throw Error("ArgumentError", "the password is empty");
                              answer(std::move(reply), [previous](core::CoreParts& parts) -> awaitable<Json> {
                                  const auto code = co_await parts.e2e->unlockWithPreviousPassword(previous);
                                  // The reply is an object even without a code: {"recoveryCode":
                                  // null} means that the unlock worked and made no new code, while
                                  // a failed unlock arrives as an error.
                                  co_return Json{{"recoveryCode", code ? Json(*code) : Json(nullptr)}};
                              });
                          });

    dispatcher.addCommand("client_new_recovery_code", {}, [this](const Json&, Reply reply) {
        answer(std::move(reply), [](core::CoreParts& parts) -> awaitable<Json> {
            // The reply is the bare code, not an object as in the unlock command above.
            co_return Json(co_await parts.e2e->makeNewRecoveryCode());
        });
    });

    dispatcher.addCommand("client_change_password",
                          {{"currentPassword", ArgumentType::string}, {"newPassword", ArgumentType::string}},
                          [this](const Json& arguments, Reply reply) {
                              // No check on the contents of the two passwords happens here; the
                              // reply moves along with them, so changePassword is the one that has
                              // to answer.
                              changePassword(arguments.at("currentPassword").get<std::string>(),
                                             arguments.at("newPassword").get<std::string>(),
                                             std::move(reply));
                          });
}

}  // namespace veltra::host
