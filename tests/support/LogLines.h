#pragma once

// The reader's log lines (domain "folioquay", every level, from any thread)
// while one of these lives, instead of their going to stderr.

#include <glib.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testlog {

class LogLines {
public:
    LogLines()
        : handler_(g_log_set_handler(
              "folioquay",
              static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), &Keep,
              this)) {}
    ~LogLines() { g_log_remove_handler("folioquay", handler_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The lines logged at the given level since the last Clear.
    std::vector<std::string> At(GLogLevelFlags level) const {
        std::lock_guard lock(lock_);
        std::vector<std::string> lines;
        for (const auto& [l, text] : lines_)
            if (l == level)
                lines.push_back(text);
        return lines;
    }
    std::vector<std::string> Warnings() const { return At(G_LOG_LEVEL_WARNING); }
    std::vector<std::string> Debug() const { return At(G_LOG_LEVEL_DEBUG); }

    void Clear() {
        std::lock_guard lock(lock_);
        lines_.clear();
    }

private:
    static void Keep(const gchar*, GLogLevelFlags level, const gchar* message, gpointer data) {
        auto* self = static_cast<LogLines*>(data);
        std::lock_guard lock(self->lock_);
        self->lines_.emplace_back(static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message);
    }

    guint handler_;
    mutable std::mutex lock_;
    std::vector<std::pair<GLogLevelFlags, std::string>> lines_;
};

} // namespace testlog
