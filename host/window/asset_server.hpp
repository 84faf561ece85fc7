#pragma once
// The loopback HTTP server that hands the embedded interface bundle to the window.
// Static content only: GET and HEAD, one thread, nothing outside the bundle.

#include <memory>
#include <string>
#include <string_view>

#include "host/window/asset_bundle.hpp"

namespace veltra::host {

// The bundle entry a request target is answered with: the path as it is, then with
// ".html", then with "/index.html", and finally "index.html" (client-side routes).
// Query and fragment are ignored; null only when the bundle has no "index.html".
const AssetEntry* resolveAssetPath(const AssetBundle& bundle, std::string_view target);

// "text/html; charset=utf-8" and friends, by file extension.
std::string mimeTypeFor(std::string_view path);

struct CspSources {
    std::string xmppDomain;  // the service's XMPP domain
    std::string updateHost;  // host of the update endpoint; empty when updates are off
};

// The Content-Security-Policy sent with every HTML document.
std::string contentSecurityPolicy(const CspSources& sources);

// True when an Accept-Encoding header value admits brotli.
bool acceptsBrotli(std::string_view acceptEncoding);

struct AssetServerOptions {
    unsigned short port = 0;
    std::string contentSecurityPolicy;
};

class AssetServer {
public:
    // Binds the loopback addresses at once; throws veltra::Error when the port is taken.
    AssetServer(const AssetBundle& bundle, AssetServerOptions options);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Starts answering requests on the server's own thread.
    void start();
    void stop();

    // The bound port (differs from the option only when that was 0, as in tests).
    unsigned short port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltra::host
