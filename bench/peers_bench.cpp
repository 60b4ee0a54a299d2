// The module beside its peers (stb_image, OpenCV, Netpbm's library, Pillow)
// and beside the limits (memcpy, read() into fresh and into prefaulted
// pages, write() into a new file), every form at a small and a large size,
// loads and saves on files and in memory. Every contender of a row runs once
// per round, in an order that turns from round to round, so that the noise
// of a shared machine falls on all of them alike; each figure is the median
// of the rounds. Prints one table: the module's time over each limit and
// over the best peer of its row.
//
// The module runs over bench/plain_kernel.cpp (krn* straight over system
// calls, or over memory), not over host/'s stand-in kernel: the peers get a
// file or a buffer and return new pixels, and so does the module here.
//
// Environment: PEERS_ROUNDS (default 5), PEERS_FORMS (default "6 5 4 3 2 1"),
// PEERS_SIZES ("small large"), PEERS_ONLY (the peers to keep, by name), PNMFILTER_BENCH_SCALE (divides the large
// sides), PNMFILTER_BENCH_DIR (default: a new directory in /dev/shm where
// there is one, so that files live in memory as the page cache holds them).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_images.h"
#include "bench/file_limits.h"
#include "bench/peers.h"
#include "bench/plain_kernel.h"
#include "frame/entry_points.h"
#include "kernel/kernel.h"

namespace {

namespace fs = std::filesystem;
using bench::BenchImage;
using peers::Clock;
using peers::Medium;
using peers::secondsSince;

constexpr int32_t SMALL_SIDE = 512;
// The module loading into a bitmap that asks for no huge pages, as the peers' pixels do not.
const std::string MODULE_SMALL_PAGES = "pnmfilter, 4 KiB pages";
// A call shorter than this is repeated within its turn, and its time is the mean.
constexpr double SHORTEST_TURN = 0.005;
constexpr int LONGEST_REPEAT = 1000;

enum class Kind { Module, Limit, Peer };

struct Contender {
    Contender(std::string who, Kind what, std::function<double()> call)
        : name(std::move(who)), kind(what), run(std::move(call)) {}
    std::string name;
    Kind kind;
    std::function<double()> run;  // seconds, negative on failure
    std::vector<double> times;
    bool failed = false;
    int repeat = 1;

    // One turn: the call `repeat` times; the mean, or negative on a failure.
    double turn() {
        double total = 0;
        for (int i = 0; i < repeat; ++i) {
            const double seconds = run();
            if (seconds < 0) return -1;
            total += seconds;
        }
        return total / repeat;
    }
};

struct Row {
    std::string image;  // "P6 8192²"
    std::string operation;  // "load file", "save memory", ...
    std::vector<Contender> contenders;
};

int environmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

std::vector<std::string> environmentWords(const char* name, const std::string& fallback) {
    const char* text = std::getenv(name);
    std::istringstream words(text != nullptr && *text != 0 ? text : fallback);
    std::vector<std::string> result;
    for (std::string word; words >> word;) result.push_back(word);
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// --- the limits: the same bytes moved by plain system calls -------------------

bool readAll(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// open(), read() of the whole file into pages mapped for this call, close();
// the unmapping is not timed (no contender's freeing is).
double readIntoFreshPages(const std::string& path, size_t size) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool read = pages != MAP_FAILED && readAll(fd, static_cast<uint8_t*>(pages), size);
    ::close(fd);
    const double seconds = secondsSince(start);
    if (pages != MAP_FAILED) ::munmap(pages, size);
    return read ? seconds : -1;
}

// The same into a buffer whose pages are already mapped and touched.
double readIntoWarmPages(const std::string& path, std::vector<uint8_t>& buffer) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool read = readAll(fd, buffer.data(), buffer.size());
    ::close(fd);
    const double seconds = secondsSince(start);
    return read ? seconds : -1;
}

// open() creating a new file, write() of all bytes, close().
double writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    ::unlink(path.c_str());
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    const bool closed = ::close(fd) == 0;
    const double seconds = secondsSince(start);
    return done == bytes.size() && closed ? seconds : -1;
}

