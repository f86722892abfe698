#include "platform/runtime.h"

#include <malloc.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tolm::platform::runtime {

namespace {

// A queue served by threads that are started on demand up to a limit, so an
// idle program holds no pool threads at all.
class Pool {
  public:
    // `max_in_hand` bounds the tasks queued or running; none: no bound.
    explicit Pool(std::size_t max_threads, std::size_t max_in_hand = 0)
        : max_threads_(max_threads), max_in_hand_(max_in_hand) {}
    ~Pool() { stop(); }

    // False when the task was dropped: the pool is stopping or full.
    bool push(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        if (stopping_) return false;
        if (max_in_hand_ != 0 && queue_.size() + running_ >= max_in_hand_) return false;
        queue_.push_back(std::move(task));
        if (idle_ == 0 && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        } else {
            cv_.notify_one();
        }
        return true;
    }

    void stop() {
        std::vector<std::thread> threads;
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            cv_.notify_all();
            threads.swap(threads_);
        }
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else if (t.joinable()) {
                t.join();
            }
        }
        std::unique_lock lock(mutex_);
        stopping_ = false;
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!queue_.empty()) {
                auto task = std::move(queue_.front());
                queue_.pop_front();
                ++running_;
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // A task that throws must not take the pool down with it.
                }
                task = nullptr;  // what it holds goes before the slot is free
                lock.lock();
                --running_;
                continue;
            }
            if (stopping_) return;
            ++idle_;
            cv_.wait(lock);
            --idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t max_threads_;
    std::size_t max_in_hand_;
    std::size_t running_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

Pool& workers() {
    static Pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

Pool& blocking() {
    static Pool pool(64);
    return pool;
}

Pool& links() {
    // Half of what is in hand can wait on launchers side by side.
    static Pool pool(kLinksInHand / 2, kLinksInHand);
    return pool;
}

}  // namespace

void spawn(std::function<void()> task) { (void)workers().push(std::move(task)); }

bool spawn_link(std::function<void()> task) { return links().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) { (void)blocking().push(std::move(task)); }

void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::thread([delay, task = std::move(task)]() mutable {
        std::this_thread::sleep_for(delay);
        spawn(std::move(task));
    }).detach();
}

void return_free_memory() { ::malloc_trim(0); }

void shutdown() {
    workers().stop();
    blocking().stop();
    links().stop();
}

}  // namespace tolm::platform::runtime
