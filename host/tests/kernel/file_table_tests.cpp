// The kernel's files: buffered reads and writes over real files, handles,
// what is refused, and errors that show only at a flush or at close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <set>
#include <thread>

#include "host/kernel/file_table.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Drives the file table through its handles and compares the results with the bytes on disk, read
// separately by readBytes. A write may stay in the handle's buffer until a seek, a read, a large
// write or the close pushes it out, so several tests look at the disk before and after such a
// step. Opens look first among the entries the host registered on the calling thread, then in the
// file system. Opened closes its handle at the end of its scope, which is why many tests use inner
// blocks before checking what was written.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    // Without i / 251 the bytes would repeat every 256, and a read displaced by a multiple of 256
    // would still compare equal. With it, byte 0 is 0 while byte 256 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// Owns one handle for a scope. The error of a failed open is dropped, so tests that care about it
// call openFile themselves. A test that closes the handle early must set it to KRN_NO_HANDLE, or
// the destructor closes it a second time.
struct Opened {
    int32_t handle;
    explicit Opened(const std::string& path, int32_t flags = KRN_OPEN_READ)
        : handle(host::openFile(path.c_str(), flags).handle) {}
    ~Opened() {
        if (handle != KRN_NO_HANDLE) host::closeFile(handle);
    }
};

// Stops at 0 and at -1 alike, so a read error shows up as a string that is too short, not as a
// separate failure.
std::string readAll(int32_t handle, uint32_t chunk) {
    std::string out;
    std::vector<uint8_t> buffer(chunk);
    for (int32_t got; (got = host::readFile(handle, buffer)) > 0;) out.append(buffer.begin(), buffer.begin() + got);
    return out;
}

TEST(Files, ReadsTheSameBytesWhateverTheChunkSize) {
    TempFolder folder;
    // Three buffers and a remainder, so the file has several refills and ends in a partly filled
    // one.
    std::string bytes = pattern(3 * host::FILE_BUFFER_BYTES + 123);
    writeBytes(folder.file("data"), bytes);
    // The sizes lie on both sides of the buffer's length, where a read changes from fitting the
    // buffer to needing more than it holds.
    for (uint32_t chunk : {1u, 7u, 4096u, uint32_t(host::FILE_BUFFER_BYTES) - 1, uint32_t(host::FILE_BUFFER_BYTES),
                           uint32_t(2 * host::FILE_BUFFER_BYTES + 5)}) {
        Opened file(folder.file("data"));
        ASSERT_NE(file.handle, KRN_NO_HANDLE);
        EXPECT_EQ(readAll(file.handle, chunk), bytes) << "chunk " << chunk;
    }
}

TEST(Files, ReadsAcrossBufferedAndDirectPieces) {
    TempFolder folder;
    std::string bytes = pattern(200000);
    writeBytes(folder.file("data"), bytes);
    Opened file(folder.file("data"));
    std::vector<uint8_t> small(10), large(100000);
    ASSERT_EQ(host::readFile(file.handle, small), 10);
    // Partly from the buffer, the rest from the file.
    ASSERT_EQ(host::readFile(file.handle, large), 100000);
    EXPECT_EQ(std::string(large.begin(), large.end()), bytes.substr(10, 100000));
    // Shows that the position counted both pieces of the large read: 10 + 100000 = 100010.
    ASSERT_EQ(host::readFile(file.handle, small), 10);
    EXPECT_EQ(std::string(small.begin(), small.end()), bytes.substr(100010, 10));
}

