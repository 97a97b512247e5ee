// Where an object's blocks lie in the array's images (image_action.h), and
// the image actions the controller commands record as they change the
// array.
#pragma once

#include <string>

#include "array_model.h"
#include "image_action.h"

namespace zov::sim {

// The blocks of a disk, storageset or unit (a unit's: its partition of its
// disk, or its disk or storageset). An unknown name gives a path without a
// holder and without blocks.
BlockPath block_path(const Subsystem& subsystem, const std::string& name);

// The blocks `name` holds (a unit: its partition's), 0 for an unknown name.
std::int64_t blocks_of(const Subsystem& subsystem, const std::string& name);

// The actions, recorded into `subsystem.image_actions`. Names are holders
// (disks and storagesets that are nobody's members) at the moment of the
// call.
void record_create(Subsystem& subsystem, const std::string& holder, std::int64_t blocks);
void record_rename(Subsystem& subsystem, const std::string& from, const std::string& to, std::int64_t blocks);
void record_drop(Subsystem& subsystem, const std::string& holder);
// `target` becomes a holder of its own size that keeps the first `count`
// blocks of `source` (an object's blocks as they are now).
void record_copy(Subsystem& subsystem, const std::string& source, std::int64_t count, const std::string& target);
// `container`, whose members are still holders, becomes the holder of their blocks.
void record_compose(Subsystem& subsystem, const Container& container);
void record_clear(Subsystem& subsystem, const std::string& name);
void record_write(Subsystem& subsystem, const std::string& name, const std::string& text);

}  // namespace zov::sim
