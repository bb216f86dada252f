/*
 * Hands one job at a time to a dedicated thread, with one condition variable signalling a job's
 * arrival, its end and the shutdown.
 */
#include "batch/background.h"

namespace quelmora::batch {

Background::Background() : thread_([this] { serve(); }) {}

Background::~Background() {
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return job_ == nullptr; });
        // Set under the lock, or serve() could miss the notify between its check and its sleep,
        // and join() would hang.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Background::start(void (*job)(void*), void* context) {
    {
        std::lock_guard lock(lock_);
        job_ = job;
        context_ = context;
    }
    changed_.notify_all();
}

void Background::wait() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
}

void Background::serve() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return job_ != nullptr || stopping_; });
        if (job_ == nullptr) return;
        void (*job)(void*) = job_;
        void* context = context_;
        lock.unlock();
        job(context);
        lock.lock();
        // Cleared under the lock after the job returns, so whoever wait() releases also sees the
        // job's writes.
        job_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace quelmora::batch
