// Writes the page's TypeScript view of the command table, or checks a committed copy.
//   veltra_contract_generator OUT.ts           write it
//   veltra_contract_generator --check FILE.ts  exit 1 when FILE differs from the table

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/commands/contract.hpp"

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!check && argc != 2) {
        std::cerr << "usage: veltra_contract_generator [--check] FILE.ts\n";
        return 2;
    }
    const std::string path = argv[argc - 1];
    const std::string expected = veltra::host::pageContractTypescript();
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (held == expected) return 0;
        std::cerr << path
                  << " is out of date: run cmake --build --preset dev --target veltra_page_contract\n";
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << expected;
    out.close();
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
