// Stream management across a broken link, against a scripted server: what the
// first session leaves unacknowledged and what the next session does with it
// when that session is not a resumption of the first.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <optional>

#include "tests/xmpp/scripted_server.hpp"
#include "xmpp/connection.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {
namespace {

namespace asio = boost::asio;
using testing::ScriptedPeer;
using testing::ScriptedServer;
using namespace std::chrono_literals;

// Used wherever a received element is matched. The XML literals sent by the scripted server spell
// the same namespace out, so both must stay equal.
const std::string SM_NS = "urn:xmpp:sm:3";

// Drives the io context on the calling thread until the condition holds. The condition is tested
// before the deadline, so one that is already true succeeds whatever the limit. False means the
// time ran out, not that a handler failed.
bool runUntil(asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A context that runs out of work stops, and a stopped one runs nothing more until it is
        // restarted. Without this, work posted later would never run.
        if (io.stopped()) io.restart();
        // Runs at most one handler and waits at most 10 ms for it, so the condition and the
        // deadline are looked at again even when nothing happens.
        io.run_one_for(10ms);
    }
    return true;
}

// How the server treats the second session.
enum class Second {
    noStreamManagement,     // classic binding, SM not offered
    resumeRefused,          // SM offered, the resumption answered with <failed/>
    freshStreamManagement,  // SM offered; the first session was not resumable
    sasl2WithoutInlineSm,   // SASL2 + Bind2 without SM among the inline features
};

// One row of the first test. The fields depend on each other: secondEnablesSm may be true only
// with a value of second whose script sends <enabled/>, because secondSession then waits for an
// <a/> answer.
struct Case {
    const char* name;
    // Only firstSession reads this flag; the second sign-in follows from the field second. Set it
    // together with sasl2WithoutInlineSm to get SASL2 on both sides.
    bool sasl2;           // both sessions sign in over SASL2 + Bind2
    bool firstResumable;  // the first session's SM allows resumption
    Second second;
    bool secondEnablesSm;
};

const std::string LEGACY_MECHANISMS =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>";

// Plays a SASL sign-in up to the point where the client may bind. The auth element is read but not
// examined, so any user name and password get in. After <success/> the client opens a new stream,
// hence the second acceptStream, and only that one carries the bind and SM features.
asio::awaitable<void> legacySignIn(ScriptedPeer& peer, const std::string& afterAuthFeatures) {
    co_await peer.acceptStream(LEGACY_MECHANISMS);
    co_await peer.read();  // auth
    co_await peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    co_await peer.acceptStream(afterAuthFeatures);
}

// What the server saw of the second session once it was bound.
struct SecondSession {
    bool bound = false;
    bool done = false;
    bool resumeRequested = false;
    std::vector<Element> received;  // stanzas and nonzas, pongs excepted
    // Empty until an <a/> arrives. The attribute is kept as text and compared as text.
    std::string ackAnswer;          // h of the answer to the server's <r/>
};

// How the first session ends.
enum class Ending {
    serverDrops,   // the link breaks under the client
    clientCloses,  // the client stops and reconnects or signs in again itself
};

// Signs the client in with stream management, takes in two stanzas without acknowledging them,
// then ends the way the caller chose. The parameters are references held across suspensions, so
// the caller's objects must outlive the coroutine.
asio::awaitable<void> firstSession(ScriptedPeer& peer, const Case& c, bool& dropped,
                                   Ending ending = Ending::serverDrops) {
    // With firstResumable the element carries id='sm-1' and resume='true'; without it the element
    // is a bare <enabled/> and the client has no id to resume with.
    const std::string enabled = std::string("<enabled xmlns='urn:xmpp:sm:3'") +
                                (c.firstResumable ? " id='sm-1' resume='true'" : "") + "/>";
    if (c.sasl2) {
        co_await peer.acceptStream(
            "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><inline>"
            "<sm xmlns='urn:xmpp:sm:3'/><bind xmlns='urn:xmpp:bind:0'><inline>"
            "<feature var='urn:xmpp:sm:3'/></inline></bind></inline></authentication>");
        // On this path the enable request travels inside authenticate and its answer inside
        // <bound/>, so there is no separate enable to read as in the other branch.
        co_await peer.read();  // authenticate, with an inline enable
        co_await peer.send(
            "<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>user@localhost/desk"
            "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'>" +
            enabled + "</bound></success>");
    } else {
        co_await legacySignIn(peer,
                              "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><sm xmlns='urn:xmpp:sm:3'/>");
        co_await peer.answerBind("user@localhost/desk");
        auto enable = co_await peer.read();
        EXPECT_TRUE(enable.is("enable", SM_NS)) << serialize(enable);
        co_await peer.send(enabled);
    }
    // Read the message and the presence the client sends, acknowledge neither, drop the link.
    int stanzas = 0;
    // Counts by namespace: the message and the presence raise the count to 2, an <r/> does not. An
    // iq sent by the client here would count as well and end the loop early.
    while (stanzas < 2) {
        auto element = co_await peer.read();
        if (element.ns() == ns::client) ++stanzas;
    }
    if (ending == Ending::serverDrops) {
        peer.drop();
        dropped = true;
        co_return;
    }
    // Must be set before reading on. The test waits for this flag before it calls stop(), and the
    // loop below waits for the <close/> that follows, so setting it afterwards would leave both
    // sides waiting.
    dropped = true;  // everything is in; the client ends the stream now
    // A read that throws ends the session just as <close/> does, and the exception must not leave
    // the script as a failure.
    try {
        for (;;) {
            if ((co_await peer.read()).is("close", ns::framing)) break;
        }
    } catch (const std::exception&) {
    }
}

