// One thread of a batch's own that runs a job while the thread that started it goes on: a step
// started by step_async runs here (and from here on the batch's worker pool), so that even a
// batch of one thread steps off the calling thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelmora::batch {

class Background {
public:
    // Starts the thread. Throws std::system_error when it cannot start.
    Background();
    // Waits for the job under way, then stops the thread.
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Runs job(context) on the thread; no job may be under way.
    void start(void (*job)(void*), void* context);
    // Blocks until the job started last has returned (at once when none is under way).
    void wait();

private:
    void serve();

    std::mutex lock_;
    std::condition_variable changed_;
    void (*job_)(void*) = nullptr;  // the job under way, null when idle
    void* context_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace quelmora::batch
