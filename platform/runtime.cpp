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
    explicit Pool(std::size_t max_threads) : max_threads_(max_threads) {}
    ~Pool() { stop(); }

    void push(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
        if (idle_ == 0 && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        } else {
            cv_.notify_one();
        }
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
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // A task that throws must not take the pool down with it.
                }
                lock.lock();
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
    static Pool pool(1);
    return pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }

void spawn_link(std::function<void()> task) { links().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) { blocking().push(std::move(task)); }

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
