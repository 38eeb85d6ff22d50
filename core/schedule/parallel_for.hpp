#pragma once
// Independent pieces of work shared out over threads: each thread takes the next piece from a
// shared counter, so the pieces' results do not depend on the number of threads as long as
// each piece writes only its own. A failure stops the others at their next piece (and, when
// watched, at their next poll) and is rethrown once every thread has finished the run; a
// system that starts fewer threads than asked is Error(memory).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/schedule/polling.hpp"

namespace mvnmoments {

// The threads for a count k: k itself, every core for 0, at most `pieces`, at least 1.
int resolved_threads(int threads, std::int64_t pieces);

using Piece = std::function<void(std::int64_t, Poller*)>;

// Threads kept for many runs of pieces (the levels of a recursion, say), so that a run costs no
// thread starts. With a watch, each thread has a poller of `interval` terms on it in each run,
// and the calling thread keeps asking the check while the others finish.
class WorkTeam {
public:
    WorkTeam(int threads, Watch* watch, std::int64_t interval);  // threads already resolved
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;
    ~WorkTeam();

    int size() const { return static_cast<int>(workers_.size()) + 1; }
    // piece(i, poller) for i in [0, count), the calling thread among the workers.
    void run(std::int64_t count, const Piece& piece);

private:
    void work();
    void serve();

    Watch* watch_;
    std::int64_t interval_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const Piece* piece_ = nullptr;
    std::int64_t count_ = 0, generation_ = 0;
    int busy_ = 0;
    bool closing_ = false;
    std::atomic<std::int64_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    std::exception_ptr start_failure_;
    std::vector<std::jthread> workers_;  // last: joined before what they use is destroyed
};

// One run of a team made for it.
void parallel_for(std::int64_t count, int threads, Watch* watch, std::int64_t interval, const Piece& piece);

}  // namespace mvnmoments
