// The array's blocks: one sparse image file per holder (image_action.h) in
// SAN/images/, named after the disk or storageset, 512-byte blocks; where
// the SAN directory's file system shares no blocks and a Linux host has
// had a LUN, SAN/images is the images' home (image_home.h), mounted by
// the first call that needs it. A copy (a split, a snapshot) holds its
// source as it was at one instant, whatever a host's loop device writes
// meanwhile: it is made from a clone of the source's whole image, which
// costs what the image's map costs, and goes through copy_file_range,
// which shares the blocks too; it skips the holes, so a copy stays as
// sparse as its source. Images change in place where a loop device may
// sit on them (writes, clears, renames); a copy or a composition makes a
// new file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image_action.h"

namespace zov::sim {

class ImageStore {
public:
    explicit ImageStore(const std::string& san);
    // Settles the images' home (image_home.h): unmounted unless a loop
    // device sits on an image in it.
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // SAN/images/HOLDER, absolute and without symbolic links.
    std::string image_path(const std::string& holder) const;
    const std::string& dir() const { return dir_; }

    // Carries out `actions` in order; "" or the first failure (the actions
    // after it are left undone). Copies that follow each other (one
    // command's) are made from stills of their sources taken together
    // before the first of them. REQUIRES the SAN directory's lock.
    std::string apply(const std::vector<ImageAction>& actions) const;

    // Makes `holder`'s image `blocks` long when it is missing or shorter
    // (an image is made only when a command first writes it); "" or the failure.
    std::string ensure(const std::string& holder, std::int64_t blocks) const;

    // `count` blocks of the object at `path` from `block` on, zeros where
    // nothing was written; `error` set when the image cannot be read.
    std::string read(const BlockPath& path, std::int64_t block, std::int64_t count, std::string& error) const;

    // The text an object begins with: its bytes up to the first zero byte
    // (at most 1 MiB), as `sim write` put it there.
    std::string text(const BlockPath& path) const;

private:
    std::string apply_one(const ImageAction& action) const;
    std::string copy_all(std::span<const ImageAction> copies) const;

    std::string dir_;
};

}  // namespace zov::sim
