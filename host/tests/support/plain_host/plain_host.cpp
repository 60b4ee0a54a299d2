// A program that links the static host library and only loads a filter
// module, which imports the kernel's nine operations from it.
#include <iostream>

#include "pnmhost/pnmhost.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        pnmhost::Host host(argv[1]);
        std::cout << "loaded\n";
        return 0;
    } catch (const pnmhost::Error& error) {
        std::cerr << error.what() << " (" << pnmhost::statusName(error.status()) << ", " << error.status() << ")\n";
        return 1;
    }
}
