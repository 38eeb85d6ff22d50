#pragma once
// Watching a long evaluation. The caller's check is asked about every millisecond of work,
// always on the calling thread (where a host can look at its interrupt flag or run its
// signal handlers), with the number of terms done so far; when it says stop, every thread
// of the evaluation stops at its next poll, and the evaluation ends with
// Error(interrupted) once everything it holds is freed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace mvnmoments {

// check(done, total): true stops the evaluation. total is the walk's term count (0 when the
// moment takes no walk).
using InterruptCheck = std::function<bool(std::int64_t done, std::int64_t total)>;

// What the threads of one evaluation share.
class Watch {
public:
    Watch(const InterruptCheck& check, std::int64_t total)
        : check_(check), total_(total), caller_(std::this_thread::get_id()) {}

    bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }
    void stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
    void count(std::int64_t terms) noexcept { done_.fetch_add(terms, std::memory_order_relaxed); }
    // Throws Error(interrupted) when the evaluation is stopped, or, on the calling thread,
    // when the check says stop.
    void check_now();

private:
    const InterruptCheck& check_;
    std::int64_t total_;
    std::thread::id caller_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> done_{0};
};

// The poll of one thread's loop over terms: tick() after every term costs a countdown; every
// `interval` terms it checks the watch, and once early on (after `first` terms), so that
// even a call shorter than one interval is asked once.
class Poller {
public:
    static constexpr std::int64_t first = 16;

    Poller(Watch& watch, std::int64_t interval)
        : watch_(watch), interval_(interval), countdown_(interval < first ? interval : first), since_(countdown_) {}
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    ~Poller() { watch_.count(since_ - countdown_); }

    void tick() {
        if (--countdown_ == 0) {
            watch_.count(since_);
            countdown_ = since_ = interval_;
            watch_.check_now();
        }
    }
    // Inside work that is long without terms (one eigen step of a high order, say).
    void check_now() { watch_.check_now(); }
    Watch& watch() { return watch_; }

private:
    Watch& watch_;
    std::int64_t interval_, countdown_;
    std::int64_t since_;  // the terms of the countdown under way
};

// Terms between two polls for terms of about `nanoseconds_per_term` each: about a millisecond.
std::int64_t poll_interval(double nanoseconds_per_term);

}  // namespace mvnmoments