TEST(Files, SeeksInsideAndOutsideTheBytesReadAhead) {
    TempFolder folder;
    std::string bytes = pattern(300000);
    writeBytes(folder.file("data"), bytes);
    Opened file(folder.file("data"));
    std::vector<uint8_t> one(1), four(4);
    // Byte by byte, as a header is parsed. This leaves the reader at 15 with more bytes read
    // ahead, so the first two seeks go back within the buffer.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(host::readFile(file.handle, one), 1);
    struct Step {
        int32_t offset, origin, position;
    };
    // The steps run in order and depend on each other. The read at 250000 leaves the position at
    // 250004, so -4 from the current position gives 250000 again, and -10 from the end of 300000
    // bytes gives 299990.
    for (Step step : {Step{3, 0, 3}, Step{0, 0, 0}, Step{250000, 0, 250000}, Step{-4, 1, 250000}, Step{-10, 2, 299990},
                      Step{15, 0, 15}}) {
        ASSERT_EQ(host::seekFile(file.handle, step.offset, step.origin), step.position);
        ASSERT_EQ(host::readFile(file.handle, four), 4);
        EXPECT_EQ(std::string(four.begin(), four.end()), bytes.substr(static_cast<size_t>(step.position), 4))
            << "seek to " << step.position;
    }
    // A place before the start and an origin other than 0, 1 or 2 are both refused.
    EXPECT_EQ(host::seekFile(file.handle, -1, 0), -1);
    EXPECT_EQ(host::seekFile(file.handle, 0, 7), -1);
}

TEST(Files, GathersSmallWritesAndKeepsThemInOrderWithSeeks) {
    TempFolder folder;
    std::string path = folder.file("out");
    {
        Opened file(path, KRN_OPEN_READ_WRITE_CREATE);
        ASSERT_NE(file.handle, KRN_NO_HANDLE);
        std::string header = "P6\n2 1\n000\n", body = "ABCDEF";
        ASSERT_EQ(host::writeFile(file.handle, std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size())),
                  int32_t(header.size()));
        ASSERT_EQ(host::writeFile(file.handle, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())), 6);
        // Not yet written: small writes are gathered.
        EXPECT_EQ(readBytes(path), "");
        // A seek must first write out what is pending, or the next write would be gathered for the
        // wrong place.
        ASSERT_EQ(host::seekFile(file.handle, 0, 0), 0);
        EXPECT_EQ(readBytes(path), header + body);
        // The same 11 bytes long as the first header, so the body's place does not move when the
        // numbers are filled in.
        std::string rewrite = "P6\n2 1\n255\n";
        ASSERT_EQ(host::writeFile(file.handle, std::span(reinterpret_cast<const uint8_t*>(rewrite.data()), rewrite.size())),
                  int32_t(rewrite.size()));
        // A large write goes straight through, after what is pending.
        std::string large = pattern(host::FILE_BUFFER_BYTES + 1);
        ASSERT_EQ(host::writeFile(file.handle, std::span(reinterpret_cast<const uint8_t*>(large.data()), large.size())),
                  int32_t(large.size()));
        // The large write begins at 11, where the rewritten header ends, and covers the old body.
        // Both are on disk before the close, the pending header having gone first.
        EXPECT_EQ(readBytes(path), rewrite + large);
    }
    EXPECT_EQ(readBytes(path).substr(0, 11), "P6\n2 1\n255\n");
}

// Read-ahead takes the system further into the file than the caller has got. After three bytes are
// read the write must go to offset 3, not to where the read-ahead ended, and the next read
// continues at 5.
TEST(Files, WritesAfterReadsLandWhereTheReaderStood) {
    TempFolder folder;
    {
        Opened file(folder.file("data"), KRN_OPEN_READ_WRITE_CREATE);
        std::string digits = "0123456789";
        ASSERT_EQ(host::writeFile(file.handle, std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())),
                  10);
        ASSERT_EQ(host::seekFile(file.handle, 0, 0), 0);
        std::vector<uint8_t> three(3);
        ASSERT_EQ(host::readFile(file.handle, three), 3);
        ASSERT_EQ(host::writeFile(file.handle, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("xy"), 2)), 2);
        ASSERT_EQ(host::readFile(file.handle, three), 3);  // flushes first
        EXPECT_EQ(std::string(three.begin(), three.end()), "567");
    }
    EXPECT_EQ(readBytes(folder.file("data")), "012xy56789");
}

