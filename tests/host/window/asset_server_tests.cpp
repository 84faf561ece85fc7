// Path resolution, headers and the real loopback server over a small compressed bundle.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <brotli/encode.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/error.hpp"
#include "host/window/asset_server.hpp"

namespace veltra::host {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Keeps the compressed bytes alive for the entries that point into them.
struct TestBundle {
    // Kept beside the compressed form as the source of the paths and of the original sizes.
    std::vector<std::pair<std::string, std::string>> files;  // path, original
    std::vector<std::vector<unsigned char>> packed;
    AssetBundle bundle;

    // Compresses each file and builds an entry from its path, its packed bytes and its original
    // length. The object must outlive every user of the bundle, and a copy of it would hold
    // entries that still point into the source's packed bytes.
    explicit TestBundle(std::vector<std::pair<std::string, std::string>> input) : files(std::move(input)) {
        std::vector<AssetEntry> entries;
        packed.reserve(files.size());
        for (const auto& [path, data] : files) {
            // The library's upper bound for the compressed size plus a little slack, so even tiny
            // inputs, which can grow when compressed, fit.
            std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
            // Goes in as the room available and comes back as the number of bytes written; the
            // resize below then cuts the buffer to exactly that, leaving no trailing zeros in the
            // entry.
            std::size_t size = out.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size, out.data());
            out.resize(size);
            packed.push_back(std::move(out));
            entries.push_back({path, packed.back(), data.size()});
        }
        bundle = AssetBundle(std::move(entries));
    }
};

// A small site with one file for each resolution rule: a page at the root, a page reached without
// its .html, a folder with its own index, and plain assets. The result is constructed directly in
// the caller's variable, so the entries' pointers stay good.
TestBundle sampleBundle() {
    return TestBundle({{"index.html", "<!doctype html><title>Veltra</title>"},
                       {"about.html", "<p>about</p>"},
                       {"docs/index.html", "<p>docs</p>"},
                       {"assets/index-3f2a.js", "console.log('hi')"},
                       {"assets/index-3f2a.css", "body{}"},
                       {"veltra.svg", "<svg/>"},
                       {"statuses/standard/online.png", std::string("\x89PNG\r\n", 6)}});
}

TEST(AssetPathResolution, ExactThenHtmlThenIndexThenFallback) {
    const TestBundle test = sampleBundle();
    struct Case {
        const char* target;
        const char* entry;
    };
    // "/docs" matches neither docs nor docs.html and so reaches docs/index.html. Query and
    // fragment are dropped, and %2E is decoded before the lookup. Paths with ".." are not
    // collapsed: "/assets/../veltra.svg" would otherwise find the existing veltra.svg, but it gets
    // the fallback page. Unknown paths get index.html too, which lets the page handle its own
    // routes.
    const std::vector<Case> cases{
        {"/", "index.html"},
        {"", "index.html"},
        {"/index.html", "index.html"},
        {"/veltra.svg", "veltra.svg"},
        {"/assets/index-3f2a.js?v=1#top", "assets/index-3f2a.js"},
        {"/about", "about.html"},
        {"/docs", "docs/index.html"},
        {"/docs/", "docs/index.html"},
        {"/statuses/standard/online%2Epng", "statuses/standard/online.png"},
        {"/chat/alice@example.org", "index.html"},
        {"/../../etc/passwd", "index.html"},
        {"/assets/../veltra.svg", "index.html"},
        {"//etc/passwd", "index.html"},
        {"/%2e%2e/host/main.cpp", "index.html"},
        {"/index.html%00.js", "index.html"},
    };
    for (const auto& c : cases) {
        const AssetEntry* entry = resolveAssetPath(test.bundle, c.target);
        // Fatal, because the next line dereferences the entry.
        ASSERT_NE(entry, nullptr) << c.target;
        EXPECT_EQ(entry->path, c.entry) << c.target;
    }
    // Without an index.html there is nothing to fall back to, so callers have to be ready for
    // null.
    EXPECT_EQ(resolveAssetPath(AssetBundle{}, "/"), nullptr);
}

