// The storage picture that the console's pages show: the subsystem label,
// the storage and SAN views and the firmware support word of the last
// complete refresh, with the time it completed. A refresh rebuilds the
// working texts of page_data.h on the main thread, step by step; when it is
// done it publishes them here as one whole, so that a page served while the
// next refresh runs shows the last complete picture at once, never one half
// rebuilt (and the tree file, renamed over the old one, is whole too).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace zov {

struct StoragePicture {
    std::string view_subsys;
    std::string storv_subsys1;
    std::string sanv_subsys1;
    std::string cspp;
    std::time_t taken = 0;  // when its refresh completed
};

// Publishes the working texts (view_subsys, storv_subsys1, sanv_subsys1,
// cspp, read under page_data_mutex) as the picture, taken now. Main thread,
// at the end of a refresh.
void publish_storage_picture();

// The picture published last; nullptr before the first. Any thread.
std::shared_ptr<const StoragePicture> storage_picture();

// One page's picture: while it exists, every variable of the page that this
// thread fills shows the picture that was the last when it was made, so
// that a page never shows the texts of two refreshes. Request threads.
class PagePicture {
public:
    PagePicture();
    ~PagePicture();
    PagePicture(const PagePicture&) = delete;
    PagePicture& operator=(const PagePicture&) = delete;
};

// The picture of the page this thread fills (PagePicture), else the last
// one published; nullptr before the first. Any thread.
std::shared_ptr<const StoragePicture> page_picture();

// How many pictures were published so far; a waiter keeps it and waits for
// it to move on. Any thread.
std::uint64_t storage_pictures_published();

// Waits up to `most` of system time (the clock's wait) for a picture
// published after `seen`; true when one was. Any thread.
bool wait_for_storage_picture(std::uint64_t seen, std::chrono::milliseconds most);

// "MM/DD/YY HH:MM:SS" (local time): when `picture` was taken.
std::string taken_text(const StoragePicture& picture);

// taken_text of page_picture(), "" when there is none yet.
std::string storage_picture_time();

// Forgets the picture, as before the first refresh (tests).
void forget_storage_picture();

}  // namespace zov