TEST(Files, OpenFlagsMapToReadOnlyAndToReadWriteCreate) {
    TempFolder folder;
    std::string existing = folder.file("existing"), fresh = folder.file("fresh");
    writeBytes(existing, "keep these bytes");
    {
        Opened readOnly(existing, KRN_OPEN_READ);
        ASSERT_NE(readOnly.handle, KRN_NO_HANDLE);
        uint8_t byte = 'x';
        // The result is left unchecked because the close is where the failure has to be reported.
        host::writeFile(readOnly.handle, std::span(&byte, 1));
        EXPECT_EQ(host::closeFile(readOnly.handle), -1) << "a read-only handle cannot write";
        // The handle is closed already; this keeps the destructor from closing it again.
        readOnly.handle = KRN_NO_HANDLE;
        EXPECT_EQ(readBytes(existing), "keep these bytes");
        // Read and write: an existing file is emptied, so that a shorter
        // file written over it keeps none of its old bytes.
        Opened both(existing, KRN_OPEN_READ_WRITE_CREATE);
        ASSERT_NE(both.handle, KRN_NO_HANDLE);
        EXPECT_EQ(readBytes(existing), "");
    }
    EXPECT_EQ(host::openFile(fresh.c_str(), KRN_OPEN_READ).handle, KRN_NO_HANDLE);
    // The file does not exist, yet the answer is EINVAL and not ENOENT: the flags are judged
    // before the path.
    EXPECT_EQ(host::openFile(fresh.c_str(), 0x100).error, EINVAL) << "unknown flags are refused";
    // The mode of a new file depends on the process's mask. Fixing it at 022 makes 0666 come out
    // as 0644 wherever the test runs, and the old mask is put back afterwards.
    mode_t mask = ::umask(022);
    {
        Opened created(fresh, KRN_OPEN_READ_WRITE_CREATE);
        ASSERT_NE(created.handle, KRN_NO_HANDLE);
    }
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// A plain blocking open of a fifo for reading waits until a writer comes, so a mistake here would
// hang the test. The result carries the file type, which lets a caller tell a fifo from other
// refusals.
TEST(Files, RefusesFoldersAndFifosWithoutWaiting) {
    TempFolder folder;
    std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int32_t flags : {KRN_OPEN_READ, KRN_OPEN_READ_WRITE_CREATE}) {
        host::OpenResult result = host::openFile(fifo.c_str(), flags);
        EXPECT_EQ(result.handle, KRN_NO_HANDLE);
        EXPECT_EQ(result.type, S_IFIFO);
        result = host::openFile(folder.path().c_str(), flags);
        EXPECT_EQ(result.handle, KRN_NO_HANDLE);
        // The system lets a folder be opened for reading, so EISDIR under KRN_OPEN_READ has to
        // come from the kernel's own check.
        EXPECT_EQ(result.error, EISDIR);
    }
    EXPECT_EQ(host::openFile(nullptr, KRN_OPEN_READ).handle, KRN_NO_HANDLE);
    EXPECT_EQ(host::openFile(folder.file("missing").c_str(), KRN_OPEN_READ).error, ENOENT);
}

TEST(Files, AHandleUsedAfterItsCloseFailsAndNeverReachesTheFileOpenedSince) {
    TempFolder folder;
    writeBytes(folder.file("a"), "a");
    writeBytes(folder.file("b"), "b");
    size_t before = host::openFileCount();
    int32_t first = host::openFile(folder.file("a").c_str(), KRN_OPEN_READ).handle;
    // Opening the same path twice gives two independent handles; closing the first leaves the
    // second open.
    int32_t second = host::openFile(folder.file("a").c_str(), KRN_OPEN_READ).handle;
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(host::openFileCount(), before + 2);
    EXPECT_EQ(host::closeFile(first), 0);
    EXPECT_EQ(host::closeFile(first), -1) << "closed twice";
    // The freed place is taken by another file, under another handle.
    int32_t third = host::openFile(folder.file("b").c_str(), KRN_OPEN_READ).handle;
    EXPECT_GT(third, 0);
    EXPECT_NE(third, first);
    uint8_t byte = 0;
    // If the stale handle led to the reused place, this read would succeed and take the 'b' that
    // the third handle expects below.
    EXPECT_EQ(host::readFile(first, std::span(&byte, 1)), -1);
    EXPECT_EQ(host::seekFile(first, 0, 0), -1);
    EXPECT_EQ(host::closeFile(first), -1);
    EXPECT_EQ(host::fileError(first), EBADF);
    ASSERT_EQ(host::readFile(third, std::span(&byte, 1)), 1);
    EXPECT_EQ(byte, 'b');
    host::closeFile(third);
    host::closeFile(second);
    EXPECT_EQ(host::openFileCount(), before);
    // Covers the no-handle value, zero, a number not handed out, the stale handle and both ends of
    // the range, so that no value can lead the lookup outside the table.
    for (int32_t unknown : {KRN_NO_HANDLE, 0, 9999, first, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(host::readFile(unknown, std::span(&byte, 1)), -1);
        EXPECT_EQ(host::writeFile(unknown, std::span(&byte, 1)), -1);
        EXPECT_EQ(host::seekFile(unknown, 0, 0), -1);
        EXPECT_EQ(host::closeFile(unknown), -1);
    }
}

// Only one file is open at a time, so places are free for reuse on each round. The handle must
// still differ, which is what makes a stale one recognisable.
TEST(Files, ManyOpensAndClosesGiveDistinctPositiveHandles) {
    TempFolder folder;
    writeBytes(folder.file("a"), "a");
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int32_t handle = host::openFile(folder.file("a").c_str(), KRN_OPEN_READ).handle;
        ASSERT_GT(handle, 0);
        EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " came back after " << i << " opens";
        host::closeFile(handle);
    }
}

