// How a kernel file moves bytes between the caller and the system: joined
// (one preadv or pwritev of the buffer and the caller's bytes) and plain
// (one call for each, small bytes copied through the buffer) give the same
// file and the same reads for every pattern of calls, also when the system
// moves fewer bytes than asked; joined never copies a row that does not fit
// the buffer. And a file in memory, read in place or grown as it is
// written, as the kernel's table opens it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>
#include <numeric>
#include <vector>

#include "host/kernel/buffered_file.h"
#include "host/kernel/file_table.h"
#include "host/os/system_calls.h"
#include "host/tests/support/test_support.h"

namespace {

using Transfers = host::BufferedFile::Transfers;
using hosttest::TempFolder;

// Counts the positioned transfers, remembers where each part of a vectored
// one pointed, and may cut every transfer short to `most` bytes.
struct TransferLog {
    std::mutex mutex;
    int preads = 0, preadvs = 0, pwrites = 0, pwritevs = 0;
    std::vector<const void*> parts;  // the iov_base of every part given
    size_t most = 0;                 // 0: as many as asked

    void reset(size_t cut = 0) {
        std::lock_guard lock(mutex);
        preads = preadvs = pwrites = pwritevs = 0;
        parts.clear();
        most = cut;
    }
    size_t cut(size_t asked) {
        std::lock_guard lock(mutex);
        return most == 0 ? asked : std::min(asked, most);
    }
    // The parts cut to `most` bytes in all.
    int cutParts(const iovec* parts, int count, iovec* into) {
        size_t left = cut(SIZE_MAX);
        int used = 0;
        for (int i = 0; i < count && left > 0; ++i) {
            into[used] = parts[i];
            into[used].iov_len = std::min(parts[i].iov_len, left);
            left -= into[used].iov_len;
            ++used;
        }
        return used;
    }
};

TransferLog transfers;

const host::SystemCalls& real() {
    return host::standardSystemCalls();
}

host::SystemCalls loggingTable() {
    host::SystemCalls table = real();
    table.pread = [](int fd, void* buffer, size_t count, off_t offset) {
        { std::lock_guard lock(transfers.mutex); ++transfers.preads; }
        return real().pread(fd, buffer, transfers.cut(count), offset);
    };
    table.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) {
        { std::lock_guard lock(transfers.mutex); ++transfers.pwrites; }
        return real().pwrite(fd, buffer, transfers.cut(count), offset);
    };
    table.preadv = [](int fd, const iovec* parts, int count, off_t offset) {
        {
            std::lock_guard lock(transfers.mutex);
            ++transfers.preadvs;
            for (int i = 0; i < count; ++i) transfers.parts.push_back(parts[i].iov_base);
        }
        iovec cut[8];
        return real().preadv(fd, cut, transfers.cutParts(parts, count, cut), offset);
    };
    table.pwritev = [](int fd, const iovec* parts, int count, off_t offset) {
        {
            std::lock_guard lock(transfers.mutex);
            ++transfers.pwritevs;
            for (int i = 0; i < count; ++i) transfers.parts.push_back(parts[i].iov_base);
        }
        iovec cut[8];
        return real().pwritev(fd, cut, transfers.cutParts(parts, count, cut), offset);
    };
    return table;
}

const host::SystemCalls LOGGING = loggingTable();

std::vector<uint8_t> patternOf(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed + i / 251);
    return bytes;
}

