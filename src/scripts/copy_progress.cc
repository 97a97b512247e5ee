#include "scripts/copy_progress.h"

#include <cmath>
#include <cstdio>

namespace zov {

void CopyProgress::reset() { started_ = false; }

void CopyProgress::look(int percent, Clock::time_point when) {
    if (!started_ || percent < last_percent_) {
        started_ = true;
        first_percent_ = percent;
        first_ = when;
    }
    last_percent_ = percent;
    last_ = when;
}

double CopyProgress::rate_per_minute() const {
    const double minutes = std::chrono::duration<double>(last_ - first_).count() / 60;
    if (!started_ || minutes <= 0 || last_percent_ <= first_percent_) return -1;
    return (last_percent_ - first_percent_) / minutes;
}

long long CopyProgress::seconds_left() const {
    const double rate = rate_per_minute();
    if (rate <= 0) return -1;
    return std::llround((100 - last_percent_) / rate * 60);
}

std::string CopyProgress::text() const {
    if (!started_) return "";
    std::string text = std::to_string(last_percent_) + "% copied";
    const double rate = rate_per_minute();
    if (rate <= 0) return text;
    char figures[96];
    const long long left = seconds_left();
    if (left < 60) {
        std::snprintf(figures, sizeof figures, ", %.1f%% a minute, less than a minute left", rate);
    } else if (left < 3600) {
        std::snprintf(figures, sizeof figures, ", %.1f%% a minute, about %lld min left", rate, (left + 30) / 60);
    } else {
        std::snprintf(figures, sizeof figures, ", %.1f%% a minute, about %lld h %lld min left", rate, left / 3600,
                      (left % 3600 + 30) / 60);
    }
    return text + figures;
}

}  // namespace zov
