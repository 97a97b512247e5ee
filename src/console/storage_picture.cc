#include "console/storage_picture.h"

#include <mutex>

#include "console/page_data.h"
#include "platform/clock.h"
#include "storage/storage_state.h"

namespace zov {

namespace {

std::mutex picture_mutex;
std::shared_ptr<const StoragePicture> published;  // under picture_mutex
platform::Signal published_signal;
thread_local std::shared_ptr<const StoragePicture> this_page_picture;

}  // namespace

void publish_storage_picture() {
    auto picture = std::make_shared<StoragePicture>();
    {
        std::lock_guard<std::mutex> lock(page_data_mutex);
        picture->view_subsys = view_subsys;
        picture->storv_subsys1 = storv_subsys1;
        picture->sanv_subsys1 = sanv_subsys1;
        picture->cspp = cspp;
    }
    picture->taken = std::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(picture_mutex);
        published = std::move(picture);
    }
    published_signal.notify();
}

std::shared_ptr<const StoragePicture> storage_picture() {
    std::lock_guard<std::mutex> lock(picture_mutex);
    return published;
}

PagePicture::PagePicture() { this_page_picture = storage_picture(); }

PagePicture::~PagePicture() { this_page_picture.reset(); }

std::shared_ptr<const StoragePicture> page_picture() {
    return this_page_picture ? this_page_picture : storage_picture();
}

std::uint64_t storage_pictures_published() { return published_signal.count(); }

bool wait_for_storage_picture(std::uint64_t seen, std::chrono::milliseconds most) {
    platform::wait_for(published_signal, seen, most);
    return published_signal.count() != seen;
}

std::string taken_text(const StoragePicture& picture) {
    std::tm local{};
    localtime_r(&picture.taken, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
    return text;
}

std::string storage_picture_time() {
    const std::shared_ptr<const StoragePicture> picture = page_picture();
    return picture ? taken_text(*picture) : "";
}

void forget_storage_picture() {
    std::lock_guard<std::mutex> lock(picture_mutex);
    published.reset();
}

}  // namespace zov