double copyIntoWarmBuffer(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    const double seconds = secondsSince(start);
    // The copy must not be dropped: look at one byte of it.
    return to.empty() || to[to.size() / 2] == from[from.size() / 2] ? seconds : -1;
}

// --- the module over the plain kernel ------------------------------------------

// The whole bytes of each row hold the image's pixels (PBM fill bits aside).
bool holdsImage(const plainkernel::Bitmap& bitmap, const BenchImage& image) {
    const size_t rowBytes = static_cast<size_t>(image.bitsPerPixel) * image.width / 8;
    for (int32_t y = 0; y < image.height; ++y) {
        const size_t offset = static_cast<size_t>(y) * image.stride;
        if (std::memcmp(bitmap.pixels.data() + offset, image.bitmap.data() + offset, rowBytes) != 0) return false;
    }
    return true;
}

// A new bitmap and fltLoad into it; the bitmap is dropped after the clock stops.
double moduleLoad(const std::string& name, const BenchImage& image, bool check, bool hugePages = true) {
    const auto start = Clock::now();
    auto bitmap = std::make_unique<plainkernel::Bitmap>(image.width, image.height, image.bitsPerPixel, hugePages);
    LoadOptions options{};
    options.pageNumber = 1;
    LoadRequest request = plainkernel::loadRequest(name.c_str(), *bitmap, options);
    const int32_t status = fltLoad(&request);
    const double seconds = secondsSince(start);
    if (status != STATUS_SUCCESS || (check && !holdsImage(*bitmap, image))) return -1;
    return seconds;
}

double moduleSave(const std::string& name, plainkernel::Bitmap& bitmap, const BenchImage& image) {
    if (name.rfind(plainkernel::MEMORY_PREFIX, 0) != 0) ::unlink(name.c_str());
    const auto start = Clock::now();
    SaveRequest request =
        plainkernel::saveRequest(name.c_str(), bitmap, bench::formatCodeOf(image.pnmType), image.bitsPerPixel);
    const int32_t status = fltSave(&request);
    const double seconds = secondsSince(start);
    return status == STATUS_SUCCESS ? seconds : -1;
}

// --- one image: its four rows ----------------------------------------------------

struct Case {
    BenchImage image;
    std::string label;
    std::string inPath;
    std::string inMemory;
    std::string outMemory;
    std::unique_ptr<plainkernel::Bitmap> saveBitmap;
    std::vector<uint8_t> written;  // what the module's save writes
    std::vector<uint8_t> warm;     // a prefaulted buffer of the file's size
    std::vector<uint8_t> warmWritten;
};

std::string sideLabel(int32_t side) {
    return std::to_string(side) + "²";
}

std::unique_ptr<Case> makeCase(int pnmType, int32_t side) {
    auto made = std::make_unique<Case>();
    Case& c = *made;
    c.image = bench::makeBenchImage(pnmType, side, side);
    const std::string stem = bench::formName(pnmType) + "-" + std::to_string(side);
    c.label = bench::formName(pnmType) + " " + sideLabel(side);
    c.inPath = (bench::benchDirectory() / ("in-" + stem + peers::extensionOf(pnmType))).string();
    c.inMemory = std::string(plainkernel::MEMORY_PREFIX) + "in-" + stem;
    c.outMemory = std::string(plainkernel::MEMORY_PREFIX) + "out-" + stem;
    if (!bench::writeWholeFile(c.inPath, c.image.file)) throw std::runtime_error("cannot write " + c.inPath);
    plainkernel::setMemoryFile(c.inMemory, c.image.file);
    c.saveBitmap = std::make_unique<plainkernel::Bitmap>(c.image.width, c.image.height, c.image.bitsPerPixel);
    std::memcpy(c.saveBitmap->pixels.data(), c.image.bitmap.data(), c.image.bitmap.size());
    if (moduleSave(c.outMemory, *c.saveBitmap, c.image) < 0) throw std::runtime_error("fltSave failed");
    const auto out = plainkernel::memoryFile(c.outMemory);
    c.written.assign(out.begin(), out.end());
    // The module's own output must load back as the image.
    plainkernel::setMemoryFile(c.outMemory + "-check", c.written);
    if (moduleLoad(c.outMemory + "-check", c.image, true) < 0) throw std::runtime_error("saved pixels differ");
    plainkernel::removeMemoryFile(c.outMemory + "-check");
    // And the same through a file, which the plain kernel buffers.
    const std::string checkPath = (bench::benchDirectory() / ("check-" + stem)).string();
    if (moduleSave(checkPath, *c.saveBitmap, c.image) < 0 || moduleLoad(checkPath, c.image, true) < 0 ||
        fs::file_size(checkPath) != c.written.size())
        throw std::runtime_error("the saved file differs");
    fs::remove(checkPath);
    c.warm.assign(c.image.file.size(), 0x5A);
    c.warmWritten.assign(c.written.size(), 0x5A);
    return made;
}

