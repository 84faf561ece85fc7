/*
 * Checks the client's side of an HTTP file upload: building the slot request, finding the upload
 * service's address, reading its size limit and reading the slot reply. A slot's headers are
 * filtered twice on their way to the PUT: readSlot drops those without a name or value, and
 * uploadHeaders then lets through only a short list of names. An incomplete slot reply is an
 * exception with a fixed text, whereas an unusable address setting or size limit is merely
 * nullopt. No server is involved, as the replies are parsed from text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/messaging/wire/upload_slot.hpp"
#include "common/error.hpp"
#include "xmpp/xml.hpp"

namespace veltra::messaging {
namespace {

TEST(UploadSlot, RequestCarriesTheValuesAsAttributesAndAsChildren) {
    // The name is given raw and escaped by the serializer, both in the attribute and in the
    // child's text. The size is 123456 in both places, so a change to one form must be made to the
    // other.
    EXPECT_EQ(xmpp::serialize(buildSlotRequest("Отчёт & <план>.pdf", 123456, "application/pdf")),
              "<request xmlns=\"urn:xmpp:http:upload:0\" filename=\"Отчёт &amp; &lt;план&gt;.pdf\" "
              "size=\"123456\" content-type=\"application/pdf\">"
              "<filename>Отчёт &amp; &lt;план&gt;.pdf</filename><size>123456</size>"
              "<content-type>application/pdf</content-type></request>");
}

TEST(UploadSlot, ServiceJidIsTheUploadUrlsHostWithoutPort) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://upload.localhost/", "upload.localhost"},
        {"https://Upload.Example.ORG:8443/share/", "upload.example.org"},
        {"https://user@upload.example.org/", "upload.example.org"},
        {"upload.example.org", "upload.example.org"},
        {"upload.example.org///", "upload.example.org"},
        {"https://[::1]:5281/", std::nullopt},
        {"https:///nothing", std::nullopt},
        {"", std::nullopt},
        {"alice@example.org", std::nullopt},
        {"upload.example.org/share", std::nullopt},
    };
    for (const auto& [setting, expected] : cases) EXPECT_EQ(uploadServiceJid(setting), expected) << setting;
}

TEST(UploadSlot, ReplyGivesItsUrlsAndTheHeadersThatHaveNameAndValue) {
    // Four headers go in and two come out: Cookie has a name but no value, and the third has a
    // value but no name.
    const xmpp::Element reply = xmpp::parseElement(
        "<iq xmlns='jabber:client' type='result' id='a'><slot xmlns='urn:xmpp:http:upload:0'>"
        "<put url='https://localhost:5281/file_share/x/cat.png'>"
        "<header name='Authorization'>Bearer abc</header><header name='Cookie'></header>"
        "<header>nameless</header><header name='Expires'>Tue, 01 Jan 2030 00:00:00 GMT</header></put>"
        "<get url='https://localhost:5281/file_share/x/cat.png'/></slot></iq>");
    const UploadSlot slot = readSlot(reply);
    EXPECT_EQ(slot.putUrl, "https://localhost:5281/file_share/x/cat.png");
    EXPECT_EQ(slot.getUrl, "https://localhost:5281/file_share/x/cat.png");
    // Vectors are compared element by element, so the headers must also keep the order they have
    // in the reply.
    EXPECT_EQ(slot.putHeaders, (std::vector<HttpHeader>{{"Authorization", "Bearer abc"},
                                                        {"Expires", "Tue, 01 Jan 2030 00:00:00 GMT"}}));
}

// A slot in another namespace counts as no slot, and an empty url counts as a missing one. Both
// addresses are required, since one is for storing the file and the other for fetching it.
TEST(UploadSlot, IncompleteRepliesFailWithTheirReason) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<iq xmlns='jabber:client' type='result' id='a'/>", "no upload slot returned"},
        {"<iq xmlns='jabber:client' type='result' id='a'><slot xmlns='urn:xmpp:http:upload:1'>"
         "<put url='https://a/p'/><get url='https://a/g'/></slot></iq>",
         "no upload slot returned"},
        {"<iq xmlns='jabber:client' type='result' id='a'><slot xmlns='urn:xmpp:http:upload:0'>"
         "<get url='https://a/g'/></slot></iq>",
         "upload slot missing URLs"},
        {"<iq xmlns='jabber:client' type='result' id='a'><slot xmlns='urn:xmpp:http:upload:0'>"
         "<put url='https://a/p'/><get url=''/></slot></iq>",
         "upload slot missing URLs"},
    };
    for (const auto& [xml, reason] : cases) {
        try {
            readSlot(xmpp::parseElement(xml));
            // Reached only if readSlot returns. Without it a reply that was wrongly accepted would
            // pass the test unnoticed, because the text is compared only in the handler.
            ADD_FAILURE() << "accepted: " << xml;
        } catch (const Error& error) {
            EXPECT_EQ(error.text(), reason) << xml;
        }
    }
}

// Content-Type always comes from the first argument and stands first, so a slot can't change it.
// The other names are matched without regard to case and rewritten, as in COOKIE to Cookie, which
// is also why AUTHORIZATION replaces an earlier Authorization instead of being added beside it.
TEST(UploadSlot, OnlyTheAllowedSlotHeadersReachThePut) {
    struct Case {
        std::string description;
        std::vector<HttpHeader> slot;
        std::vector<HttpHeader> sent;
    };
    // In the row on line breaks and NUL each header is dropped whole, not stripped of the bad
    // character: a line break inside a value would end that header line and begin another in the
    // request. The explicit length 3 keeps the NUL and the x after it in the test value.
    const std::vector<Case> cases{
        {"none", {}, {{"Content-Type", "image/png"}}},
        {"the three allowed, names as the standard writes them",
         {{"authorization", "Bearer t"}, {"COOKIE", "a=b"}, {"Expires", "0"}},
         {{"Content-Type", "image/png"}, {"Authorization", "Bearer t"}, {"Cookie", "a=b"}, {"Expires", "0"}}},
        {"others are dropped",
         {{"Host", "evil.example"},
          {"Content-Type", "text/html"},
          {"Content-Length", "1"},
          {"Transfer-Encoding", "chunked"},
          {"X-Anything", "1"}},
         {{"Content-Type", "image/png"}}},
        {"a later header of the same name replaces the earlier one",
         {{"Authorization", "Bearer first"}, {"AUTHORIZATION", "Bearer second"}},
         {{"Content-Type", "image/png"}, {"Authorization", "Bearer second"}}},
        {"line breaks and NUL never pass",
         {{"Authorization", "Bearer t\r\nHost: evil"},
          {"Cookie", "a=b\nc"},
          {"Expires", std::string("0\0x", 3)},
          {"Authorization\r\nX", "v"}},
         {{"Content-Type", "image/png"}}},
        {"an empty value is not sent", {{"Authorization", ""}}, {{"Content-Type", "image/png"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(uploadHeaders("image/png", c.slot), c.sent) << c.description;
}

TEST(UploadSlot, MaximumFileSizeComesFromTheUploadForm) {
    // The forms are passed as ready text, so a row can place none, one or two of them in the same
    // reply.
    const auto info = [](const std::string& forms) {
        return xmpp::parseElement(
            "<iq xmlns='jabber:client' type='result' id='d'><query "
            "xmlns='http://jabber.org/protocol/disco#info'><identity category='store' type='file'/>" +
            forms + "</query></iq>");
    };
    // FORM_TYPE tells which service a form belongs to. Both fields are filled in by the row, so
    // that a form with a valid size but a foreign type can be built.
    const auto form = [](const std::string& type, const std::string& size) {
        return "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' type='hidden'><value>" + type +
               "</value></field><field var='max-file-size'><value>" + size + "</value></field></x>";
    };
    // The form is chosen by its type and not by its position: the second row puts a foreign form
    // with size 1 first and still expects 42, with the spaces round it trimmed. A sign, a unit or
    // a number above 18446744073709551615 gives nullopt instead of a cut or wrapped value.
    const std::vector<std::pair<xmpp::Element, std::optional<std::uint64_t>>> cases{
        {info(form("urn:xmpp:http:upload:0", "16777216")), 16777216},
        {info(form("urn:example:other", "1") + form("urn:xmpp:http:upload:0", " 42 ")), 42},
        {info(form("urn:example:other", "1")), std::nullopt},
        {info(form("urn:xmpp:http:upload:0", "-1")), std::nullopt},
        {info(form("urn:xmpp:http:upload:0", "12MB")), std::nullopt},
        {info(form("urn:xmpp:http:upload:0", "99999999999999999999999")), std::nullopt},
        {info(""), std::nullopt},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(readMaxFileSize(reply), expected);
}

TEST(UploadSlot, GeneratedNamesCarryTheTypesExtension) {
    // Without a given name the result is media-, the id, a dot and the part of the type after the
    // slash, cut at the semicolon: audio/webm;codecs=opus becomes webm. The next row shows the
    // same rule applied to octet-stream as it stands.
    EXPECT_EQ(uploadFileName(std::nullopt, "audio/webm;codecs=opus", "u-1"), "media-u-1.webm");
    EXPECT_EQ(uploadFileName(std::nullopt, "application/octet-stream", "u-2"), "media-u-2.octet-stream");
    // A given name is used unchanged, and neither the type nor the id goes into it.
    EXPECT_EQ(uploadFileName(std::string("cat.png"), "image/png", "u-3"), "cat.png");
}

}  // namespace
}  // namespace veltra::messaging
