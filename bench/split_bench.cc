// The split of a big unit: the image copy that gives a mirror member split
// off a unit its own image (the simulated array's `reduce`). The unit is
// 64 GiB with 8 GiB written across it (1 MiB pieces, 8 MiB apart); measured
// are the split's time and the blocks the copy takes from the file system
// that holds the images, for a SAN whose Linux hosts have LUNs (the images
// in their home where the temporary directory's file system shares no
// blocks; root needed) and for one without (the images where they are).
// ZOV_SPLIT_BENCH_SHRINK=N divides both sizes by N for a quick run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image_home.h"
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

long long used_bytes(const std::string& dir) {
    struct statvfs info {};
    return ::statvfs(dir.c_str(), &info) == 0 ? static_cast<long long>(info.f_blocks - info.f_bfree) * info.f_frsize
                                               : -1;
}

bool in_home(const sim::ImageStore& store) { return std::filesystem::exists(sim::image_home_file(store.dir())); }

// The blocks the copy took: where the images have their home, what the
// home's file system uses more (nothing else writes it) and what its file
// grew by below; elsewhere the copy's own blocks (it shares none there).
struct Taken {
    long long images_fs = 0;
    long long home_file = 0;
};

Taken taken_since(const sim::ImageStore& store, const Taken& before, const std::string& copy) {
    if (!in_home(store)) return {allocated_bytes(copy), 0};
    const int fd = ::open(store.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);  // the home's metadata reaches its file
        ::close(fd);
    }
    return {used_bytes(store.dir()) - before.images_fs,
            allocated_bytes(sim::image_home_file(store.dir())) - before.home_file};
}

Taken taken_now(const sim::ImageStore& store) {
    if (!in_home(store)) return {};
    return {used_bytes(store.dir()), allocated_bytes(sim::image_home_file(store.dir()))};
}

void BM_SplitOfMirrorMember(benchmark::State& state) {
    const bool linux_hosts = state.range(0) == 0;
    test::TempDir dir;
    const sim::ImageStore store(dir.path());
    if (linux_hosts) {
        // What sansim does before a Linux host first gets a LUN.
        if (std::string trouble = sim::prepare_image_home(store.dir()); !trouble.empty()) {
            state.SkipWithError(trouble.c_str());
            return;
        }
    }
    state.SetLabel(linux_hosts ? (in_home(store) ? "Linux hosts, images in their home" : "Linux hosts")
                               : "no Linux host");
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
    Taken taken;
    for (auto _ : state) {
        state.PauseTiming();
        const Taken before = taken_now(store);
        state.ResumeTiming();
        if (std::string trouble = store.apply({split}); !trouble.empty()) {
            state.SkipWithError(trouble.c_str());
            return;
        }
        state.PauseTiming();
        taken = taken_since(store, before, store.image_path("DISK30000"));
        std::remove(store.image_path("DISK30000").c_str());
        state.ResumeTiming();
    }
    state.counters["image_GiB"] = static_cast<double>(image_bytes()) / gib;
    state.counters["written_GiB"] = static_cast<double>(image_bytes() / piece_every * piece_bytes) / gib;
    state.counters["copy_allocated_MiB"] = taken.images_fs / 1048576.0;
    if (in_home(store)) state.counters["home_file_growth_MiB"] = taken.home_file / 1048576.0;
}
// 0: a SAN whose Linux hosts have LUNs; 1: one without.
BENCHMARK(BM_SplitOfMirrorMember)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
