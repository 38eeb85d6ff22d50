#include "core/schedule/parallel_for.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "core/contract/error.hpp"

namespace mvnmoments {

int resolved_threads(int threads, std::int64_t pieces) {
    if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(pieces, 1)));
}

WorkTeam::WorkTeam(int threads, Watch* watch, std::int64_t interval) : watch_(watch), interval_(interval) {
    workers_.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // The system starts no more threads: the first run reports it.
            try {
                throw Error(ErrorKind::memory, "the system could start only " + std::to_string(t) + " of the " +
                                                   std::to_string(threads) + " threads asked for");
            } catch (...) {
                start_failure_ = std::current_exception();
            }
            break;
        }
    }
}

WorkTeam::~WorkTeam() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
}  // the jthreads join here

void WorkTeam::work() {
    std::optional<Poller> poller;  // one per thread and run
    if (watch_) poller.emplace(*watch_, interval_);
    for (std::int64_t i; !failed_ && (i = next_++) < count_;) {
        try {
            (*piece_)(i, poller ? &*poller : nullptr);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            failed_ = true;
            if (watch_) watch_->stop();
        }
    }
}

void WorkTeam::serve() {
    std::int64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
            if (closing_) return;
            seen = generation_;
        }
        work();
        {
            const std::lock_guard lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void WorkTeam::run(std::int64_t count, const Piece& piece) {
    if (start_failure_) std::rethrow_exception(start_failure_);
    if (workers_.empty()) {
        std::optional<Poller> poller;
        if (watch_) poller.emplace(*watch_, interval_);
        for (std::int64_t i = 0; i < count; ++i) piece(i, poller ? &*poller : nullptr);
        return;
    }
    // The check is asked once before the threads start: they may take every piece before the
    // calling thread polls.
    if (watch_) watch_->check_now();
    {
        const std::lock_guard lock(mutex_);
        piece_ = &piece;
        count_ = count;
        next_ = 0;
        failed_ = false;
        failure_ = nullptr;
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    work();
    // The calling thread keeps asking the check while the others finish their pieces.
    std::unique_lock lock(mutex_);
    while (busy_ > 0) {
        if (!watch_) {
            done_.wait(lock, [&] { return busy_ == 0; });
            break;
        }
        lock.unlock();
        try {
            watch_->check_now();
        } catch (...) {
            const std::lock_guard failing(mutex_);
            if (!failure_) failure_ = std::current_exception();
            failed_ = true;
        }
        lock.lock();
        done_.wait_for(lock, std::chrono::milliseconds(1), [&] { return busy_ == 0; });
    }
    if (failure_) std::rethrow_exception(failure_);
}

void parallel_for(std::int64_t count, int threads, Watch* watch, std::int64_t interval, const Piece& piece) {
    WorkTeam team(resolved_threads(threads, count), watch, interval);
    team.run(count, piece);
}

}  // namespace mvnmoments