// Files the host made, opened by their names on the thread that made them.
TEST(FileEntries, AnEntryIsOpenedByItsNameOnItsThreadOnly) {
    TempFolder folder;
    std::string name = folder.file("entry");  // nothing by that name on disk
    writeBytes(folder.file("source"), "0123456789");
    {
        // The descriptor is handed over to the entry, which is opened by name although the path
        // leads nowhere on disk.
        host::FileEntry entry(name, host::UniqueFd(::open(folder.file("source").c_str(), O_RDONLY | O_CLOEXEC)),
                              host::FileEntry::Access::ReadOnly);
        // Two handles at once read the file each from its own position.
        Opened one(name), two(name);
        ASSERT_NE(one.handle, KRN_NO_HANDLE);
        ASSERT_NE(two.handle, KRN_NO_HANDLE);
        EXPECT_EQ(readAll(one.handle, 3), "0123456789");
        // The first handle has already read to the end. If the two shared the descriptor's own
        // offset, this one would find nothing left.
        EXPECT_EQ(readAll(two.handle, 4), "0123456789");
        EXPECT_EQ(host::openFile(name.c_str(), KRN_OPEN_READ_WRITE_CREATE).error, EACCES) << "read-only";
        int error = 0;
        // The join comes before error is read, so the two threads do not touch it at once.
        std::thread([&] { error = host::openFile(name.c_str(), KRN_OPEN_READ).error; }).join();
        EXPECT_EQ(error, ENOENT) << "another thread's open looks at the file system";
    }
    EXPECT_EQ(host::openFile(name.c_str(), KRN_OPEN_READ).error, ENOENT) << "the entry is gone";
    EXPECT_EQ(readBytes(folder.file("source")), "0123456789");
}

// Two entries share a name and the newest is found first. When it goes out of scope the older one
// is reachable again, and opening that to write cuts its file to nothing.
TEST(FileEntries, AWritableEntryIsEmptiedWhenOpenedToBeWrittenAndNewerEntriesHideOlderOnes) {
    TempFolder folder;
    std::string name = "(an entry)";
    writeBytes(folder.file("old"), "old bytes");
    writeBytes(folder.file("new"), "new");
    host::FileEntry older(name, host::UniqueFd(::open(folder.file("old").c_str(), O_RDWR | O_CLOEXEC)),
                          host::FileEntry::Access::ReadWrite);
    {
        host::FileEntry newer(name, host::UniqueFd(::open(folder.file("new").c_str(), O_RDONLY | O_CLOEXEC)),
                              host::FileEntry::Access::ReadOnly);
        Opened file(name);
        EXPECT_EQ(readAll(file.handle, 16), "new");
    }
    {
        // This open would be refused with EACCES if the read-only entry were still the one found.
        Opened file(name, KRN_OPEN_READ_WRITE_CREATE);
        ASSERT_NE(file.handle, KRN_NO_HANDLE);
        EXPECT_EQ(readBytes(folder.file("old")), "");
        ASSERT_EQ(host::writeFile(file.handle, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1)), 1);
    }
    EXPECT_EQ(readBytes(folder.file("old")), "x");
    // The name is also a valid relative path, so an open that missed the entry would have created
    // a file here.
    EXPECT_FALSE(fs::exists(name));
}

