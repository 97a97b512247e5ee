// The images' home. A Linux host's loop device writes into its unit's
// image while sansim copies the image for a split or a snapshot, so such a
// copy holds one instant only when it is made from a clone of the image
// (block_sharing.h). Where the SAN directory's file system cannot share
// blocks (ext4), sansim gives the images a file system of their own before
// a Linux host first gets a LUN: XFS with reflinks in the sparse file
// SAN/images.xfs, loop-mounted on SAN/images, the images made so far moved
// in. The images live there from then on. It is mounted while a loop
// device sits on an image in it and while sansim works on the images
// (ImageStore mounts it at its first use), and unmounted, its own loop
// device detached, once neither is so: a SAN whose hosts hold no device
// leaves no mount and no loop device behind.
//
// Each function takes the images' directory (ImageStore::dir(), absolute),
// REQUIRES the SAN directory's lock, and answers "" or what went wrong.
#pragma once

#include <string>

namespace zov::sim {

// Before a LUN goes to a Linux host: the home is mounted, or made when the
// images' file system cannot share blocks and there is none yet; else what
// stands in the way (no root, no mkfs.xfs, loop devices on the images
// already ...).
std::string prepare_image_home(const std::string& images);

// Mounts the home when there is one and it is not mounted; nothing to do
// without one.
std::string open_image_home(const std::string& images);

// True when the home is mounted and no loop device sits on an image in it
// (no lock needed).
bool image_home_idle(const std::string& images);

// Unmounts the home and detaches its loop device when it is idle and no
// file in it is open; else it stays as it is.
std::string settle_image_home(const std::string& images);

// Unmounts the home whatever uses it (lazily when a loop device still uses
// an image in it after a moment: it goes when that device's last user lets
// go) and detaches its loop device: `sansim release`.
std::string close_image_home(const std::string& images);

// The file that holds the home, SAN/images.xfs; it exists once the home was made.
std::string image_home_file(const std::string& images);

}  // namespace zov::sim
