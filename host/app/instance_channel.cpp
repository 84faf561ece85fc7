/*
 * Carries one-line requests from a second start of the program to the first over a Unix socket.
 * Both sides need the same path from instanceSocketPath. The second start calls
 * handToRunningInstance, which sends the line and waits for "ok"; on the listening side onIncoming
 * creates a Connection that reads up to the line break, answers, and passes the text to the
 * channel's handler. Calling listen is right only after a hand-off found no instance, because it
 * removes whatever file is at the path. Connections can outlive the channel, so they share its
 * alive_ flag and check it before touching the channel.
 */
#include "host/app/instance_channel.hpp"

#include <gio/gunixsocketaddress.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/hex.hpp"
#include "common/log.hpp"

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TAG = "host";
constexpr int ANSWER_TIMEOUT_SECONDS = 5;

// Keeps the first 8 bytes of the SHA-256 digest, which gives 16 hex digits: enough to tell
// configuration folders apart while keeping the socket path short.
std::string shortHash(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return hex::encode(digest, 8);
}

// The strict comparison leaves room for the terminating zero: with the 108-byte sun_path of Linux,
// a path may have at most 107 bytes.
bool fitsSocketAddress(const fs::path& path) {
    return path.string().size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace

fs::path instanceSocketPath(std::string_view appId, const fs::path& configFolder) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        fs::path path = fs::path(runtime) / (std::string(appId) + "-" +
                                             shortHash(fs::absolute(configFolder).string()) + ".instance");
        if (fitsSocketAddress(path)) return path;
    }
    fs::path path = configFolder / "instance";
    return fitsSocketAddress(path) ? path : fs::path();
}

// NoInstance means nobody could be reached, so the caller may become the instance itself. Failed
// means something accepted the connection but the exchange did not complete, so a listener may
// still exist.
HandOff handToRunningInstance(const fs::path& socketPath, const std::string& request) {
    if (socketPath.empty()) return HandOff::NoInstance;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOff::NoInstance;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and one byte is held back, so the path stays
    // zero-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return HandOff::NoInstance;
    }
    timeval timeout{ANSWER_TIMEOUT_SECONDS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const std::string line = request + "\n";
    // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a SIGPIPE
    // that would end the process.
    const bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    char answer[8] = {};
    const ssize_t read = sent ? ::recv(fd, answer, sizeof(answer) - 1, 0) : -1;
    ::close(fd);
    return read >= 3 && std::string_view(answer, 3) == "ok\n" ? HandOff::Delivered : HandOff::Failed;
}

// Owns itself: onRead either starts another read or deletes the object, so exactly one read is
// pending for as long as it lives.
struct InstanceChannel::Connection {
    GSocketConnection* connection = nullptr;
    InstanceChannel* channel = nullptr;
    std::shared_ptr<bool> alive;
    std::string received;
    char buffer[1024] = {};

    ~Connection() { g_object_unref(connection); }

    void readMore() {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer,
                                  sizeof(buffer), G_PRIORITY_DEFAULT, nullptr, onRead, this);
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // A count of 0 is end of stream and a negative one an error. After close() the flag is
        // false and the channel pointer may dangle, so only the connection's own data is used
        // here.
        if (count <= 0 || !*self->alive) {
            delete self;
            return;
        }
        self->received.append(self->buffer, static_cast<std::size_t>(count));
        const auto end = self->received.find('\n');
        if (end == std::string::npos) {
            // Checked only while no line break has arrived: 4096 bytes without one still allow
            // another read, 4097 drop the connection unanswered, which the sender sees as Failed.
            if (self->received.size() > MAX_INSTANCE_REQUEST_BYTES) {
                delete self;
                return;
            }
            self->readMore();
            return;
        }
        const std::string request = self->received.substr(0, end);
        static const char ANSWER[] = "ok\n";
        // The answer goes out before the handler runs, so Delivered tells the sender that the
        // request was received, not that it was carried out.
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(self->connection)), ANSWER,
                                  sizeof(ANSWER) - 1, nullptr, nullptr, nullptr);
        // The channel pointer and the request are copied out first, because deleting self closes
        // this side before the handler starts.
        InstanceChannel* channel = self->channel;
        delete self;
        channel->handler_(request);
    }
};

gboolean InstanceChannel::onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer data) {
    auto* self = static_cast<InstanceChannel*>(data);
    auto* reader = new Connection;
    // The signal only lends the connection; this reference keeps it open until ~Connection.
    reader->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    reader->channel = self;
    reader->alive = self->alive_;
    reader->readMore();
    return TRUE;
}

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const fs::path& socket, Handler handler,
                                                         std::string& error) {
    if (socket.empty()) {
        error = "no private folder for the instance socket";
        return nullptr;
    }
    // Nothing answered on it (that was tried first), so a file there is a crashed run's.
    ::unlink(socket.c_str());
    std::unique_ptr<InstanceChannel> channel(new InstanceChannel);
    channel->path_ = socket;
    channel->handler_ = std::move(handler);
    channel->service_ = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
    GError* failure = nullptr;
    // The socket file is created while the address is added, so the mask of 0077 denies group and
    // others access from the start. The mask belongs to the whole process, hence the immediate
    // restore.
    const mode_t previous = ::umask(0077);
    const gboolean added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(channel->service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &failure);
    ::umask(previous);
    g_object_unref(address);
    if (!added) {
        error = failure != nullptr ? failure->message : "cannot listen";
        if (failure != nullptr) g_error_free(failure);
        g_object_unref(channel->service_);
        // With service_ null, the destructor's close() returns early and neither releases the
        // service twice nor unlinks the path.
        channel->service_ = nullptr;
        return nullptr;
    }
    g_signal_connect(channel->service_, "incoming", G_CALLBACK(onIncoming), channel.get());
    g_socket_service_start(channel->service_);
    return channel;
}

// Clearing the flag first makes reads still pending delete themselves without calling the handler.
// A second call, such as the destructor's after an explicit close, stops at the null service_.
void InstanceChannel::close() {
    *alive_ = false;
    if (service_ == nullptr) return;
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_by_data(service_, this);
    g_object_unref(service_);
    service_ = nullptr;
    ::unlink(path_.c_str());
}

InstanceChannel::~InstanceChannel() {
    close();
}

}  // namespace veltra::host
