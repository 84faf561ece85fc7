#pragma once
// Hands http, https, mailto and tel links to the desktop's default handler.

#include <string>

namespace veltra::host {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // False (and nothing opened) for a URL outside the opener's scope.
    virtual bool open(const std::string& url) = 0;
};

// GIO's default-handler launch (xdg-open behaviour).
class DesktopLinkOpener : public LinkOpener {
public:
    bool open(const std::string& url) override;
};

}  // namespace veltra::host
