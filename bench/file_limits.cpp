/*
 * Gives the benchmarks their working directory and the plain system-call reads and writes that
 * serve as limits. Both transfers open the file through a FileDescriptor, which closes it on every
 * path, and loop until all bytes have moved. The directory is set up on the first call of
 * benchDirectory and kept until the program ends.
 */
#include "bench/file_limits.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

namespace fs = std::filesystem;

struct BenchDirectory {
    fs::path path;
    bool owned = false;

    BenchDirectory() {
        // An empty variable counts as unset. A directory given this way is created if needed but
        // not owned, so it outlives the program.
        if (const char* given = std::getenv("PNMFILTER_BENCH_DIR"); given != nullptr && *given != 0) {
            path = given;
            fs::create_directories(path);
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "pnmfilter-bench-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
        // path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
        path = pattern;
        owned = true;
    }
    ~BenchDirectory() {
        std::error_code ignored;
        if (owned) fs::remove_all(path, ignored);
    }
};

constexpr size_t LARGEST_CALL = size_t{1} << 30;  // bytes per read() or write() call

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        // Cleared before closing, so the destructor does not close the descriptor a second time.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool readAll(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer + done, std::min(size - done, LARGEST_CALL));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended before size bytes, which counts as failure.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, bytes + done, std::min(size - done, LARGEST_CALL));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// The buffer is mapped for the call and unmapped after it: malloc would hand
// a buffer below its mapping threshold (which grows up to 32 MiB as large
// blocks are freed) out of memory that earlier calls already touched.
bool readIntoFreshBuffer(const std::string& path, size_t size) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    // mmap rejects a length of 0, so an empty read succeeds once the file has opened.
    if (size == 0) return true;
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    const bool read = readAll(file.get(), static_cast<uint8_t*>(pages), size);
    ::munmap(pages, size);
    return read;
}

bool writeWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) return false;
    // An error may surface only on closing, so the result of close counts too.
    return writeAll(file.get(), bytes.data(), bytes.size()) && file.close();
}

const std::filesystem::path& benchDirectory() {
    static BenchDirectory instance;
    return instance.path;
}

}  // namespace bench
