// The Veltra program: everything happens in the host's start-up routine.
#include "host/app/application.hpp"

int main(int argc, char** argv) {
    return veltra::host::runApplication(argc, argv);
}
