// Messages of the page bridge and the literals the host writes into scripts.
#include <gtest/gtest.h>

#include "host/window/channel_scripts.hpp"

namespace veltra::host {
namespace {

// Checks the text that passes between page and host in both directions, and the links handed to
// the desktop. Incoming messages are a kind, a line break and a JSON object, parsed into a command
// or an address. Outgoing replies, boot data and events are written as JSON or script literals
// that page data must not be able to break out of.
TEST(ChannelMessages, InvokeAndOpenUrlAreRecognisedEverythingElseIsInvalid) {
    auto invoke = parseChannelMessage(
        "invoke\n"
        R"({"command":"log_webview","args":{"level":"log"}})");
    EXPECT_EQ(invoke.kind, ChannelMessage::Kind::invoke);
    EXPECT_EQ(invoke.command, "log_webview");
    EXPECT_EQ(invoke.arguments, (nlohmann::json{{"level", "log"}}));
    EXPECT_EQ(parseChannelMessage("invoke\n"
                                  R"({"command":"app_version"})")
                  .arguments,
              nlohmann::json::object());

    auto open = parseChannelMessage(
        "open-url\n"
        R"({"url":"https://example.org/"})");
    EXPECT_EQ(open.kind, ChannelMessage::Kind::openUrl);
    EXPECT_EQ(open.url, "https://example.org/");

    // The kind is the relay's word before the first line break; what the page wrote after it cannot
    // change it.
    for (const char* text : {"", "null", "invoke", "invoke\n", "invoke\nnull", "invoke\n[]", "invoke\n{}",
                             "invoke\n{\"command\":3}", "eval\n{\"command\":\"x\"}", "invoke\n{\"command\"",
                             R"({"kind":"invoke","command":"app_version"})",
                             "invoke\n{\"command\":\"x\"},\"kind\":\"open-url\",\"url\":\"https://e.org/\"}",
                             "open-url\n{\"url\":3}"}) {
        // Bad input must come back as the invalid kind, not as an exception: missing JSON, JSON of
        // the wrong type, truncated JSON, or text following a complete object.
        EXPECT_EQ(parseChannelMessage(text).kind, ChannelMessage::Kind::invalid) << text;
    }
}

TEST(ChannelMessages, Replies) {
    // The JSON library keeps object keys sorted, which is why "error" comes before "ok" in the
    // second reply.
    EXPECT_EQ(channelReply(true, nullptr, ""), R"({"ok":true,"value":null})");
    EXPECT_EQ(channelReply(false, nullptr, "unknown command \"x\""),
              R"({"error":"unknown command \"x\"","ok":false})");
}

TEST(ChannelScripts, BootSnapshotAndEventsAreInertLiterals) {
    BootSnapshot boot{
        {{"veltra.theme", "</script><script>alert(1)</script>\u2028"}}, "0.8.11", "im.veltra.desktop"};
    // The stored theme holds a closing script tag and a U+2028 line separator. Neither may appear
    // raw in the script, and the __BOOT__ placeholder must have been replaced.
    const std::string relay = pageRelayScript(boot);
    EXPECT_EQ(relay.find("</script>"), std::string::npos);
    EXPECT_EQ(relay.find("\u2028"), std::string::npos);
    EXPECT_NE(relay.find("\"version\":\"0.8.11\""), std::string::npos);
    EXPECT_EQ(relay.find("__BOOT__"), std::string::npos);

    const std::string event = eventDeliveryScript("notification-clicked", {{"jid", "a\"); alert(1); (\""}});
    EXPECT_EQ(event.rfind("window.__veltraDeliver && window.__veltraDeliver(\"", 0), 0u);
    // The quote is escaped twice, once in the JSON and once more when that JSON becomes a string
    // literal: " turns into \" and then into \\\".
    EXPECT_NE(event.find(R"(\\\"); alert(1))"), std::string::npos) << event;
}

// The scheme is compared in any case, and an empty address is not a link.
TEST(LinkScope, OnlyWebMailAndPhoneLinks) {
    for (const char* url : {"http://example.org", "HTTPS://example.org/x", "mailto:a@b.c", "tel:+100"}) {
        EXPECT_TRUE(isExternalLinkUrl(url)) << url;
    }
    for (const char* url :
         {"ftp://example.org", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", ""}) {
        EXPECT_FALSE(isExternalLinkUrl(url)) << url;
    }
}

TEST(LinkScope, MailLinksKeepOnlyTheirAddressesSubjectAndBody) {
    // Only subject and body survive from the query. Names are decoded before they are compared, so
    // %61ttach is read as attach and dropped. Fragments and empty fields go too, the question mark
    // goes when no field is left, and other schemes pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&body=Text%20here", "mailto:a@b.example?subject=Hi&body=Text%20here"},
        {"mailto:a@b.example?attach=/home/me/.ssh/id_ed25519&body=x", "mailto:a@b.example?body=x"},
        {"MAILTO:a@b.example?ATTACH=/etc/passwd&Subject=Hi", "MAILTO:a@b.example?Subject=Hi"},
        {"mailto:a@b.example?%61ttach=/etc/passwd", "mailto:a@b.example"},
        {"mailto:a@b.example?cc=c@d.example&bcc=e@f.example&to=g@h.example", "mailto:a@b.example"},
        {"mailto:?to=a@b.example&attachment=x&body=hello", "mailto:?body=hello"},
        {"mailto:a@b.example?subject=x#attach=/etc/passwd", "mailto:a@b.example?subject=x"},
        {"mailto:a@b.example?&&subject=x&", "mailto:a@b.example?subject=x"},
        {"https://example.org/?attach=x", "https://example.org/?attach=x"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(linkForDesktop(url), expected) << url;
}

}  // namespace
}  // namespace veltra::host
