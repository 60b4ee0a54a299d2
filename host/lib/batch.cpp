#include "host/lib/batch.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "host/lib/image_io.h"
#include "host/os/input_file.h"

namespace host {

namespace {

namespace fs = std::filesystem;

struct FileKey {
    dev_t device;
    ino_t inode;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

std::optional<FileKey> keyOf(const std::string& path, struct stat& status) {
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileKey{status.st_dev, status.st_ino};
}

// An input's own form, from its header; a stream could be read only once.
const PnmFormat* ownForm(const FilterModule& module, BatchItem& item, const struct stat* status) {
    if (status != nullptr && (S_ISFIFO(status->st_mode) || S_ISCHR(status->st_mode) || S_ISSOCK(status->st_mode)))
        throw BatchRefused(item.input + ": is " + fileTypeText(status->st_mode) +
                           ", which can be read only once, but without --format a batch reads every header "
                           "before it starts: give --format");
    try {
        InputFile input(item.input);
        const PnmFormat* form = formatByCode(readInfo(module, input.name()).fileFormat);
        if (form == nullptr) throw Error(input.name(), "not a PNM form", ERR_FILE_FORMAT);
        return form;
    } catch (const Error& error) {
        item.failure = error;
        return nullptr;
    }
}

void runItem(const FilterModule& module, const BatchItem& item, BatchProgress& progress, BatchResult& counts,
             std::mutex& countsMutex) {
    BatchProgress::FilePart part(progress, item.bytes);
    std::optional<std::string> failure;
    if (item.failure) {
        failure = item.failure->line();
    } else {
        try {
            InputFile input(item.input);
            convertImage(module, input.name(), item.target, FormRequest(item.form), &part);
        } catch (const Error& error) {
            failure = error.line();
        } catch (const std::exception& error) {
            failure = item.input + ": " + error.what();
        }
    }
    if (failure) progress.report(*failure);
    std::lock_guard lock(countsMutex);
    ++(failure ? counts.failed : counts.converted);
    if (!failure) counts.bytes += item.bytes;
}

}  // namespace

std::string batchTargetName(std::string_view input, const PnmFormat& form) {
    std::string name = fs::path(input).filename().string();
    if (hasPnmExtension(name)) name.erase(name.rfind('.'));
    return name + "." + std::string(form.extension);
}

std::vector<BatchItem> planBatch(const FilterModule& module, const std::vector<std::string>& inputs,
                                 const std::string& directory, FormRequest request) {
    std::vector<BatchItem> items;
    std::map<FileKey, std::string> inputFiles;
    std::map<std::string, std::string> targets;  // target -> the input that writes it
    for (const auto& operand : inputs) {
        requireFileName(operand);
        if (operand == "-")
            throw BatchRefused("standard input (-) has no file name to name its target after; convert it on its "
                               "own: pnmkit convert - OUT");
        BatchItem item{operand, "", nullptr, 0, std::nullopt};
        struct stat status {};
        auto key = keyOf(operand, status);
        if (key) {
            inputFiles.emplace(*key, operand);
            if (S_ISREG(status.st_mode)) item.bytes = status.st_size;
        }
        const PnmFormat* form = request.format != nullptr ? request.format : ownForm(module, item, key ? &status : nullptr);
        if (form != nullptr) {
            item.form = &targetForm(*form, request, "");
            item.target = (fs::path(directory) / batchTargetName(operand, *item.form)).string();
            auto [other, fresh] = targets.emplace(item.target, operand);
            if (!fresh)
                throw BatchRefused(other->second + " and " + operand + " would both be converted into " +
                                   item.target);
        }
        items.push_back(std::move(item));
    }
    for (const auto& item : items) {
        struct stat status {};
        auto key = item.target.empty() ? std::nullopt : keyOf(item.target, status);
        auto input = key ? inputFiles.find(*key) : inputFiles.end();
        if (input == inputFiles.end()) continue;
        if (input->second == item.input) throw BatchRefused(item.input + " would be converted onto itself");
        throw BatchRefused("converting " + item.input + " would replace the input " + input->second);
    }
    return items;
}

BatchResult runBatch(const FilterModule& module, const std::vector<BatchItem>& items, unsigned jobs,
                     BatchProgress& progress) {
    auto start = std::chrono::steady_clock::now();
    BatchResult result;
    std::mutex resultMutex;
    // Largest first, so that the last conversions to finish are short ones
    // and no thread is left working alone on a large file at the end.
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].bytes > items[b].bytes; });
    std::atomic<size_t> next{0};
    auto work = [&]() noexcept {
        for (size_t i = next++; i < order.size(); i = next++) {
            try {
                runItem(module, items[order[i]], progress, result, resultMutex);
            } catch (...) {
                // Out of memory even for the words: the item still counts.
                std::lock_guard lock(resultMutex);
                ++result.failed;
            }
        }
    };
    size_t threads = std::min<size_t>(std::max(jobs, 1u), items.size());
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

unsigned usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

}  // namespace host
