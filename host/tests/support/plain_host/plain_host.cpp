// A program that links the host library and only loads a filter module,
// which imports the kernel's nine operations from it.
#include <iostream>

#include "host/lib/error.h"
#include "host/lib/filter_module.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        auto module = host::FilterModule::load(argv[1]);
        std::cout << "loaded\n";
        return 0;
    } catch (const host::Error& error) {
        std::cerr << error.line() << '\n';
        return 1;
    }
}
