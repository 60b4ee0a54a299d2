// Kernel files that stand on no plain file: a null file, which takes writes
// and seeks and keeps nothing but its length, and a stream kept as it is
// read, which the module may open twice and seek in, and which is read on
// only as far as the reads reach.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/kernel/file_table.h"
#include "host/os/input_file.h"

namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(NullFile, TakesWritesAndSeeksAndKeepsOnlyItsLength) {
    auto null = std::make_shared<host::NullFile>();
    host::FileEntry entry("(null)", null);
    EXPECT_EQ(entry.descriptor(), -1);
    int32_t handle = host::openFile("(null)", KRN_OPEN_READ_WRITE_CREATE).handle;
    ASSERT_GT(handle, 0);
    std::string row(100000, 'x');
    EXPECT_EQ(host::writeFile(handle, bytesOf("P5 ")), 3);
    EXPECT_EQ(host::writeFile(handle, bytesOf(row)), int32_t(row.size()));
    EXPECT_EQ(host::seekFile(handle, 0, 0), 0);
    EXPECT_EQ(host::writeFile(handle, bytesOf("P6")), 2);
    EXPECT_EQ(host::seekFile(handle, 0, 2), int32_t(row.size() + 3));
    uint8_t byte = 0;
    EXPECT_EQ(host::seekFile(handle, 0, 0), 0);
    EXPECT_EQ(host::readFile(handle, std::span(&byte, 1)), 0) << "nothing is kept to be read";
    auto identity = host::fileIdentity(handle);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->size, off_t(row.size() + 3));
    EXPECT_EQ(host::fileError(handle), 0);
    EXPECT_EQ(host::closeFile(handle), 0);
    EXPECT_EQ(null->length(), int64_t(row.size() + 3));
    // Opened to be written again, it is emptied as a file is.
    handle = host::openFile("(null)", KRN_OPEN_READ_WRITE_CREATE).handle;
    EXPECT_EQ(null->length(), 0);
    host::closeFile(handle);
}

class StreamPipe {
public:
    StreamPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_ = host::UniqueFd(ends[0]);
        write_ = host::UniqueFd(ends[1]);
    }
    void put(const std::string& bytes) {
        EXPECT_EQ(::write(write_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void end() { write_.reset(); }
    std::shared_ptr<host::KeptStream> kept(uint64_t limit) {
        auto file = host::fileForStream("(stream)");
        return std::make_shared<host::KeptStream>(std::move(read_), std::move(file), limit);
    }

private:
    host::UniqueFd read_, write_;
};

std::string readSome(int32_t handle, size_t count) {
    std::string out(count, '\0');
    int32_t got = host::readFile(handle, std::span(reinterpret_cast<uint8_t*>(out.data()), count));
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
}

TEST(KeptStream, IsReadOnAsFarAsTheReadsReachAndOpensTwice) {
    StreamPipe pipe;
    pipe.put("P5 2 1 255\n");
    auto stream = pipe.kept(1000);
    host::FileEntry entry("(stream)", stream);
    int32_t first = host::openFile("(stream)", KRN_OPEN_READ).handle;
    ASSERT_GT(first, 0);
    // The writer is still there: reading the bytes it gave waits for no more.
    EXPECT_EQ(readSome(first, 3), "P5 ");
    EXPECT_EQ(stream->kept(), 11u);
    EXPECT_FALSE(host::fileIdentity(first)) << "a stream has no identity to tell";
    EXPECT_EQ(host::openFile("(stream)", KRN_OPEN_READ_WRITE_CREATE).error, EACCES);
    pipe.put("ab");
    pipe.end();
    int32_t second = host::openFile("(stream)", KRN_OPEN_READ).handle;
    EXPECT_EQ(readSome(second, 20), "P5 2 1 255\nab");
    EXPECT_EQ(host::seekFile(first, 11, 0), 11);
    EXPECT_EQ(readSome(first, 5), "ab");
    EXPECT_EQ(readSome(first, 5), "");
    EXPECT_EQ(host::fileError(first), 0);
    host::closeFile(first);
    host::closeFile(second);
    EXPECT_FALSE(stream->overLimit());
}

TEST(KeptStream, ReadsPastTheLimitFailAndSaySo) {
    StreamPipe pipe;
    pipe.put("0123456789");
    pipe.end();
    auto stream = pipe.kept(4);
    host::FileEntry entry("(stream)", stream);
    int32_t handle = host::openFile("(stream)", KRN_OPEN_READ).handle;
    EXPECT_EQ(readSome(handle, 4), "0123");
    EXPECT_FALSE(stream->overLimit());
    uint8_t byte = 0;
    EXPECT_EQ(host::readFile(handle, std::span(&byte, 1)), -1);
    EXPECT_TRUE(stream->overLimit());
    EXPECT_EQ(host::fileError(handle), EFBIG);
    host::closeFile(handle);

    // A stream that ends at the limit is whole.
    StreamPipe exact;
    exact.put("0123");
    exact.end();
    auto whole = exact.kept(4);
    EXPECT_EQ(whole->fillTo(10), 0);
    EXPECT_EQ(whole->kept(), 4u);
    EXPECT_FALSE(whole->overLimit());
}

}  // namespace