host::UniqueFd openedFile(const std::string& path, int flags) {
    return host::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

// A sequence of writes as a save makes them: a header, rows, and where
// `rewrite` a seek back to rewrite the header's first bytes.
struct WriteCase {
    const char* what;
    size_t header;
    size_t row;
    int rows;
    bool rewrite;
};

const WriteCase WRITE_CASES[] = {
    {"rows under the direct size, many to the buffer", 15, 12288, 40, false},
    {"rows of the direct size", 15, host::DIRECT_TRANSFER_BYTES, 6, false},
    {"rows longer than the buffer", 17, host::FILE_BUFFER_BYTES + 3, 3, true},
    {"rows that fill the buffer exactly", 0, host::FILE_BUFFER_BYTES / 4, 9, true},
    {"one-byte writes", 3, 1, 70000, false},
    {"rows one byte short of the direct size", 40, host::DIRECT_TRANSFER_BYTES - 1, 12, true},
};

// Writes the case through a file in the given mode; the file's bytes.
std::vector<uint8_t> writeThrough(const std::string& path, const WriteCase& c, Transfers mode) {
    host::BufferedFile file(openedFile(path, O_RDWR | O_CREAT | O_TRUNC), nullptr);
    file.useTransfers(mode);
    std::vector<uint8_t> header = patternOf(c.header, 7);
    EXPECT_EQ(file.write(header), int32_t(header.size()));
    for (int i = 0; i < c.rows; ++i) {
        std::vector<uint8_t> row = patternOf(c.row, static_cast<uint8_t>(i));
        EXPECT_EQ(file.write(row), int32_t(row.size()));
    }
    if (c.rewrite) {
        EXPECT_EQ(file.seek(0, 0), 0);
        std::vector<uint8_t> again = patternOf(std::min<size_t>(c.header, 4), 99);
        EXPECT_EQ(file.write(again), int32_t(again.size()));
    }
    EXPECT_EQ(file.close(), 0);
    std::string bytes = hosttest::readBytes(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> expectedFile(const WriteCase& c) {
    std::vector<uint8_t> file = patternOf(c.header, 7);
    for (int i = 0; i < c.rows; ++i) {
        std::vector<uint8_t> row = patternOf(c.row, static_cast<uint8_t>(i));
        file.insert(file.end(), row.begin(), row.end());
    }
    if (c.rewrite) {
        std::vector<uint8_t> again = patternOf(std::min<size_t>(c.header, 4), 99);
        std::copy(again.begin(), again.end(), file.begin());
    }
    return file;
}

TEST(BufferedTransfers, JoinedAndPlainWritesMakeTheSameFile) {
    TempFolder folder;
    std::string path = folder.file("written");
    host::SystemCallOverride logging(LOGGING);
    for (const WriteCase& c : WRITE_CASES) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected = expectedFile(c);
        for (size_t cut : {size_t{0}, size_t{1000}}) {
            SCOPED_TRACE(cut == 0 ? "whole transfers" : "transfers cut to 1000 bytes");
            transfers.reset(cut);
            EXPECT_EQ(writeThrough(path, c, Transfers::Plain), expected);
            EXPECT_EQ(transfers.pwritevs, 0) << "the plain path writes one part per call";
            int plainCalls = transfers.pwrites;
            transfers.reset(cut);
            EXPECT_EQ(writeThrough(path, c, Transfers::Joined), expected);
            if (cut == 0) {
                EXPECT_LE(transfers.pwrites + transfers.pwritevs, plainCalls);
            }
        }
    }
}

TEST(BufferedTransfers, AJoinedWriteTakesTheRowFromTheCallersBytes) {
    TempFolder folder;
    std::string path = folder.file("joined");
    host::SystemCallOverride logging(LOGGING);
    for (size_t size : {size_t{12288}, host::DIRECT_TRANSFER_BYTES + 1}) {
        SCOPED_TRACE(size);
        transfers.reset();
        host::BufferedFile file(openedFile(path, O_RDWR | O_CREAT | O_TRUNC), nullptr);
        std::vector<uint8_t> header = patternOf(15, 1);
        ASSERT_EQ(file.write(header), 15);
        // Rows until one does not fit the buffer beside the pending bytes.
        std::vector<std::vector<uint8_t>> rows;
        size_t pending = header.size();
        do {
            rows.push_back(patternOf(size, static_cast<uint8_t>(rows.size())));
            pending += size;
            ASSERT_EQ(file.write(rows.back()), int32_t(size));
        } while (pending <= host::FILE_BUFFER_BYTES && size < host::DIRECT_TRANSFER_BYTES);
        EXPECT_EQ(transfers.pwritevs, 1);
        EXPECT_EQ(transfers.pwrites, 0);
        ASSERT_EQ(transfers.parts.size(), 2u);
        EXPECT_EQ(transfers.parts[1], rows.back().data()) << "the row is written from where the caller has it";
        EXPECT_EQ(file.close(), 0);
    }
}

// Reads as a load makes them: a header byte by byte, then rows.
struct ReadCase {
    const char* what;
    size_t header;
    size_t row;
};

const ReadCase READ_CASES[] = {
    {"rows under the direct size", 15, 12288},
    {"rows of the direct size", 15, host::DIRECT_TRANSFER_BYTES},
    {"rows longer than the buffer", 17, host::FILE_BUFFER_BYTES + 5},
    {"small rows", 11, 100},
    {"rows one byte short of the direct size", 40, host::DIRECT_TRANSFER_BYTES - 1},
};

TEST(BufferedTransfers, JoinedAndPlainReadsGiveTheSameBytes) {
    TempFolder folder;
    std::string path = folder.file("read");
    std::vector<uint8_t> content = patternOf(700001, 3);
    hosttest::writeBytes(path, std::string(content.begin(), content.end()));
    host::SystemCallOverride logging(LOGGING);
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.what);
        for (size_t cut : {size_t{0}, size_t{777}}) {
            SCOPED_TRACE(cut == 0 ? "whole transfers" : "transfers cut to 777 bytes");
            int plainCalls = 0;
            for (Transfers mode : {Transfers::Plain, Transfers::Joined}) {
                SCOPED_TRACE(mode == Transfers::Plain ? "plain" : "joined");
                transfers.reset(cut);
                host::BufferedFile file(openedFile(path, O_RDONLY), nullptr);
                file.useTransfers(mode);
                std::vector<uint8_t> got;
                uint8_t byte = 0;
                for (size_t i = 0; i < c.header; ++i) {
                    ASSERT_EQ(file.read(std::span(&byte, 1)), 1);
                    got.push_back(byte);
                }
                std::vector<uint8_t> row(c.row);
                int rowReads = 0;
                for (int32_t n; (n = file.read(row)) > 0; ++rowReads) got.insert(got.end(), row.begin(), row.begin() + n);
                EXPECT_EQ(got, content);
                // A seek back into the bytes read so far reads them again.
                ASSERT_EQ(file.seek(3, 0), 3);
                ASSERT_EQ(file.read(std::span(row).first(std::min<size_t>(c.row, 5000))),
                          int32_t(std::min<size_t>(c.row, 5000)));
                EXPECT_TRUE(std::equal(row.begin(), row.begin() + std::min<size_t>(c.row, 5000), content.begin() + 3));
                EXPECT_EQ(file.close(), 0);
                if (mode == Transfers::Plain) {
                    EXPECT_EQ(transfers.preadvs, 0) << "the plain path reads one part per call";
                    plainCalls = transfers.preads;
                } else if (cut == 0) {
                    // At most one call per read (the header's first byte, the
                    // rows, the end, the read after the seek); fewer than the
                    // plain path's for rows it copies through the buffer.
                    int calls = transfers.preads + transfers.preadvs;
                    EXPECT_LE(calls, rowReads + 3);
                    if (c.row < host::DIRECT_TRANSFER_BYTES) {
                        EXPECT_LE(calls, plainCalls);
                    }
                }
            }
        }
    }
}