// Brings the client to a bound session in the way the case asks for, then probes it with pings
// and, where SM is on, with an ack request. Everything the tests check about this session is
// collected in seen.
asio::awaitable<void> secondSession(ScriptedPeer& peer, const Case& c, SecondSession& seen) {
    switch (c.second) {
        case Second::noStreamManagement:
            co_await legacySignIn(peer, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>");
            co_await peer.answerBind("user@localhost/desk");
            break;
        case Second::resumeRefused:
        case Second::freshStreamManagement: {
            co_await legacySignIn(
                peer, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><sm xmlns='urn:xmpp:sm:3'/>");
            // This is either <resume/> or already the bind request. After a refusal the client
            // goes on to bind on the same stream, so one more read fetches that request.
            auto next = co_await peer.read();
            if (next.is("resume", SM_NS)) {
                seen.resumeRequested = true;
                co_await peer.send(
                    "<failed xmlns='urn:xmpp:sm:3'><item-not-found "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>");
                next = co_await peer.read();
            }
            // The bind request has been consumed above to tell it from <resume/>, so the answer is
            // built by hand and must echo its id.
            co_await peer.send("<iq xmlns='jabber:client' type='result' id='" + next.attribute("id") +
                               "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/desk"
                               "</jid></bind></iq>");
            auto enable = co_await peer.read();
            EXPECT_TRUE(enable.is("enable", SM_NS)) << serialize(enable);
            co_await peer.send("<enabled xmlns='urn:xmpp:sm:3' id='sm-2' resume='true'/>");
            break;
        }
        case Second::sasl2WithoutInlineSm: {
            co_await peer.acceptStream(
                "<authentication xmlns='urn:xmpp:sasl:2'><mechanism>PLAIN</mechanism><inline>"
                "<bind xmlns='urn:xmpp:bind:0'/></inline></authentication>");
            auto authenticate = co_await peer.read();
            // With SASL2 a resumption request would come inside authenticate, so this is the place
            // to look for one.
            seen.resumeRequested = authenticate.findChild("resume", SM_NS) != nullptr;
            co_await peer.send(
                "<success xmlns='urn:xmpp:sasl:2'><authorization-identifier>user@localhost/desk"
                "</authorization-identifier><bound xmlns='urn:xmpp:bind:0'/></success>");
            break;
        }
    }
    seen.bound = true;
    // Two pings: whatever the client sends after binding (a resent message, an
    // ack request due right after it) is in before the second pong.
    for (const std::string id : {"ping-1", "ping-2"}) {
        co_await peer.send("<iq xmlns='jabber:client' type='get' from='localhost' id='" + id +
                           "'><ping xmlns='urn:xmpp:ping'/></iq>");
        for (;;) {
            auto element = co_await peer.read();
            if (element.is("iq", ns::client) && element.attribute("id") == id) break;
            seen.received.push_back(std::move(element));
        }
    }
    // For example, after a refused resumption the bind result goes out before <enabled/> and does
    // not count, while ping-1 and ping-2 do, so the expected h is 2.
    if (c.secondEnablesSm) {
        // Two pings since <enabled/>: the new session counts from zero.
        co_await peer.send("<r xmlns='urn:xmpp:sm:3'/>");
        for (;;) {
            auto element = co_await peer.read();
            if (element.is("a", SM_NS)) {
                seen.ackAnswer = element.attribute("h");
                break;
            }
            // Ack requests from the client are left out here, so recorded ones date from before
            // the second pong.
            if (!element.is("r", SM_NS)) seen.received.push_back(std::move(element));
        }
    }
    // Set last, because the tests read the other fields as soon as they see it.
    seen.done = true;
}

// Each case gets its own io context, server and connection, so no state passes from one to the
// next. The link is broken by the server, and the connection is expected to come back by itself,
// with nothing in the test asking for it.
TEST(ScriptedResumption, AFreshSessionResendsTheLostMessagesOnceAndStartsItsOwnCounts) {
    const std::vector<Case> cases = {
        {"no SM on the next session", false, true, Second::noStreamManagement, false},
        {"resumption refused", false, true, Second::resumeRefused, true},
        {"first session not resumable", false, false, Second::freshStreamManagement, true},
        {"SASL2 without inline SM", true, true, Second::sasl2WithoutInlineSm, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        bool dropped = false;
        SecondSession seen;
        // Index 0 is the first session and 1 the second; for a higher index the script returns at
        // once.
        ScriptedServer server(io, [&](ScriptedPeer& peer, int index) -> asio::awaitable<void> {
            if (index == 0) {
                co_await firstSession(peer, c, dropped);
            } else if (index == 1) {
                co_await secondSession(peer, c, seen);
            }
        });
        ConnectionOptions options;
        options.url = server.url();
        options.domain = "localhost";
        options.extraCaFile = server.caFile();
        options.username = "user";
        options.password = "pencil";
        options.resource = "desk";
        options.timeouts.reconnectDelay = 20ms;
        // No delay, so that a stray ack request shows up before the second pong and the check for
        // none means something.
        options.timeouts.ackRequestDelay = 0ms;
        auto connection = Connection::create(io.get_executor(), options);
        int online = 0;
        // Subscribed before start(), so the first session is counted too and the total after the
        // second is 2.
        connection->onOnline.subscribe([&](const std::string&) { ++online; });

        bool started = false;
        asio::co_spawn(io, connection->start(), [&](const std::exception_ptr& failure) {
            started = true;
            EXPECT_FALSE(failure);
        });
        ASSERT_TRUE(runUntil(
            io, [&] { return started; }, 10s));
        // These checks describe the first session. The io context runs only inside runUntil, so
        // nothing can change between here and the sends below.
        ASSERT_TRUE(connection->features().streamManagement);
        EXPECT_EQ(connection->features().resumable, c.firstResumable);

        Element message("message", std::string(ns::client));
        message.setAttribute("to", "bob@localhost");
        message.addChild("body", std::string(ns::client)).setText("lost words");
        connection->send(message);
        // The second of the two stanzas firstSession waits for; without it the script would never
        // drop the link.
        connection->send(Element("presence", std::string(ns::client)));
        ASSERT_TRUE(runUntil(
            io, [&] { return seen.done; }, 10s))
            << "the second session did not finish";

        // Only one case has both a resumable first session and an SM offer on the second, so only
        // there a <resume/> is expected.
        EXPECT_EQ(seen.resumeRequested, c.second == Second::resumeRefused);
        EXPECT_EQ(online, 2) << "the second session is a new one";
        EXPECT_FALSE(connection->features().resumed);
        EXPECT_EQ(connection->features().streamManagement, c.secondEnablesSm);
        int messages = 0;
        int presences = 0;
        int ackRequests = 0;
        for (const auto& element : seen.received) {
            if (element.is("message", ns::client)) {
                ++messages;
                EXPECT_EQ(element.childText("body", ns::client), "lost words");
            }
            presences += element.is("presence", ns::client) ? 1 : 0;
            ackRequests += element.is("r", SM_NS) ? 1 : 0;
        }
        EXPECT_EQ(messages, 1) << "the unacknowledged message goes out again, once";
        EXPECT_EQ(presences, 0) << "presence belongs to the old session";
        if (c.secondEnablesSm) {
            EXPECT_EQ(seen.ackAnswer, "2");
        } else {
            EXPECT_EQ(ackRequests, 0) << "no ack requests on a stream without SM";
        }

        bool stopped = false;
        // Runs the shutdown while the locals captured by reference are still alive.
        asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) { stopped = true; });
        runUntil(
            io, [&] { return stopped; }, 5s);
        server.close();
    }
}

// The paths on which the client itself ends a session before the server acknowledged a
// message: the keepalive's forced reconnect and a sign-in again keep it for the next session;
// a sign-out and another account's session drop it (it stays in the store's outbox).
TEST(ScriptedResumption, AClientSideReconnectKeepsTheUnacknowledgedMessages) {
    enum class Path { forcedReconnect, signInAgain, signOutThenSignIn, anotherAccount };
    struct PathCase {
        const char* name;
        Path path;
        // Also decides what willResend must report at the end: true for 1, false for 0.
        int messagesResent;
    };
    const std::vector<PathCase> cases = {
        {"stop, then reconnect (keepalive)", Path::forcedReconnect, 1},
        {"stop, then start (signing in again)", Path::signInAgain, 1},
        {"sign-out, then start", Path::signOutThenSignIn, 0},
        {"stop, then start as another account", Path::anotherAccount, 0},
    };
    // The second session has no SM, so the server never acknowledges the resent message and
    // willResend can still be true after it.
    const Case c{"legacy", false, true, Second::noStreamManagement, false};
    for (const auto& pathCase : cases) {
        SCOPED_TRACE(pathCase.name);
        asio::io_context io;
        bool firstDone = false;
        SecondSession seen;
        ScriptedServer server(io, [&](ScriptedPeer& peer, int index) -> asio::awaitable<void> {
            if (index == 0) {
                co_await firstSession(peer, c, firstDone, Ending::clientCloses);
            } else if (index == 1) {
                co_await secondSession(peer, c, seen);
            }
        });
        ConnectionOptions options;
        options.url = server.url();
        options.domain = "localhost";
        options.extraCaFile = server.caFile();
        options.username = "user";
        options.password = "pencil";
        options.resource = "desk";
        options.timeouts.reconnectDelay = 20ms;
        // Long enough that an ack request is not due during the short exchange.
        options.timeouts.ackRequestDelay = 10s;
        auto connection = Connection::create(io.get_executor(), options);

        bool started = false;
        asio::co_spawn(io, connection->start(), [&](const std::exception_ptr& failure) {
            started = true;
            EXPECT_FALSE(failure);
        });
        ASSERT_TRUE(runUntil(
            io, [&] { return started; }, 10s));
        Element message("message", std::string(ns::client));
        message.setAttribute("to", "bob@localhost");
        // The id is what willResend is asked about, and it shows that the resent stanza is the
        // same one.
        message.setAttribute("id", "kept-1");
        message.addChild("body", std::string(ns::client)).setText("kept words");
        connection->send(message);
        connection->send(Element("presence", std::string(ns::client)));
        ASSERT_TRUE(runUntil(
            io, [&] { return firstDone; }, 10s));
        EXPECT_TRUE(connection->willResend("kept-1")) << "unacknowledged";

        bool stopped = false;
        asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) { stopped = true; });
        ASSERT_TRUE(runUntil(
            io, [&] { return stopped; }, 5s));
        // Done between stop() and start(). The effect is immediate: willResend is false on the
        // check below, before any new session exists.
        if (pathCase.path == Path::signOutThenSignIn) connection->discardUnsent();
        // The server accepts any name and binds the same address, so this option is all that marks
        // the other account. The message is still held at this point and is dropped only once the
        // connection starts again.
        if (pathCase.path == Path::anotherAccount) connection->options().username = "other";
        EXPECT_EQ(connection->willResend("kept-1"), pathCase.path != Path::signOutThenSignIn);
        bool restarted = false;
        asio::co_spawn(io,
                       pathCase.path == Path::forcedReconnect ? connection->reconnect() : connection->start(),
                       [&](const std::exception_ptr&) { restarted = true; });
        // Waits for the server's side to finish, not for the client's call to return; that call is
        // awaited at the end.
        ASSERT_TRUE(runUntil(
            io, [&] { return seen.done; }, 10s))
            << "the second session did not finish";

        int messages = 0;
        for (const auto& element : seen.received) {
            if (!element.is("message", ns::client)) continue;
            ++messages;
            EXPECT_EQ(element.attribute("id"), "kept-1") << "the id stays";
        }
        EXPECT_EQ(messages, pathCase.messagesResent);
        EXPECT_EQ(connection->willResend("kept-1"), pathCase.messagesResent > 0)
            << "resent on this session, so not to be sent again by anyone else";

        // Reset because the flag is still true from the first stop; otherwise the wait below would
        // not cover this one. It also waits for restarted, whose handler refers to a local of this
        // iteration.
        stopped = false;
        asio::co_spawn(io, connection->stop(), [&](const std::exception_ptr&) { stopped = true; });
        runUntil(
            io, [&] { return stopped && restarted; }, 5s);
        server.close();
    }
}

}  // namespace
}  // namespace veltra::xmpp
