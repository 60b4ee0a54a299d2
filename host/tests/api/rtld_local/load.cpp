// SPDX-License-Identifier: MIT
// Loads a shared object that links libpnmhost.so with RTLD_NOW | RTLD_LOCAL,
// as Python loads its extensions, and has it load a PNM file through the
// library. The module that the library loads resolves its kernel (krn*)
// from the global scope, where an RTLD_LOCAL load does not put the library:
// the library has to promote itself first. This program neither links the
// library nor exports krn* itself.
//
//     rtld_local_load EXTENSION MODULE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rtld_local_load EXTENSION MODULE\n");
        return 2;
    }
    if (dlsym(RTLD_DEFAULT, "krnOpen") != nullptr) {
        std::fprintf(stderr, "rtld_local_load: krnOpen is global before the load: the test proves nothing\n");
        return 1;
    }
    std::string file = "/tmp/rtld-local-XXXXXX";
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0')
        file = std::string(dir) + "/rtld-local-XXXXXX";
    int fd = mkstemp(file.data());
    static const char kImage[] = "P5 3 2 255\n\1\2\3\4\5\6";
    if (fd < 0 || write(fd, kImage, sizeof kImage - 1) != static_cast<ssize_t>(sizeof kImage - 1)) {
        std::perror("rtld_local_load: the image file");
        return 1;
    }
    close(fd);

    int result = 1;
    void* extension = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (extension == nullptr) {
        std::fprintf(stderr, "rtld_local_load: %s\n", dlerror());
    } else if (auto load = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(extension, "loadThroughLibrary"));
               load == nullptr) {
        std::fprintf(stderr, "rtld_local_load: %s has no loadThroughLibrary\n", argv[1]);
    } else {
        result = load(argv[2], file.c_str());
        if (result == 0) std::printf("rtld_local_load: %s loaded through an RTLD_LOCAL library\n", file.c_str());
    }
    unlink(file.c_str());
    return result;
}
