// veltra-signin: signs in to the service once through the client core
// (ChatClient on its own thread, driven through ClientRunner), prints the bound
// JID and what the stream negotiated, then stays online, printing status
// changes, until SIGINT or SIGTERM signs it out. The password comes from
// VELTRA_SIGNIN_PASSWORD or, when that is not set, from one line of standard
// input read without echo.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client/session/client_runner.hpp"
#include "common/error.hpp"
#include "tools/password_prompt.hpp"

namespace {

void usage() {
    std::cerr << "usage: veltra-signin --url <wss url> --domain <domain> [--ca-file <pem>] --user <name> "
                 "[--resource <r>]\n"
                 "The password is read from VELTRA_SIGNIN_PASSWORD or, when unset, from standard input.\n";
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--help" || key == "-h") {
            usage();
            return 0;
        }
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            usage();
            return 2;
        }
        args[key.substr(2)] = argv[++i];
    }
    for (const auto& key : {"url", "domain", "user"}) {
        if (args[key].empty()) {
            std::cerr << "missing --" << key << "\n";
            usage();
            return 2;
        }
    }
    for (const auto& [key, value] : args) {
        if (key != "url" && key != "domain" && key != "user" && key != "resource" && key != "ca-file") {
            std::cerr << "unknown option --" << key << "\n";
            usage();
            return 2;
        }
    }

    veltra::session::ServiceConfig config;
    config.xmppWsUrl = args["url"];
    config.xmppDomain = args["domain"];
    config.extraCaFile = args["ca-file"];
    veltra::session::ConnectCredentials credentials;
    credentials.username = args["user"];
    if (args.count("resource") != 0) credentials.resource = args["resource"];
    if (const char* fromEnvironment = std::getenv("VELTRA_SIGNIN_PASSWORD")) {
        credentials.password = fromEnvironment;
    } else {
        credentials.password = veltra::tools::promptPassword();
    }

    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // One thread takes the stop signals, so Ctrl-C also ends a sign-in that is still trying.
    auto stopRequested = std::make_shared<std::promise<void>>();
    auto stopped = stopRequested->get_future();
    std::thread signalWaiter([stopSignals, stopRequested] {
        int received = 0;
        sigwait(&stopSignals, &received);
        stopRequested->set_value();
    });
    signalWaiter.detach();

    veltra::session::ClientRunner runner(config);
    auto signingIn = runner.connectWithRetry(credentials);
    while (signingIn.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            std::cerr << "sign-in cancelled" << std::endl;
            return 1;
        }
    }
    try {
        signingIn.get();
    } catch (const veltra::Error& error) {
        std::cerr << "sign-in failed: " << veltra::describe(error) << std::endl;
        return 1;
    }
    runner.invoke([](veltra::session::ChatClient& client) {
        const auto& features = client.connection().features();
        std::cout << "bound JID: " << client.jid() << "\n"
                  << "SASL mechanism: " << features.mechanism << "\n"
                  << "SASL2: " << yesNo(features.sasl2) << "\n"
                  << "Bind2: " << yesNo(features.bind2) << "\n"
                  << "stream management: " << yesNo(features.streamManagement) << "\n"
                  << "resumption: " << yesNo(features.resumable);
        if (features.smMaxSeconds > 0) std::cout << " (up to " << features.smMaxSeconds << " s)";
        std::cout << "\nonline; press Ctrl-C to sign out" << std::endl;
    });
    // A command-line tool has no main loop: events are printed where they arrive.
    runner.subscribe([](std::function<void()> deliver) { deliver(); },
                     [](const veltra::session::Event& event) {
                         if (event.name == "status" || event.name == "connected" || event.name == "error") {
                             std::cout << event.name << ": " << event.payload.value().dump() << std::endl;
                         }
                     });

    stopped.wait();
    try {
        runner.disconnect().get();
    } catch (const std::exception& error) {
        std::cerr << "sign-out failed: " << error.what() << std::endl;
    }
    return 0;
}
