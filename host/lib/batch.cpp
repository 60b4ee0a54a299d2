#include "host/lib/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "host/lib/error.h"
#include "host/lib/image_io.h"
#include "host/lib/input.h"
#include "host/os/signal_cleanup.h"
#include "host/os/system_calls.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using pnmhost::BatchError;
using pnmhost::BatchFile;
using pnmhost::BatchRefusal;
using Reason = pnmhost::BatchRefusal::Reason;

struct FileKey {
    dev_t device;
    ino_t inode;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

std::optional<FileKey> keyOf(const std::string& path, struct stat& status) {
    if (systemCalls().fstatat(AT_FDCWD, path.c_str(), &status, 0) != 0) return std::nullopt;
    return FileKey{status.st_dev, status.st_ino};
}

// File systems that ignore the case of names, by their statfs type: FAT
// (msdos, vfat), exFAT, NTFS, HFS+, SMB and CIFS shares.
bool typeIgnoresCase(int64_t type) {
    switch (static_cast<uint32_t>(type)) {
    case 0x4d44u:      // MSDOS_SUPER_MAGIC, FAT
    case 0x2011bab0u:  // exFAT
    case 0x5346544eu:  // NTFS
    case 0x482bu:      // HFS+
    case 0x517bu:      // SMB
    case 0xff534d42u:  // CIFS
    case 0xfe534d42u:  // SMB2
        return true;
    default: return false;
    }
}

std::string swappedCase(std::string name) {
    for (char& c : name) {
        auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
    }
    return name;
}

std::string lowerCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

bool directoryIgnoresCase(const std::string& directory) {
    // A name in it that has letters, looked up in the other case, is the
    // surest sign (a case-folding directory of ext4 or tmpfs shows it);
    // reading is all this does. An empty directory is told by its file
    // system's type.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        std::string name = entry.path().filename().string();
        std::string other = swappedCase(name);
        if (other == name) continue;
        struct stat named {}, swapped {};
        std::string base = directory.empty() ? "." : directory;
        if (systemCalls().fstatat(AT_FDCWD, (base + "/" + name).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (systemCalls().fstatat(AT_FDCWD, (base + "/" + other).c_str(), &swapped, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return named.st_dev == swapped.st_dev && named.st_ino == swapped.st_ino;
    }
    UniqueFd place(openDescriptor(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statfs system {};
    return place && systemCalls().fstatfs(place.get(), &system) == 0 && typeIgnoresCase(system.f_type);
}

std::string targetKey(const std::string& target, std::map<std::string, bool>& ignoresCase) {
    // An existing file (links followed) is itself, whatever names reach it.
    struct stat status {};
    if (systemCalls().fstatat(AT_FDCWD, target.c_str(), &status, 0) == 0)
        return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    // A link to nothing yet names the file that the save would make: follow it by hand.
    fs::path path = target;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error) break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    fs::path directory = path.parent_path();
    std::string name = path.filename().string();
    // The directory by its path with links resolved as far as it exists:
    // one name whether or not the directory exists yet, so that a directory
    // made by someone else while the batch is planned changes no key.
    std::string where = directory.empty() ? "." : directory.string();
    std::error_code failed;
    std::string place = "path " + fs::weakly_canonical(fs::absolute(where, failed), failed).string();
    // The nearest directory that exists tells whether names there ignore case.
    fs::path existing = where;
    std::error_code error;
    while (!existing.empty() && !fs::is_directory(existing, error)) existing = existing.parent_path();
    std::string probe = existing.empty() ? "." : existing.string();
    auto [cached, fresh] = ignoresCase.try_emplace(probe, false);
    if (fresh) cached->second = directoryIgnoresCase(probe);
    return place + "/" + (cached->second ? lowerCase(name) : name);
}

namespace {

// An input's own form, from its header; a stream could be read only once.
const PnmFormat* ownForm(const FilterModule& module, BatchFile& file, const struct stat* status,
                         const pnmhost::Limits& limits) {
    if (status != nullptr && (S_ISFIFO(status->st_mode) || S_ISCHR(status->st_mode) || S_ISSOCK(status->st_mode))) {
        std::string kind = fileTypeText(status->st_mode);
        throw BatchError({Reason::StreamWithoutForm, file.input, "", "", kind},
                         file.input + ": is " + kind +
                             ", which can be read only once, but without a form asked for a batch reads every "
                             "header before it starts");
    }
    try {
        Input input(pnmhost::Source::file(file.input), limits);
        const PnmFormat* form =
            formatByCode(input.reading([&] { return readInfo(module, input.name(), limits); }).fileFormat);
        if (form == nullptr) throw Error(ErrorCode::Module, input.name(), "not a PNM form", ERR_FILE_FORMAT);
        return form;
    } catch (const Error& error) {
        file.failure = error;
        return nullptr;
    }
}

// The rows of one file of a batch, told to the batch's observer.
class FileRows final : public RowProgress {
public:
    FileRows(pnmhost::BatchObserver* observer, const BatchFile& file) : observer_(observer), file_(file) {}
    void begin(int64_t total) noexcept override { total_ = total; }
    bool advance(int64_t rows) noexcept override {
        done_ += rows;
        return observer_ == nullptr || observer_->rows(file_, done_, total_);
    }

private:
    pnmhost::BatchObserver* observer_;
    const BatchFile& file_;
    int64_t total_ = 0;
    int64_t done_ = 0;
};

// One file: converted, or the error why not.
std::optional<Error> convertFile(const FilterModule& module, const BatchFile& file, pnmhost::Levels levels,
                                 pnmhost::BatchObserver* observer, const pnmhost::Limits& limits) {
    if (file.failure) return file.failure;
    try {
        Input input(pnmhost::Source::file(file.input), limits);
        FileRows rows(observer, file);
        TargetMaker target{file.target, true, [&] { return std::make_unique<SaveTarget>(file.target); }};
        input.reading(
            [&] { convertImage(module, input.name(), target, FormRequest(&formatOf(*file.form)), limits, &rows, levels); });
        return std::nullopt;
    } catch (const Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return Error(ErrorCode::NoMemory, file.input, "out of memory", ERR_NO_MEMORY);
    } catch (const std::exception& error) {
        return Error(ErrorCode::Io, file.input, error.what(), ERR_FILE_OPEN);
    }
}

}  // namespace

pnmhost::BatchPlan planBatch(const FilterModule& module, std::span<const std::string> inputs,
                             const std::string& directory, FormRequest request, const pnmhost::Limits& limits) {
    pnmhost::BatchPlan plan;
    plan.directory = directory;
    std::map<FileKey, std::string> inputFiles;
    // What each target resolves to -> the input that writes it, and that target's name.
    std::map<std::string, std::pair<std::string, std::string>> targets;
    std::map<std::string, bool> ignoresCase;  // by directory
    for (const auto& operand : inputs) {
        try {
            requireFileName(operand);
        } catch (const OsError& failure) {
            throw errorOf(failure);
        }
        BatchFile file{operand, "", std::nullopt, 0, std::nullopt};
        struct stat status {};
        auto key = keyOf(operand, status);
        if (key) {
            inputFiles.emplace(*key, operand);
            if (S_ISREG(status.st_mode)) file.bytes = status.st_size;
        }
        const PnmFormat* form = request.format != nullptr ? request.format : ownForm(module, file, key ? &status : nullptr, limits);
        if (form != nullptr) {
            const PnmFormat& written = targetForm(*form, request, "");
            file.form = written.form();
            file.target = (fs::path(directory) / pnmhost::batchTargetName(operand, written.form())).string();
            auto [other, fresh] = targets.try_emplace(targetKey(file.target, ignoresCase), operand, file.target);
            if (!fresh) {
                const auto& [otherInput, otherTarget] = other->second;
                throw BatchError({Reason::SameTarget, operand, otherInput, file.target, ""},
                                 otherInput + " and " + operand + " would both be converted into " + file.target +
                                     (otherTarget != file.target ? ", which is " + otherTarget : ""));
            }
        }
        plan.bytes += file.bytes;
        plan.files.push_back(std::move(file));
    }
    for (const auto& file : plan.files) {
        struct stat status {};
        auto key = file.target.empty() ? std::nullopt : keyOf(file.target, status);
        auto input = key ? inputFiles.find(*key) : inputFiles.end();
        if (input == inputFiles.end()) continue;
        if (input->second == file.input)
            throw BatchError({Reason::OntoItself, file.input, "", file.target, ""}, file.input + " would be converted onto itself");
        throw BatchError({Reason::ReplacesInput, file.input, input->second, file.target, ""},
                         "converting " + file.input + " would replace the input " + input->second);
    }
    return plan;
}

pnmhost::BatchResult runBatch(const FilterModule& module, const pnmhost::BatchPlan& plan, unsigned jobs,
                              pnmhost::BatchObserver* observer, const pnmhost::Limits& limits) {
    auto start = std::chrono::steady_clock::now();
    pnmhost::BatchResult result;
    std::mutex resultMutex;
    if (observer != nullptr) observer->started(plan);
    const auto& files = plan.files;
    // Largest first, so that the last conversions to finish are short ones
    // and no thread is left working alone on a large file at the end.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].bytes > files[b].bytes; });
    std::atomic<size_t> next{0};
    auto work = [&]() noexcept {
        for (size_t i = next++; i < order.size(); i = next++) {
            const BatchFile& file = files[order[i]];
            try {
                auto failure = convertFile(module, file, plan.levels, observer, limits);
                if (observer != nullptr) observer->finished(file, failure ? &*failure : nullptr);
                std::lock_guard lock(resultMutex);
                ++(failure ? result.failed : result.converted);
                if (!failure) result.bytes += file.bytes;
            } catch (...) {
                // Out of memory even for the words: the file still counts.
                std::lock_guard lock(resultMutex);
                ++result.failed;
            }
        }
    };
    size_t threads = std::min<size_t>(std::max(jobs, 1u), files.size());
    // Room to register the temporary names of every job at once (a save's
    // named temporary file and the name of its rename), made now rather than
    // when the jobs register them.
    reserveRemovalsOnSignal(2 * threads);
    {
        std::vector<std::jthread> workers;
        try {
            for (size_t i = 1; i < threads; ++i) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those there are do all the work.
        }
        work();
    }
    result.elapsed = std::chrono::steady_clock::now() - start;
    return result;
}

}  // namespace host