std::string outPath(const Case& c, const std::string& who) {
    return (bench::benchDirectory() / ("out-" + who + "-" + bench::formName(c.image.pnmType) + "-" +
                                       std::to_string(c.image.width)))
        .string();
}

std::vector<Row> rowsOf(Case& c, std::vector<std::unique_ptr<peers::Peer>>& peerList) {
    const BenchImage& image = c.image;
    const int form = image.pnmType;
    std::vector<Row> rows;

    Row loadFile{c.label, "load file", {}};
    loadFile.contenders.push_back({"pnmfilter", Kind::Module, [&c] { return moduleLoad(c.inPath, c.image, false); }});
    loadFile.contenders.push_back(
        {MODULE_SMALL_PAGES, Kind::Module, [&c] { return moduleLoad(c.inPath, c.image, false, false); }});
    loadFile.contenders.push_back(
        {"read() fresh", Kind::Limit, [&c] { return readIntoFreshPages(c.inPath, c.image.file.size()); }});
    loadFile.contenders.push_back({"read() warm", Kind::Limit, [&c] { return readIntoWarmPages(c.inPath, c.warm); }});

    Row loadMemory{c.label, "load memory", {}};
    loadMemory.contenders.push_back(
        {"pnmfilter", Kind::Module, [&c] { return moduleLoad(c.inMemory, c.image, false); }});
    loadMemory.contenders.push_back(
        {MODULE_SMALL_PAGES, Kind::Module, [&c] { return moduleLoad(c.inMemory, c.image, false, false); }});
    loadMemory.contenders.push_back(
        {"memcpy", Kind::Limit, [&c] { return copyIntoWarmBuffer(c.image.file, c.warm); }});

    Row saveFile{c.label, "save file", {}};
    const std::string moduleOut = outPath(c, "pnmfilter") + peers::extensionOf(form);
    saveFile.contenders.push_back(
        {"pnmfilter", Kind::Module, [&c, moduleOut] { return moduleSave(moduleOut, *c.saveBitmap, c.image); }});
    const std::string limitOut = outPath(c, "write");
    saveFile.contenders.push_back({"write()", Kind::Limit, [&c, limitOut] { return writeNewFile(limitOut, c.written); }});

    Row saveMemory{c.label, "save memory", {}};
    saveMemory.contenders.push_back(
        {"pnmfilter", Kind::Module, [&c] { return moduleSave(c.outMemory, *c.saveBitmap, c.image); }});
    saveMemory.contenders.push_back(
        {"memcpy", Kind::Limit, [&c] { return copyIntoWarmBuffer(c.written, c.warmWritten); }});

    for (auto& peer : peerList) {
        peers::Peer* p = peer.get();
        if (p->loads(form, Medium::File))
            loadFile.contenders.push_back(
                {p->name(), Kind::Peer, [p, &c] { return p->load(c.image, Medium::File, c.inPath); }});
        if (p->loads(form, Medium::Memory))
            loadMemory.contenders.push_back(
                {p->name(), Kind::Peer, [p, &c] { return p->load(c.image, Medium::Memory, c.inPath); }});
        const std::string peerOut = outPath(c, p->name());
        if (p->saves(form, Medium::File))
            saveFile.contenders.push_back({p->name(), Kind::Peer, [p, &c, peerOut] {
                                               ::unlink((peerOut + peers::extensionOf(c.image.pnmType)).c_str());
                                               return p->save(c.image, Medium::File, peerOut);
                                           }});
        if (p->saves(form, Medium::Memory))
            saveMemory.contenders.push_back(
                {p->name(), Kind::Peer, [p, &c] { return p->save(c.image, Medium::Memory, ""); }});
    }
    rows.push_back(std::move(loadFile));
    rows.push_back(std::move(loadMemory));
    rows.push_back(std::move(saveFile));
    rows.push_back(std::move(saveMemory));
    return rows;
}