// The extension is compared without regard to case, as x.JS shows, and a name without one gets the
// generic binary type.
TEST(AssetHeaders, MimeTypes) {
    EXPECT_EQ(mimeTypeFor("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mimeTypeFor("assets/x.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mimeTypeFor("assets/x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(mimeTypeFor("veltra.svg"), "image/svg+xml");
    EXPECT_EQ(mimeTypeFor("a.png"), "image/png");
    EXPECT_EQ(mimeTypeFor("files/inter-latin-400-normal.woff2"), "font/woff2");
    EXPECT_EQ(mimeTypeFor("LICENSE"), "application/octet-stream");
}

// Compares the whole string, so order and spacing count as well. The first host is allowed over
// wss, ws and https, the second over https only.
TEST(AssetHeaders, ContentSecurityPolicyInItsOrder) {
    EXPECT_EQ(contentSecurityPolicy({"chat.example.org", "updates.example.org"}),
              "default-src 'self'; connect-src 'self' wss://chat.example.org ws://chat.example.org "
              "https://chat.example.org https://updates.example.org http://localhost:* veltra-media:; "
              "img-src 'self' data: blob: mediastream: https: veltra-media:; "
              "media-src 'self' blob: data: mediastream: veltra-media:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self'");
    EXPECT_EQ(contentSecurityPolicy({"chat.example.org", ""}).find("https://updates"), std::string::npos);
}

// Codings are matched as whole names in any case, so "brotli" does not count as "br". A quality of
// 0 means the client refuses the coding, even though it is listed.
TEST(AssetHeaders, AcceptEncoding) {
    EXPECT_TRUE(acceptsBrotli("gzip, deflate, br"));
    EXPECT_TRUE(acceptsBrotli("BR;q=0.5"));
    EXPECT_FALSE(acceptsBrotli("br;q=0"));
    EXPECT_FALSE(acceptsBrotli("gzip, brotli"));
    EXPECT_FALSE(acceptsBrotli(""));
}

// Gives each test its own running server on loopback and a plain HTTP client to question it with.
class AssetServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which port() then reports, so tests running side by
    // side do not collide.
    AssetServerTest() : test_(sampleBundle()), server_(test_.bundle, {0, "default-src 'self'"}) {
        server_.start();
    }

    // Opens a new connection for each request and returns the whole response; network errors throw
    // and fail the test. The host parameter chooses only the address to connect to, since the Host
    // header is localhost either way. The 11 is Beast's way of writing HTTP/1.1.
    http::response<http::string_body> request(http::verb method, const std::string& target,
                                              const std::string& acceptEncoding = "",
                                              const std::string& host = "127.0.0.1") {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address(host), server_.port()});
        http::request<http::empty_body> req(method, target, 11);
        req.set(http::field::host, "localhost");
        if (!acceptEncoding.empty()) req.set(http::field::accept_encoding, acceptEncoding);
        http::write(socket, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // A HEAD response announces a Content-Length but sends no body. Without this the parser
        // would wait for bytes that never come.
        if (method == http::verb::head) parser.skip(true);
        http::read(socket, buffer, parser);
        return parser.release();
    }

    // Declared before the server so that it is built first and destroyed last; the server works
    // from this bundle.
    TestBundle test_;
    AssetServer server_;
};

TEST_F(AssetServerTest, ServesTheBundleWithTypesAndPolicy) {
    auto page = request(http::verb::get, "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<!doctype html><title>Veltra</title>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(page["Content-Security-Policy"], "default-src 'self'");

    // No such file exists in the bundle, so the route gets the start page with status 200, not
    // 404.
    auto route = request(http::verb::get, "/chat/bob");
    EXPECT_EQ(route.result(), http::status::ok);
    EXPECT_EQ(route.body(), page.body());

    auto script = request(http::verb::get, "/assets/index-3f2a.js");
    EXPECT_EQ(script.body(), "console.log('hi')");
    EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_TRUE(script["Content-Security-Policy"].empty()) << "only HTML documents carry the policy";
}

TEST_F(AssetServerTest, SendsBrotliWhenAcceptedOtherwisePlain) {
    auto packed = request(http::verb::get, "/veltra.svg", "gzip, br");
    EXPECT_EQ(packed[http::field::content_encoding], "br");
    const auto* entry = test_.bundle.find("veltra.svg");
    // The body must be the stored bytes themselves, so the server sends its packed copy as it is.
    // A client that does not accept br gets them unpacked, as checked next.
    EXPECT_EQ(packed.body(), std::string(entry->compressed.begin(), entry->compressed.end()));

    auto plain = request(http::verb::get, "/veltra.svg", "gzip");
    EXPECT_TRUE(plain[http::field::content_encoding].empty());
    EXPECT_EQ(plain.body(), "<svg/>");
}

TEST_F(AssetServerTest, HeadHasGetsHeadersAndNoBodyOtherMethodsAreRefused) {
    auto head = request(http::verb::head, "/about");
    EXPECT_EQ(head.result(), http::status::ok);
    // "<p>about</p>" is 3 + 5 + 4 = 12 characters. The request accepts no coding, so this is the
    // unpacked length.
    EXPECT_EQ(head[http::field::content_length], "12");
    EXPECT_EQ(head[http::field::content_type], "text/html; charset=utf-8");

    for (auto method : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
        auto refused = request(method, "/");
        EXPECT_EQ(refused.result(), http::status::method_not_allowed);
        EXPECT_EQ(refused[http::field::allow], "GET, HEAD");
    }
}

TEST_F(AssetServerTest, AnswersOnIpv6LoopbackToo) {
    boost::system::error_code ec;
    asio::io_context io;
    asio::ip::tcp::socket probe(io);
    // Opening the socket with an error code shows whether the system supports IPv6 at all, so that
    // a machine without it skips the test instead of failing.
    probe.open(asio::ip::tcp::v6(), ec);
    if (ec) GTEST_SKIP() << "no IPv6 on this machine";
    probe.close();
    EXPECT_EQ(request(http::verb::get, "/veltra.svg", "", "::1").body(), "<svg/>");
}

TEST_F(AssetServerTest, ListeningSocketsAreNotInheritedByTheWebProcesses) {
    // The web processes outlive a crashed host for a moment; holding the port they would make
    // the next start fail with "Unable to spawn server".
    int sockets = 0;
    // On Linux each entry here is a link named after an open descriptor, and for sockets the
    // link's target starts with "socket:". The whole process is scanned, so sockets opened by
    // anything else in it must be close-on-exec too.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind("socket:", 0) != 0) continue;
        const int fd = std::stoi(entry.path().filename().string());
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket fd " << fd;
    }
    // Guards against the loop passing only because it recognised no socket.
    EXPECT_GE(sockets, 1);
}

TEST_F(AssetServerTest, ATakenPortIsAnError) {
    // The fixture's server already holds this port. The error has to come from the constructor, as
    // start() is never called here.
    EXPECT_THROW(AssetServer(test_.bundle, {server_.port(), ""}), Error);
}

}  // namespace
}  // namespace veltra::host