TEST(Files, TheKernelOperationsTakeTheModulesArguments) {
    TempFolder folder;
    std::string path = folder.file("k");
    int32_t handle = krnOpen(path.c_str(), KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    ASSERT_NE(handle, KRN_NO_HANDLE);
    EXPECT_EQ(krnWrite(handle, "P5 1 1 255\n", 11), 11);
    EXPECT_EQ(krnWrite(handle, nullptr, 0), 0);
    // A null buffer is acceptable for a count of 0, but not when there are bytes to take.
    EXPECT_EQ(krnWrite(handle, nullptr, 3), -1);
    EXPECT_EQ(krnSeek(handle, 3, KRN_SEEK_FROM_START), 3);
    // One byte longer than the read and zeroed, so the text is terminated. Offset 3 of the header
    // is where "1 1" begins.
    char buffer[4] = {};
    EXPECT_EQ(krnRead(handle, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer), "1 1");
    EXPECT_EQ(krnClose(handle), 0);
    EXPECT_EQ(readBytes(path), "P5 1 1 255\n");
}

// The number opened is a running total and stays at 1 after the close, while the number still open
// falls back to 0.
TEST(Files, AWatchSeesTheHandlesOpenedUnderItsPathOnItsThread) {
    TempFolder folder;
    std::string path = folder.file("watched");
    host::FileWatch watch(path);
    int32_t handle = krnOpen(path.c_str(), KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    EXPECT_EQ(watch.opened(), 1);
    EXPECT_EQ(watch.stillOpen(), 1);
    // Another thread's open of the same path is not this watch's.
    std::thread([&] { host::closeFile(host::openFile(path.c_str(), KRN_OPEN_READ).handle); }).join();
    EXPECT_EQ(watch.opened(), 1);
    krnClose(handle);
    EXPECT_EQ(watch.stillOpen(), 0);
    EXPECT_EQ(watch.error(), 0);
}

// A write error that shows only when pending bytes are flushed at close: the
// module sees every write succeed, the watch sees the failure.
TEST(FilesDeathTest, AFailedFlushAtCloseIsRecorded) {
    TempFolder folder;
    std::string path = folder.file("limited");
    // Runs in the process that EXPECT_EXIT starts, so the lowered limit and the ignored signal do
    // not reach the other tests. Each exit code names the step that failed, and only 0 means that
    // all went as expected.
    auto child = [&] {
        // Passing the size limit raises SIGXFSZ, which would end the process. Ignored, it lets the
        // write fail with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        host::FileWatch watch(path, /*syncOnClose=*/true);
        int32_t handle = krnOpen(path.c_str(), KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
        std::string bytes(5000, 'x');
        if (krnWrite(handle, bytes.data(), 5000) != 5000) std::_Exit(4);  // gathered, not yet written
        if (krnClose(handle) != -1) std::_Exit(5);
        // The handle is gone by now, so the watch is where the reason for the failed close can
        // still be found.
        std::_Exit(watch.error() == EFBIG ? 0 : 6);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(Files, SeveralThreadsReadAndWriteTheirOwnFiles) {
    TempFolder folder;
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each stores into its own element and the vector is
    // not resized under them.
    std::vector<std::string> results(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::string path = folder.file("t" + std::to_string(t));
            std::string bytes = pattern(20000 + size_t(t) * 1000);
            int32_t handle = krnOpen(path.c_str(), KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
            for (size_t at = 0; at < bytes.size(); at += 100)
                krnWrite(handle, bytes.data() + at, uint32_t(std::min<size_t>(100, bytes.size() - at)));
            // Pushes out the writes still gathered and returns to the start, so the one-byte reads
            // see the complete file.
            krnSeek(handle, 0, KRN_SEEK_FROM_START);
            std::string back(bytes.size(), '\0');
            for (size_t at = 0; at < back.size(); ++at) krnRead(handle, back.data() + at, 1);
            krnClose(handle);
            results[size_t(t)] = back == bytes ? "ok" : "mismatch";
        });
    }
    // The results are examined after the joins, when no thread can still be writing them.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "ok");
}

}  // namespace
