// Where the blocks of an object of the array lie, and what a controller
// command does to them. Every disk or storageset that is no storageset's
// member (a "holder") keeps its blocks in one image file; a member's blocks
// are a view of its holder's image through the layouts between them, so a
// mirrorset's members hold the same blocks without a copy, and a unit's
// blocks are one range of its holder's image. A command records image
// actions as it changes the model; the state store carries them out when it
// saves the state (image_store.h), so a refused command leaves no trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::sim {

inline constexpr std::int64_t block_bytes = 512;

// How a member's blocks map onto its storageset's blocks.
struct Layer {
    enum Kind { mirror, stripe, raid, concat };
    Kind kind = mirror;
    int index = 0;              // the member's place in the storageset
    int members = 1;
    std::int64_t chunk = 128;   // stripe, raid: blocks per chunk
    std::int64_t offset = 0;    // concat: where the member begins
    // The member's blocks the storageset uses (a larger disk's others are
    // outside it). A last row of stripes shorter than a chunk is cut into
    // shorter chunks, so that every block of the storageset has a place.
    std::int64_t span = 0;
};

// An object's blocks: [0, blocks) of the object map through `layers`
// (the member's own layer first) to the holder's image, where they begin at
// block `holder_offset` (a partition's start).
struct BlockPath {
    std::string holder;
    std::int64_t holder_offset = 0;
    std::int64_t blocks = 0;
    std::vector<Layer> layers;
};

struct ImageAction {
    enum Kind {
        create,   // `target`: a new image of `blocks`, all zero
        rename,   // `source.holder` becomes `target`, resized to `blocks`
        drop,     // `target` has no image any more (it joined a storageset)
        copy,     // `target`: a new image of `blocks` holding the first `count` blocks of `source`
        compose,  // `target`: a new image of `blocks` made of the images of `members` by `layout`
        clear,    // `source`'s blocks become zero
        write,    // `source`'s blocks become `text`, then zeros
    };
    Kind kind = create;
    BlockPath source;
    std::string target;
    std::int64_t blocks = 0;
    std::int64_t count = 0;
    std::string text;
    // compose: member i's image maps to the target through `layout[i]`.
    std::vector<std::string> members;
    std::vector<Layer> layout;
};

// One run of an object's blocks as its storageset sees them: `blocks`
// blocks from `parent` on, or, for a raidset's parity chunk, the exclusive
// or of the chunks that begin at `sources`, or blocks the storageset does
// not use (`outside`, read as zeros).
struct MappedRun {
    std::int64_t parent = 0;
    std::int64_t blocks = 0;
    bool parity = false;
    bool outside = false;
    std::vector<std::int64_t> sources;
};

// Block `block` of a member and the blocks after it, up to `count`, that
// map in one run through `layer`.
MappedRun map_through(const Layer& layer, std::int64_t block, std::int64_t count);

}  // namespace zov::sim