// One untimed round (which also finds refusals), then the timed rounds.
void runRows(std::vector<Row>& rows, int rounds) {
    for (Row& row : rows)
        for (Contender& contender : row.contenders) {
            const double seconds = contender.run();
            if (seconds < 0) contender.failed = true;
            if (seconds > 0 && seconds < SHORTEST_TURN)
                contender.repeat = std::min(LONGEST_REPEAT, static_cast<int>(SHORTEST_TURN / seconds) + 1);
        }
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : rows) {
            const size_t count = row.contenders.size();
            for (size_t k = 0; k < count; ++k) {
                Contender& contender = row.contenders[(k + static_cast<size_t>(round)) % count];
                if (contender.failed) continue;
                const double seconds = contender.turn();
                if (seconds < 0)
                    contender.failed = true;
                else
                    contender.times.push_back(seconds);
            }
        }
    }
}

// --- the table ---------------------------------------------------------------------

std::string milliseconds(double seconds) {
    char text[32];
    const double ms = seconds * 1e3;
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : ms < 100 ? "%.1f" : "%.0f", ms);
    return text;
}

std::string ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

const Contender* find(const Row& row, const std::string& name) {
    for (const Contender& contender : row.contenders)
        if (contender.name == name && !contender.failed && !contender.times.empty()) return &contender;
    return nullptr;
}

void printTable(const std::vector<Row>& rows, const std::vector<std::string>& peerNames) {
    const std::vector<std::string> limits{"memcpy", "read() fresh", "read() warm", "write()"};
    std::cout << "| image | operation | pnmfilter ms";
    for (const auto& limit : limits) std::cout << " | ÷ " << limit;
    for (const auto& peer : peerNames) std::cout << " | " << peer << " ms";
    std::cout << " | ÷ best peer | 4 KiB pages ÷ best peer |\n|---|---|---";
    for (size_t i = 0; i < limits.size() + peerNames.size() + 2; ++i) std::cout << "|---";
    std::cout << "|\n";
    for (const Row& row : rows) {
        const Contender* module = find(row, "pnmfilter");
        const double moduleTime = module != nullptr ? median(module->times) : -1;
        std::cout << "| " << row.image << " | " << row.operation << " | "
                  << (moduleTime > 0 ? milliseconds(moduleTime) : "fail");
        for (const auto& limit : limits) {
            const Contender* found = find(row, limit);
            std::cout << " | " << (found != nullptr ? ratio(moduleTime, median(found->times)) : "");
        }
        double best = -1;
        std::string bestName;
        for (const auto& peer : peerNames) {
            const Contender* found = find(row, peer);
            std::string cell;
            if (found != nullptr) {
                const double time = median(found->times);
                cell = milliseconds(time);
                if (best < 0 || time < best) {
                    best = time;
                    bestName = peer;
                }
            } else {
                for (const Contender& contender : row.contenders)
                    if (contender.name == peer && contender.failed) cell = "fails";
            }
            std::cout << " | " << cell;
        }
        std::cout << " | " << (best > 0 ? ratio(moduleTime, best) + " (" + bestName + ")" : "");
        const Contender* smallPages = find(row, MODULE_SMALL_PAGES);
        std::cout << " | " << (best > 0 && smallPages != nullptr ? ratio(median(smallPages->times), best) : "")
                  << " |\n";
    }
}

