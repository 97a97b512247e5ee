#include "image_action.h"

#include <algorithm>

namespace zov::sim {

namespace {

// The member that holds row `row`'s parity: it moves one member to the left
// each row, so that no disk carries every parity write.
int parity_member(std::int64_t row, int members) { return members - 1 - static_cast<int>(row % members); }

}  // namespace

MappedRun map_through(const Layer& layer, std::int64_t block, std::int64_t count) {
    MappedRun run;
    if (block >= layer.span) {
        run.outside = true;
        run.blocks = count;
        return run;
    }
    count = std::min(count, layer.span - block);
    if (layer.kind == Layer::mirror || layer.kind == Layer::concat) {
        run.parent = block + (layer.kind == Layer::concat ? layer.offset : 0);
        run.blocks = count;
        return run;
    }
    const std::int64_t full_chunk = std::max<std::int64_t>(layer.chunk, 1);
    const std::int64_t full_rows = layer.span / full_chunk;
    const std::int64_t row = std::min(block / full_chunk, full_rows);
    // The last, short row has chunks of what is left of the member.
    const std::int64_t chunk = row < full_rows ? full_chunk : layer.span - full_rows * full_chunk;
    const std::int64_t within = block - row * full_chunk;
    const int data_members = layer.kind == Layer::stripe ? layer.members : layer.members - 1;
    const std::int64_t row_start = row * full_chunk * data_members;
    run.blocks = std::min(count, chunk - within);
    if (layer.kind == Layer::stripe) {
        run.parent = row_start + layer.index * chunk + within;
        return run;
    }
    const int parity = parity_member(row, layer.members);
    if (layer.index == parity) {
        run.parity = true;
        for (int k = 0; k < data_members; ++k) run.sources.push_back(row_start + k * chunk + within);
        return run;
    }
    const int position = layer.index < parity ? layer.index : layer.index - 1;
    run.parent = row_start + position * chunk + within;
    return run;
}

}  // namespace zov::sim
