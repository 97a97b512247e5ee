// The split of a big unit: the image copy that gives a mirror member split
// off a unit its own image (the simulated array's `reduce`). The unit is
// 64 GiB with 8 GiB written across it (1 MiB pieces, 8 MiB apart); measured
// are the split's time and the blocks the copy takes from the filesystem
// that holds the images. ZOV_SPLIT_BENCH_SHRINK=N divides both sizes by N
// for a quick run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_store.h"
#include "support/test_support.h"

namespace {

using namespace zov;

constexpr std::int64_t gib = 1LL << 30;
constexpr std::int64_t piece_bytes = 1 << 20;
constexpr std::int64_t piece_every = 8 << 20;

std::int64_t shrink() {
    const char* text = std::getenv("ZOV_SPLIT_BENCH_SHRINK");
    const long long value = text != nullptr ? std::atoll(text) : 0;
    return value > 1 ? value : 1;
}

std::int64_t image_bytes() { return 64 * gib / shrink(); }

// Every piece_every bytes a piece_bytes piece of data, flushed, so that the
// copy finds it on the disk and not in the cache's dirty pages.
std::string fill_sparsely(const std::string& image) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + image;
    const std::string piece(piece_bytes, 'd');
    std::string error;
    for (std::int64_t at = 0; at < image_bytes() && error.empty(); at += piece_every) {
        if (::pwrite(fd, piece.data(), piece.size(), at) != piece_bytes) error = "cannot write " + image;
    }
    if (error.empty() && ::fsync(fd) != 0) error = "cannot flush " + image;
    ::close(fd);
    return error;
}

long long allocated_bytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_blocks) * 512 : -1;
}

void BM_SplitOfMirrorMember(benchmark::State& state) {
    test::TempDir dir;
    const sim::ImageStore store(dir.path());
    const std::int64_t blocks = image_bytes() / sim::block_bytes;
    if (std::string trouble = store.ensure("M1", blocks); !trouble.empty()) {
        state.SkipWithError(trouble.c_str());
        return;
    }
    if (std::string trouble = fill_sparsely(store.image_path("M1")); !trouble.empty()) {
        state.SkipWithError(trouble.c_str());
        return;
    }
    sim::ImageAction split;  // what `reduce` of a mirror member asks of the images
    split.kind = sim::ImageAction::copy;
    split.source.holder = "M1";
    split.source.blocks = blocks;
    split.target = "DISK30000";
    split.blocks = split.count = blocks;
    long long allocated = 0;
    for (auto _ : state) {
        if (std::string trouble = store.apply({split}); !trouble.empty()) {
            state.SkipWithError(trouble.c_str());
            return;
        }
        state.PauseTiming();
        allocated = allocated_bytes(store.image_path("DISK30000"));
        std::remove(store.image_path("DISK30000").c_str());
        state.ResumeTiming();
    }
    state.counters["image_GiB"] = static_cast<double>(image_bytes()) / gib;
    state.counters["written_GiB"] = static_cast<double>(image_bytes() / piece_every * piece_bytes) / gib;
    state.counters["copy_allocated_MiB"] = allocated / 1048576.0;
}
BENCHMARK(BM_SplitOfMirrorMember)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
