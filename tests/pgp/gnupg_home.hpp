#pragma once
// A throwaway GnuPG home for interoperability tests: GnuPG must open what
// this client writes. The paths are ours, so composing shell lines is safe.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace veltra::test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class GnuPg {
public:
    GnuPg() {
        char pattern[] = "/tmp/veltra-gpg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        chmod(home_.c_str(), 0700);
    }
    GnuPg(const GnuPg&) = delete;
    GnuPg& operator=(const GnuPg&) = delete;
    ~GnuPg() {
        std::system(("gpgconf --homedir " + home_.string() + " --kill all >/dev/null 2>&1").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    std::filesystem::path file(const std::string& name) const { return home_ / name; }

    // Runs gpg with `arguments`; returns its exit status. Status lines go to
    // "status", diagnostics to "stderr".
    int run(const std::string& arguments, const std::string& passphrase = {}) {
        writeFile(file("passphrase"), passphrase);
        const std::string command = "gpg --homedir " + home_.string() +
                                    " --batch --no-tty --yes --pinentry-mode loopback --passphrase-file " +
                                    file("passphrase").string() + " --status-file " +
                                    file("status").string() + " " + arguments + " 2>" +
                                    file("stderr").string();
        return std::system(command.c_str());
    }

    std::string status() const { return readFile(file("status")); }
    std::string diagnostics() const { return readFile(file("stderr")); }

private:
    std::filesystem::path home_;
};

}  // namespace veltra::test