TEST(BufferedTransfers, AJoinedReadPutsTheRestOfARowStraightIntoTheCallersBytes) {
    TempFolder folder;
    std::string path = folder.file("read");
    std::vector<uint8_t> content = patternOf(200000, 5);
    hosttest::writeBytes(path, std::string(content.begin(), content.end()));
    host::SystemCallOverride logging(LOGGING);
    transfers.reset();
    host::BufferedFile file(openedFile(path, O_RDONLY), nullptr);
    std::vector<uint8_t> row(12288);
    size_t done = 0;
    // Rows until one spans the end of the bytes read ahead.
    while (done < host::FILE_BUFFER_BYTES + row.size()) {
        ASSERT_EQ(file.read(row), int32_t(row.size()));
        EXPECT_TRUE(std::equal(row.begin(), row.end(), content.begin() + static_cast<ptrdiff_t>(done)));
        done += row.size();
    }
    EXPECT_EQ(transfers.preads, 0);
    ASSERT_EQ(transfers.preadvs, 2) << "the first read, and the one that spans the buffer's end";
    ASSERT_EQ(transfers.parts.size(), 4u);
    size_t tail = host::FILE_BUFFER_BYTES % row.size() == 0 ? 0 : row.size() - host::FILE_BUFFER_BYTES % row.size();
    EXPECT_EQ(transfers.parts[2], row.data() + (row.size() - tail)) << "the rest of the row goes into the caller's bytes";
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string readAll(int32_t handle, size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (int32_t n; (n = host::readFile(handle, std::span(reinterpret_cast<uint8_t*>(buffer.data()), chunk))) > 0;)
        out.append(buffer, 0, static_cast<size_t>(n));
    return out;
}

TEST(MemoryFile, TheCallersBytesAreReadInPlaceAndNeverWritten) {
    std::string text = "P5 3 1 255\nabc";
    auto memory = std::make_shared<host::MemoryFile>(bytesOf(text));
    host::FileEntry entry("(memory)", memory);
    EXPECT_EQ(entry.descriptor(), -1);
    EXPECT_EQ(host::openFile("(memory)", KRN_OPEN_READ_WRITE_CREATE).error, EACCES);
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{100}}) {
        int32_t handle = host::openFile("(memory)", KRN_OPEN_READ).handle;
        ASSERT_GT(handle, 0);
        EXPECT_EQ(readAll(handle, chunk), text);
        EXPECT_EQ(host::seekFile(handle, 0, 2), int32_t(text.size()));
        EXPECT_EQ(host::seekFile(handle, 11, 0), 11);
        EXPECT_EQ(readAll(handle, chunk), "abc");
        EXPECT_EQ(host::writeFile(handle, bytesOf("x")), -1);
        auto identity = host::fileIdentity(handle);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->size, off_t(text.size()));
        EXPECT_EQ(host::closeFile(handle), 0);
    }
    EXPECT_EQ(memory->write(0, bytesOf("x")), EBADF);
    EXPECT_EQ(text, "P5 3 1 255\nabc");
}

