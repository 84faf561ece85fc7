/*
 * Builds the JavaScript that carries commands and events between page and host, and reads and
 * writes the text messages of that channel. A command leaves the relay as "<id>\n<request>"; the
 * bridge keeps the id, posts "invoke\n<request>" to the host, and puts the id back in front of the
 * reply, so the host never sees ids. Events go the other way, as a script run in the bridge's
 * world. The link functions at the end decide which URLs may go to the desktop and in what shape.
 */
#include "host/window/channel_scripts.hpp"
#include "common/ascii.hpp"

#include <algorithm>
#include <cctype>

namespace veltra::host {

namespace {

// JSON is valid JavaScript, except for two line separators that older engines reject in strings.
std::string javascriptLiteral(const nlohmann::json& value) {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw. Non-ASCII
    // text stays as raw UTF-8, which is why the loop below looks for byte sequences.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9 in UTF-8. The length test comes
        // first so that a lead byte near the end never reads past the text.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        // "</script>" can never end anything here, but keep "<" harmless anyway.
        if (text[i] == '<') {
            // In dumped JSON "<" can occur only inside a string, where this escape means the same
            // character.
            out += "\\u003c";
            continue;
        }
        out += text[i];
    }
    return out;
}

// Runs in the page's own world before the page's scripts, and takes its references to
// dispatchEvent, JSON.parse and the rest then, so later replacements by the page do not reach it.
// An invoke stores its promise under a fresh id before dispatching, since dispatch is synchronous;
// a request that cannot be stringified rejects without leaving an entry. Each subscription gets
// its own wrapper, so one callback registered twice is called twice and removed one at a time.
// Events go to a copy of the set, and a throwing listener is rethrown from a timer so that the
// others still run.
constexpr std::string_view PAGE_RELAY = R"JS((() => {
  "use strict";
  if (window.top !== window || window.veltra) return;
  const boot = __BOOT__;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  // "<id>\n<the host's reply>": the reply's text is parsed once, here, however large it is.
  listen.call(doc, "veltra:reply", (event) => {
    const detail = String(event.detail);
    const cut = detail.indexOf("\n");
    const id = Number(detail.slice(0, cut));
    const call = cut > 0 ? pending.get(id) : undefined;
    if (!call) return;
    pending.delete(id);
    let reply;
    try { reply = parse(detail.slice(cut + 1)); } catch { reply = null; }
    if (reply && reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
    else call.reject(new Error(String(reply ? reply.error : "malformed reply from the host")));
  });
  listen.call(doc, "veltra:event", (event) => {
    let message;
    try { message = parse(String(event.detail)); } catch { return; }
    const set = listeners.get(message && message.name);
    if (!set) return;
    for (const callback of Array.from(set)) {
      try { callback(message.payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let detail;
    try {
      if (typeof command !== "string") throw new TypeError("command name must be a string");
      const id = nextId++;
      // "<id>\n<request>": the request's text goes to the host as it is, stringified only here.
      detail = id + "\n" + stringify({ command, args: args === undefined ? {} : args });
      pending.set(id, { resolve, reject });
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)));
      return;
    }
    dispatch.call(doc, new Custom("veltra:invoke", { detail }));
  });
  const subscribe = (name, callback) => {
    if (typeof callback !== "function") throw new TypeError("listener must be a function");
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  Object.defineProperty(window, "veltra", {
    value: Object.freeze({ invoke, listen: subscribe, boot: Object.freeze(boot) }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Request 7 arrives as "7\n{...}", goes to the host as "invoke\n{...}", and its answer is
// dispatched as "7\n<reply>"; a failed post becomes an ok:false reply, so the page's promise still
// settles. The click listener sits on window in the bubbling phase, after the page's handlers on
// inner elements, and respects their preventDefault. It takes over a left click only for target
// "_blank", Ctrl or Shift; an ordinary click stays with the page. __veltraDeliver is set on this
// world's window, so the page cannot call it.
constexpr std::string_view ISOLATED_BRIDGE = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltra;
  if (!handler) return;
  const doc = document;
  // Requests and replies pass through as text, never parsed again here: a command carrying megabytes
  // costs the page one stringify and one parse. The host checks every request itself.
  const answer = (id, replyText) =>
    doc.dispatchEvent(new CustomEvent("veltra:reply", { detail: id + "\n" + replyText }));
  doc.addEventListener("veltra:invoke", (event) => {
    const detail = String(event.detail);
    const cut = detail.indexOf("\n");
    const id = Number(detail.slice(0, cut));
    if (cut <= 0 || !Number.isSafeInteger(id)) return;
    handler.postMessage("invoke\n" + detail.slice(cut + 1)).then(
      (reply) => answer(id, String(reply)),
      (error) => answer(id, JSON.stringify({ ok: false, error: String((error && error.message) || error) })));
  });
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!anchor) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href, doc.baseURI); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    handler.postMessage("open-url\n" + JSON.stringify({ url: url.href })).catch(() => {});
  });
  window.__veltraDeliver = (detail) => doc.dispatchEvent(new CustomEvent("veltra:event", { detail }));
})();
)JS";

}  // namespace

