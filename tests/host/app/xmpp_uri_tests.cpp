// "xmpp:" links handed to the program by the desktop: which chat each opens, and which are refused.

#include <gtest/gtest.h>

#include <string>

#include "host/app/xmpp_uri.hpp"
#include "host/update/updater.hpp"

namespace veltra::host {
namespace {

TEST(XmppUri, NamesTheChatOrSaysWhyNot) {
    struct Case {
        std::string uri;
        std::string jid;    // "" when refused
        std::string error;  // part of the reason when refused
    };
    const Case cases[] = {
        {"xmpp:alice@example.org", "alice@example.org", ""},
        {"XMPP:Alice@Example.org", "alice@example.org", ""},
        {"xmpp:alice@example.org/phone", "alice@example.org", ""},
        {"xmpp:alice@example.org?message;body=hi", "alice@example.org", ""},
        {"xmpp:alice@example.org#top", "alice@example.org", ""},
        {"xmpp://me@example.org/alice@example.org", "alice@example.org", ""},
        {"xmpp:%C3%A9lodie@example.org", "\xC3\xA9lodie@example.org", ""},
        {"xmpp:example.org", "", "names a server"},
        {"xmpp:", "", "names no contact"},
        {"xmpp:?message", "", "names no contact"},
        {"xmpp://me@example.org", "", "names no contact"},
        {"xmpp:alice%2@example.org", "", "%-escape"},
        {"xmpp:alice%zz@example.org", "", "%-escape"},
        {"xmpp:%FF@example.org", "", "UTF-8"},
        {"xmpp:a@b@c", "", "not a valid JID"},
        {"xmpp:" + std::string(10000, 'a') + "@example.org", "", "too long"},
        {"https://example.org", "", "not an xmpp: address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.substr(0, 80));
        const auto target = parseXmppUri(c.uri);
        if (c.jid.empty()) {
            EXPECT_FALSE(target.bareJid);
            EXPECT_NE(target.error.find(c.error), std::string::npos) << target.error;
        } else {
            ASSERT_TRUE(target.bareJid) << target.error;
            EXPECT_EQ(*target.bareJid, c.jid);
        }
    }
}

// The command shown to the user must be read back by a shell as the one path it names.
TEST(ManualInstallCommand, QuotesWhatAShellWouldReadOtherwise) {
    EXPECT_EQ(manualInstallCommand("/home/ann/.cache/x/veltra_0.9.0_amd64.deb"),
              "sudo apt install /home/ann/.cache/x/veltra_0.9.0_amd64.deb");
    EXPECT_EQ(manualInstallCommand("/home/ann smith/it's $(here)/v.deb"),
              "sudo apt install '/home/ann smith/it'\\''s $(here)/v.deb'");
    EXPECT_EQ(packageFileName("0.9.0-rc.1+build.5"), "veltra_0.9.0-rc.1_amd64.deb");
    EXPECT_EQ(packageFileName("../../0.9.0"), std::nullopt);
}

}  // namespace
}  // namespace veltra::host
