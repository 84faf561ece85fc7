/*
 * Turns a release manifest into an offer, and an offer into a verified package on disk. check()
 * fetches the manifest and maps the parser's outcome to an UpdateCheck. download() takes such an
 * offer, runs the checks that need no network first, then streams the body through one receiver
 * that counts, writes and verifies each piece. Both ask configurationProblem() before anything
 * else, and share no state but the config, which they only read. Failures come back as text in the
 * result, and the first one found decides.
 */
#include "host/update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "host/update/minisign.hpp"
#include "host/update/update_transfer.hpp"

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PARTIAL_SUFFIX = ".part";

// Rebuilds the text from the parsed parts: 1.4.0 with the pre-release parts "beta" and "2" becomes
// "1.4.0-beta.2", the first part joined by a hyphen and later ones by dots.
std::string versionText(const Version& version) {
    std::string text = std::to_string(version.major);
    text.append(".").append(std::to_string(version.minor)).append(".").append(std::to_string(version.patch));
    for (std::size_t i = 0; i < version.preRelease.size(); ++i)
        text.append(i == 0 ? "-" : ".").append(version.preRelease[i]);
    return text;
}

// The download folder, private to the user, emptied of earlier downloads.
std::string prepareFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return "cannot create the download folder: " + error.message();
    // lstat does not follow links, so a symbolic link in the folder's place is refused here,
    // before the steps below change the mode and delete the contents.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return "the download folder is not a folder of this user";
    if (chmod(folder.c_str(), 0700) != 0) return "cannot make the download folder private";
    // remove_all deletes a link itself, not what it points to. Errors are not reported here; a
    // leftover under the partial name makes the exclusive open in OutputFile fail later.
    for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
    return {};
}

// Owns the descriptor of a file it must create itself: O_EXCL fails when the name exists, and 0600
// gives no execute right. The constructor reports no failure, so ask opened() before writing.
class OutputFile {
public:
    explicit OutputFile(const fs::path& path)
        : path_(path),
          fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool write(std::span<const unsigned char> bytes) {
        // One call may take fewer bytes than offered, so the rest is offered again: if 4096 of
        // 16384 bytes were taken, the next round starts at byte 4096. On false, part of the piece
        // may already be in the file.
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }
    bool finish() {
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        // Keeps the destructor from closing the same number again, which could belong to another
        // file by then.
        fd_ = -1;
        return synced && closed;
    }

private:
    fs::path path_;
    int fd_;
};

}  // namespace

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

std::optional<std::string> Updater::configurationProblem() const {
    if (config_.endpoint.empty()) return "no update server is configured";
    if (const auto problem = updateUrlProblem(config_.endpoint, config_.allowLoopbackHttp))
        return "the update address is refused: " + *problem;
    if (config_.publicKey.empty()) return "no update signing key is configured";
    if (const auto key = minisign::parsePublicKey(config_.publicKey); !key)
        return "the update signing key is unusable: " + key.error;
    if (config_.downloadFolder.empty()) return "there is no folder for downloads";
    return std::nullopt;
}

UpdateCheck Updater::check(const std::optional<UpdateToken>& token) const {
    if (const auto problem = configurationProblem()) return {UpdateCheck::Kind::Failed, {}, *problem};
    if (!token) return {UpdateCheck::Kind::Failed, {}, "no update access token is configured"};
    // The two timeouts are not given and keep their defaults, 15 and 30 seconds.
    const UpdateTransfer transfer({config_.endpoint, config_.extraCaFile, config_.allowLoopbackHttp}, token);
    std::string body;
    if (auto error = transfer.getText(config_.endpoint, MAX_MANIFEST_BYTES, body); !error.empty())
        return {UpdateCheck::Kind::Failed, {}, "cannot fetch the release manifest: " + error};
    const auto outcome =
        parseManifest(body, config_.runningVersion, {UPDATE_TARGET, config_.allowLoopbackHttp});
    switch (outcome.kind) {
        case ManifestOutcome::Kind::Offer:
            return {UpdateCheck::Kind::Update, outcome.offer, {}};
        case ManifestOutcome::Kind::NoUpdate:
            return {UpdateCheck::Kind::None, {}, outcome.text};
        case ManifestOutcome::Kind::Refused:
            // Leaves the switch for the Failed result below, which carries the parser's reason.
            break;
    }
    return {UpdateCheck::Kind::Failed, {}, outcome.text};
}