std::string machineName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

}  // namespace

namespace peers {

std::string extensionOf(int pnmType) {
    return pnmType == 1 || pnmType == 4 ? ".pbm" : pnmType == 2 || pnmType == 5 ? ".pgm" : ".ppm";
}

}  // namespace peers

int main() {
    ::signal(SIGPIPE, SIG_IGN);  // a Python process that died must not end this one
    const char* givenDirectory = std::getenv("PNMFILTER_BENCH_DIR");
    if ((givenDirectory == nullptr || *givenDirectory == 0) && std::getenv("TMPDIR") == nullptr &&
        fs::is_directory("/dev/shm"))
        ::setenv("TMPDIR", "/dev/shm", 1);

    std::vector<std::unique_ptr<peers::Peer>> peerList;
#ifdef PNMFILTER_PEER_STB
    peerList.push_back(peers::makeStbImage());
#endif
#ifdef PNMFILTER_PEER_OPENCV
    peerList.push_back(peers::makeOpenCv());
#endif
#ifdef PNMFILTER_PEER_NETPBM
    peerList.push_back(peers::makeNetpbm());
#endif
    if (auto pillow = peers::makePillow(PNMFILTER_PILLOW_SCRIPT)) peerList.push_back(std::move(pillow));
    // PEERS_ONLY keeps the peers it names (e.g. "stb_image Pillow"; "none" keeps none).
    if (const char* only = std::getenv("PEERS_ONLY"); only != nullptr && *only != 0) {
        const std::vector<std::string> kept = environmentWords("PEERS_ONLY", "");
        std::erase_if(peerList, [&](const auto& peer) {
            return std::find(kept.begin(), kept.end(), peer->name()) == kept.end();
        });
    }
    std::vector<std::string> peerNames;
    for (const auto& peer : peerList) peerNames.push_back(peer->name());

    const int rounds = environmentNumber("PEERS_ROUNDS", 5);
    std::cout << "machine: " << machineName() << ", " << std::thread::hardware_concurrency() << " threads\n"
              << "files in: " << bench::benchDirectory().string() << "\nrounds: " << rounds << " (medians)\npeers:";
    for (const auto& name : peerNames) std::cout << " " << name;
    std::cout << (peerNames.empty() ? " none found\n" : "\n") << std::endl;

    std::vector<Row> results;
    for (const std::string& formWord : environmentWords("PEERS_FORMS", "6 5 4 3 2 1")) {
        const int form = std::atoi(formWord.c_str());
        if (form < 1 || form > 6) continue;
        const int32_t large = bench::benchSize(form).width;
        for (const std::string& size : environmentWords("PEERS_SIZES", "small large")) {
            const int32_t side = size == "small" ? std::min(SMALL_SIDE, large) : large;
            std::cerr << "== " << bench::formName(form) << " " << side << "²" << std::endl;
            auto c = makeCase(form, side);
            for (auto& peer : peerList)
                if (peer->saves(form, Medium::File) || peer->saves(form, Medium::Memory)) peer->prepare(c->image, c->inPath);
            std::vector<Row> rows = rowsOf(*c, peerList);
            runRows(rows, rounds);
            for (auto& peer : peerList) peer->release();
            for (Row& row : rows) {
                for (Contender& contender : row.contenders) contender.run = nullptr;  // refers to the case
                results.push_back(std::move(row));
            }
            plainkernel::removeMemoryFile(c->inMemory);
            plainkernel::removeMemoryFile(c->outMemory);
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(bench::benchDirectory(), ignored))
                fs::remove(entry.path(), ignored);
        }
    }
    printTable(results, peerNames);
    return 0;
}
