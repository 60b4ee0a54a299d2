// Pillow, through bench/pillow_peer.py in a Python process that this one
// starts once and talks to over two pipes; the script times each call
// itself. It writes only the binary forms.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peers.h"

namespace peers {

namespace {

class Pillow final : public Peer {
public:
    Pillow(pid_t child, FILE* requests, FILE* answers) : child_(child), requests_(requests), answers_(answers) {}
    ~Pillow() override {
        std::fclose(requests_);  // the script ends at the end of its input
        std::fclose(answers_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

    std::string name() const override { return "Pillow"; }
    bool loads(int, Medium) const override { return true; }
    bool saves(int pnmType, Medium) const override { return pnmType >= 4; }

    double load(const bench::BenchImage&, Medium medium, const std::string& path) override {
        return ask("load " + mediumWord(medium) + " " + path);
    }
    // The image to save is read from its file, untimed.
    void prepare(const bench::BenchImage&, const std::string& path) override { ask("prepare " + path); }
    double save(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        return ask("save " + mediumWord(medium) + " " + path + extensionOf(image.pnmType));
    }
    void release() override { ask("release"); }

    // Reads the script's first line; false when it did not start.
    bool ready() {
        char line[64];
        return std::fgets(line, sizeof line, answers_) != nullptr && std::string(line) == "ready\n";
    }

private:
    static std::string mediumWord(Medium medium) { return medium == Medium::File ? "file" : "memory"; }

    double ask(const std::string& request) {
        std::fprintf(requests_, "%s\n", request.c_str());
        std::fflush(requests_);
        char line[64];
        if (std::fgets(line, sizeof line, answers_) == nullptr) return -1;
        return std::strtod(line, nullptr);
    }

    pid_t child_;
    FILE* requests_;
    FILE* answers_;
};

}  // namespace

namespace {

std::unique_ptr<Pillow> startPillow(const std::string& python, const std::string& script) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0) return nullptr;
    if (::pipe(fromChild) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return nullptr;
    }
    const pid_t child = ::fork();
    if (child < 0) return nullptr;
    if (child == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        // A Python without Pillow says so on stderr; the next candidate is tried quietly.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 2);
        ::close(toChild[0]);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(fromChild[1]);
        ::execlp(python.c_str(), python.c_str(), script.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto peer = std::make_unique<Pillow>(child, ::fdopen(toChild[1], "w"), ::fdopen(fromChild[0], "r"));
    if (!peer->ready()) return nullptr;
    return peer;
}

}  // namespace

// The Python of PEERS_PYTHON, else the first python3 on the path, else the
// system's (where Debian's python3-pil lies when another Python comes first).
std::unique_ptr<Peer> makePillow(const std::string& script) {
    std::vector<std::string> pythons{"python3", "/usr/bin/python3"};
    if (const char* given = std::getenv("PEERS_PYTHON"); given != nullptr && *given != 0) pythons = {given};
    for (const std::string& python : pythons)
        if (auto peer = startPillow(python, script)) return peer;
    return nullptr;
}

}  // namespace peers