TEST(MemoryFile, GrowsAsItIsWrittenAndHandsItsBytesOver) {
    auto memory = std::make_shared<host::MemoryFile>(16);
    host::FileEntry entry("(memory)", memory);
    int32_t handle = host::openFile("(memory)", KRN_OPEN_READ_WRITE_CREATE).handle;
    ASSERT_GT(handle, 0);
    std::string row(100000, 'r');
    EXPECT_EQ(host::writeFile(handle, bytesOf("P5 ")), 3);
    EXPECT_EQ(host::writeFile(handle, bytesOf(row)), int32_t(row.size()));
    // Back over written bytes and on past them, and a gap past the end read as zeros.
    EXPECT_EQ(host::seekFile(handle, 1, 0), 1);
    EXPECT_EQ(host::writeFile(handle, bytesOf("6")), 1);
    EXPECT_EQ(host::seekFile(handle, 100001, 0), 100001);
    EXPECT_EQ(host::writeFile(handle, bytesOf("xyz")), 3);
    EXPECT_EQ(host::seekFile(handle, 2, 2), int32_t(row.size() + 3 + 1 + 2));
    EXPECT_EQ(host::writeFile(handle, bytesOf("!")), 1);
    EXPECT_EQ(host::seekFile(handle, 0, 0), 0);
    std::string expected = "P6 " + row;
    expected.replace(100001, 3, "xyz");
    expected += std::string(2, '\0') + "!";
    EXPECT_EQ(readAll(handle, 4096), expected);
    EXPECT_EQ(host::closeFile(handle), 0);
    EXPECT_EQ(memory->length(), int64_t(expected.size()));
    std::vector<uint8_t> taken = memory->take();
    EXPECT_EQ(std::string(taken.begin(), taken.end()), expected);
    EXPECT_EQ(memory->length(), 0);
    // Opened to be written again, it is emptied as a file is.
    EXPECT_EQ(memory->write(0, bytesOf("abc")), 0);
    handle = host::openFile("(memory)", KRN_OPEN_READ_WRITE_CREATE).handle;
    EXPECT_EQ(memory->length(), 0);
    host::closeFile(handle);
}

}  // namespace
