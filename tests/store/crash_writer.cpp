// Saves messages without end into the store in the folder given as the only
// argument. After each flush it prints the number of the last save that is
// now committed, so a test can kill it at any moment and know what must be
// on disk. Message ids are "<prefix>-<number>" (prefix: second argument).

#include "store/local_store.hpp"

#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <prefix>\n", argv[0]);
        return 2;
    }
    veltra::store::LocalStore store{std::filesystem::path(argv[1])};
    const std::string prefix = argv[2];
    for (long number = 0;; ++number) {
        veltra::store::MessageRow row;
        row.id = prefix + "-" + std::to_string(number);
        row.chat_id = std::string("peer").append(std::to_string(number % 7)) + "@example.org";
        row.sender = row.chat_id;
        row.body = std::string("message ").append(std::to_string(number));
        row.timestamp = number;
        row.status = "delivered";
        store.saveMessage(std::move(row));
        if (number % 25 == 24) {
            store.flush(boost::asio::use_future).get();
            std::printf("%ld\n", number);
            std::fflush(stdout);
        }
    }
}
