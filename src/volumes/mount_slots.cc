#include "volumes/mount_slots.h"

namespace zov {

void rebuild_mount_slots(bool) {}

}  // namespace zov
