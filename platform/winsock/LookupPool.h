// The program's host-lookup threads: at most a fixed number, shared by every lookup.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class LookupPool
{
public:
    using Job = std::function<void()>;
    // A queued job; withdraw() takes it out of the queue before a thread starts it.
    using Ticket = std::shared_ptr<Job>;

    explicit LookupPool(std::size_t threads);

    // The pool every lookup of the program uses (4 threads).
    static LookupPool& program();

    // Runs `job` on a free thread, or queues it until one is free. No ticket when no thread
    // could be started and none runs.
    Ticket submit(Job job);
    // A job still queued does not run; one already running finishes (its thread then takes the next).
    void withdraw(const Ticket& ticket);
    // Threads that exist now (for tests).
    std::size_t threads() const;

private:
    // Shared with the threads, which outlive a pool destroyed at the program's end.
    struct Shared
    {
        mutable std::mutex mutex;
        std::deque<Ticket> queue;
        std::size_t threads = 0;
        std::size_t limit = 0;
    };
    // A thread's life: it takes jobs until the queue is empty, then ends.
    static void work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