DownloadedPackage Updater::download(const UpdateOffer& offer, const std::optional<UpdateToken>& token,
                                    const DownloadProgress& progress,
                                    const std::atomic<bool>* cancelled) const {
    if (const auto problem = configurationProblem()) return {{}, *problem};
    // configurationProblem() has just parsed this same text successfully, so key.value is used
    // below without another check.
    auto key = minisign::parsePublicKey(config_.publicKey);
    auto signature = minisign::parseSignature(offer.signature);
    if (!signature) return {{}, "the package's signature is unusable: " + signature.error};
    if (signature.value->keyId != key.value->keyId)
        return {{}, "the package is signed with another key than this program's update key"};
    const auto name = packageFileName(offer.version);
    if (!name) return {{}, "the offered version is not a version"};
    // Safe to dereference below: packageFileName() returned a name, so this same text parses.
    const auto offered = parseVersion(offer.version);
    const auto running = parseVersion(config_.runningVersion);
    if (!running || compareVersions(*offered, *running) != std::strong_ordering::greater)
        return {{}, "version " + offer.version + " is not newer than the running " + config_.runningVersion};
    // The comment is checked before any byte is fetched and proven with the package at the end.
    if (const auto problem = trustedCommentProblem(signature.value->trustedComment, *name))
        return {{}, "the package is refused: " + *problem};
    // Comes after the checks above because it empties the folder: an offer refused by them leaves
    // an earlier package in place.
    if (auto error = prepareFolder(config_.downloadFolder); !error.empty()) return {{}, error};

    const fs::path partial = config_.downloadFolder / (*name + std::string(PARTIAL_SUFFIX));
    const fs::path final = config_.downloadFolder / *name;
    DownloadedPackage result;
    {
        OutputFile file(partial);
        if (!file.opened()) return {{}, "cannot create the download file"};
        minisign::MessageVerifier verifier(*key.value, *signature.value);
        const std::uint64_t limit = config_.maxPackageBytes;
        std::uint64_t received = 0;
        TransferReceiver receiver;
        receiver.started = [&](std::optional<std::uint64_t> length) -> std::string {
            // Refuses early when the server announces too much. The length may be missing, so the
            // receiver below counts the bytes as well.
            if (length && *length > limit)
                return "the package is larger than " + std::to_string(limit) + " bytes";
            if (progress.started) progress.started(length);
            return {};
        };
        receiver.piece = [&](std::span<const unsigned char> piece) -> std::string {
            // Counted before writing, so the piece that crosses the limit never reaches the disk.
            // With a limit of 100 and 90 bytes received, a piece of 20 makes 110 and stops the
            // transfer.
            received += piece.size();
            if (received > limit) return "the package is larger than " + std::to_string(limit) + " bytes";
            if (!file.write(piece)) return "cannot write the download file";
            verifier.update(piece);
            if (progress.received) progress.received(piece.size());
            return {};
        };
        const UpdateTransfer transfer({config_.endpoint, config_.extraCaFile, config_.allowLoopbackHttp},
                                      token);
        // The order matters: the body must be complete, then flushed and closed, before the
        // signature is judged. The first step that fails sets the error and skips the rest, so
        // progress.finished runs only for a verified package.
        if (auto error = transfer.get(offer.url, receiver, cancelled); !error.empty()) {
            result.error = "the download failed: " + error;
        } else if (!file.finish()) {
            result.error = "cannot write the download file";
        } else if (const auto verification = verifier.finish(); !verification) {
            result.error = "the package's signature does not verify: " + verification.error;
        } else if (const auto problem = trustedCommentProblem(verification.trustedComment, *name)) {
            // The same rule as before the download, now applied to the comment the verifier hands
            // back.
            result.error = "the package is refused: " + *problem;
        } else if (progress.finished) {
            progress.finished();
        }
    }
    std::error_code error;
    // The file is closed by now, as its scope has ended. This path also serves a cancelled
    // transfer, so no partial file is kept on purpose.
    if (!result.error.empty()) {
        fs::remove(partial, error);
        return result;
    }
    // Both names are in the same folder, so the rename is a single step and the final name never
    // shows a half-written file.
    fs::rename(partial, final, error);
    if (error) {
        fs::remove(partial, error);
        return {{}, "cannot keep the downloaded package"};
    }
    return {final, {}};
}

std::optional<std::string> packageFileName(std::string_view version) {
    const auto parsed = parseVersion(version);
    if (!parsed) return std::nullopt;
    return "veltra_" + versionText(*parsed) + "_amd64.deb";
}

std::string shellQuoted(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./-+:@%,=").find(c) != std::string_view::npos;
    };
    // The emptiness test is needed because all_of is true for an empty text, which must become ''
    // to count as a word at all.
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    return quoted.append("'");
}

std::string manualInstallCommand(const fs::path& package) {
    return "sudo apt install " + shellQuoted(package.string());
}

}  // namespace veltra::host
