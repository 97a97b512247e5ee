#include "block_layout.h"

#include <algorithm>

namespace zov::sim {

namespace {

constexpr int deepest_nesting = 8;

// The storageset that has `name` as a member, and the member's place in it.
const Container* owner_of(const Subsystem& s, const std::string& name, int& index) {
    for (const Container& c : s.containers) {
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            if (c.members[i].name != name) continue;
            index = static_cast<int>(i);
            return &c;
        }
    }
    return nullptr;
}

// The blocks of member `index` that a storageset of `c`'s kind uses.
std::int64_t member_blocks(const Subsystem& s, const Container& c, std::size_t index) {
    const std::int64_t n = static_cast<std::int64_t>(c.members.size());
    if (c.type == "stripeset" && n > 0) return c.size / n;
    if (c.type == "raidset" && n > 1) return c.size / (n - 1);
    if (c.type == "concatset") return blocks_of(s, c.members[index].name);
    return c.size;
}

Layer member_layer(const Subsystem& s, const Container& c, int index) {
    Layer layer;
    layer.index = index;
    layer.members = static_cast<int>(c.members.size());
    layer.chunk = c.chunksize;
    layer.span = member_blocks(s, c, static_cast<std::size_t>(index));
    if (c.type == "mirrorset") {
        layer.kind = Layer::mirror;
    } else if (c.type == "stripeset") {
        layer.kind = Layer::stripe;
    } else if (c.type == "raidset") {
        layer.kind = Layer::raid;
    } else {
        layer.kind = Layer::concat;
        for (int i = 0; i < index; ++i) layer.offset += blocks_of(s, c.members[static_cast<std::size_t>(i)].name);
    }
    return layer;
}

bool known(const Subsystem& s, const std::string& name) {
    auto named = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.name == name; });
    };
    return named(s.disks) || named(s.containers) || named(s.units);
}

}  // namespace

std::int64_t blocks_of(const Subsystem& s, const std::string& name) {
    for (const Disk& d : s.disks) {
        if (d.name == name) return d.size;
    }
    for (const Container& c : s.containers) {
        if (c.name == name) return c.size;
    }
    for (const Unit& u : s.units) {
        if (u.name != name) continue;
        for (const Disk& d : s.disks) {
            if (d.name == u.uses) return d.unit_size();
        }
        return blocks_of(s, u.uses);
    }
    return 0;
}

BlockPath block_path(const Subsystem& s, const std::string& wanted) {
    const std::string name = upper(wanted);
    BlockPath path;
    std::string object = name;
    for (const Unit& u : s.units) {
        if (u.name != name) continue;
        object = u.uses;
        const Disk* disk = nullptr;
        for (const Disk& d : s.disks) {
            if (d.name == u.uses) disk = &d;
        }
        if (disk != nullptr && disk->partitions > 0 && u.partition > 0) {
            path.holder_offset = disk->unit_size() * (u.partition - 1);
        }
    }
    if (!known(s, name) || !known(s, object)) return BlockPath{};
    path.blocks = blocks_of(s, name);
    for (int depth = 0; depth < deepest_nesting; ++depth) {
        int index = 0;
        const Container* owner = owner_of(s, object, index);
        if (owner == nullptr) break;
        path.layers.push_back(member_layer(s, *owner, index));
        object = owner->name;
    }
    path.holder = object;
    return path;
}

void record_create(Subsystem& s, const std::string& holder, std::int64_t blocks) {
    ImageAction a;
    a.kind = ImageAction::create;
    a.target = holder;
    a.blocks = blocks;
    s.image_actions.push_back(a);
}

void record_rename(Subsystem& s, const std::string& from, const std::string& to, std::int64_t blocks) {
    ImageAction a;
    a.kind = ImageAction::rename;
    a.source.holder = from;
    a.target = to;
    a.blocks = blocks;
    s.image_actions.push_back(a);
}

void record_drop(Subsystem& s, const std::string& holder) {
    ImageAction a;
    a.kind = ImageAction::drop;
    a.target = holder;
    s.image_actions.push_back(a);
}

void record_copy(Subsystem& s, const std::string& source, std::int64_t count, const std::string& target) {
    ImageAction a;
    a.kind = ImageAction::copy;
    a.source = block_path(s, source);
    a.count = std::min(count, a.source.blocks);
    a.target = target;
    a.blocks = blocks_of(s, target);
    s.image_actions.push_back(a);
}

void record_compose(Subsystem& s, const Container& c) {
    ImageAction a;
    a.kind = ImageAction::compose;
    a.target = c.name;
    a.blocks = c.size;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
        a.members.push_back(c.members[i].name);
        a.layout.push_back(member_layer(s, c, static_cast<int>(i)));
    }
    s.image_actions.push_back(a);
}

void record_clear(Subsystem& s, const std::string& name) {
    ImageAction a;
    a.kind = ImageAction::clear;
    a.source = block_path(s, name);
    s.image_actions.push_back(a);
}

void record_write(Subsystem& s, const std::string& name, const std::string& text) {
    ImageAction a;
    a.kind = ImageAction::write;
    a.source = block_path(s, name);
    a.text = text;
    s.image_actions.push_back(a);
}

}  // namespace zov::sim