std::string pageRelayScript(const BootSnapshot& boot) {
    nlohmann::json value{{"settings", boot.settings},
                         {"version", boot.version},
                         {"appId", boot.appId},
                         {"desktopTheme", boot.desktopTheme}};
    std::string script(PAGE_RELAY);
    // 8 is the length of "__BOOT__". Only the first match is replaced, once, so the same word
    // inside a setting is left as it is.
    script.replace(script.find("__BOOT__"), 8, javascriptLiteral(value));
    return script;
}

std::string isolatedBridgeScript() {
    return std::string(ISOLATED_BRIDGE);
}

std::string eventDeliveryScript(std::string_view name, const nlohmann::json& payload) {
    // The message is encoded twice: here to JSON text, then below as a JavaScript string literal
    // holding that text. The bridge passes the string on and the relay parses it once.
    const std::string detail = nlohmann::json{{"name", name}, {"payload", payload}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The guard makes the script do nothing in a document where the bridge has not installed its
    // function; the event is then lost, not queued.
    return "window.__veltraDeliver && window.__veltraDeliver(" + javascriptLiteral(detail) + ");";
}

ChannelMessage parseChannelMessage(std::string_view text) {
    // "<kind>\n<JSON object>": the kind is the relay's own word, outside what the page wrote.
    ChannelMessage message;
    // Only the first newline separates. Later ones belong to the JSON, where whitespace is
    // allowed.
    const auto cut = text.find('\n');
    if (cut == std::string_view::npos) return message;
    const std::string_view kind = text.substr(0, cut);
    // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
    auto value = nlohmann::json::parse(text.substr(cut + 1), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return message;
    if (kind == "invoke") {
        auto command = value.find("command");
        if (command == value.end() || !command->is_string()) return message;
        // The kind is set only after the required field has proved to be a string, so each early
        // return, and an unknown kind, leaves the message invalid.
        message.kind = ChannelMessage::Kind::invoke;
        message.command = command->get<std::string>();
        auto args = value.find("args");
        // A missing "args" becomes an empty object, so {"command":"x"} reaches the dispatcher with
        // {}. An "args" of another JSON type is passed on as it came.
        message.arguments = args == value.end() ? nlohmann::json::object() : std::move(*args);
    } else if (kind == "open-url") {
        auto url = value.find("url");
        if (url == value.end() || !url->is_string()) return message;
        message.kind = ChannelMessage::Kind::openUrl;
        message.url = url->get<std::string>();
    }
    return message;
}

std::string channelReply(bool ok, const nlohmann::json& value, std::string_view error) {
    // Just one of value and error is written: a failure drops the value, a success drops the
    // error. The relay looks at "ok" first.
    nlohmann::json reply =
        ok ? nlohmann::json{{"ok", true}, {"value", value}} : nlohmann::json{{"ok", false}, {"error", error}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isExternalLinkUrl(std::string_view url) {
    const std::string lowered = ascii::lowered(url.substr(0, 8));
    auto starts = [&](std::string_view prefix) { return lowered.rfind(prefix, 0) == 0; };
    return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:");
}

namespace {

// A field name as a mail program reads it: percent escapes undone, letters lower-cased.
std::string mailtoFieldName(std::string_view field) {
    // A field without "=" is taken as all name.
    const std::string_view name = field.substr(0, field.find('='));
    std::string decoded;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // "%73ubject" decodes to "subject": 7 * 16 + 3 = 115, the letter s. A "%" without two hex
        // digits after it is kept literally.
        if (name[at] == '%' && at + 2 < name.size() && hex(name[at + 1]) >= 0 && hex(name[at + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex(name[at + 1]) * 16 + hex(name[at + 2])));
            at += 2;
        } else {
            decoded.push_back(name[at]);
        }
    }
    return ascii::lowered(decoded);
}

}  // namespace

std::string linkForDesktop(std::string_view url) {
    // The scheme is compared without regard to case, so "MAILTO:" is filtered as well.
    const std::string lowered = ascii::lowered(url.substr(0, 7));
    if (lowered != "mailto:") return std::string(url);
    // The fragment goes first, so a "?" after "#" cannot start a query.
    // "mailto:x?cc=y&Subject=Hi&body=Yo#z" ends up as "mailto:x?Subject=Hi&body=Yo".
    const std::string_view withoutFragment = url.substr(0, url.find('#'));
    const std::size_t question = withoutFragment.find('?');
    std::string kept(withoutFragment.substr(0, question));
    if (question == std::string_view::npos) return kept;
    std::string_view query = withoutFragment.substr(question + 1);
    char separator = '?';
    while (!query.empty()) {
        const std::size_t ampersand = query.find('&');
        const std::string_view field = query.substr(0, ampersand);
        const std::string name = mailtoFieldName(field);
        // The decoded name serves for the comparison alone; the field itself is appended as
        // written, with its escapes intact.
        if (name == "subject" || name == "body") {
            kept.push_back(separator);
            kept.append(field);
            // The separator changes only after a field was kept, so the first survivor gets "?"
            // even when fields before it were dropped.
            separator = '&';
        }
        query = ampersand == std::string_view::npos ? std::string_view{} : query.substr(ampersand + 1);
    }
    return kept;
}

}  // namespace veltra::host
