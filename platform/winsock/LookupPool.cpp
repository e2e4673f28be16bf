// The program's host-lookup threads: a job queue and at most `limit` detached threads taking from it.
#include "platform/winsock/LookupPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

// Queues jobs and starts a detached thread for a new one while fewer than the limit exist. Queue
// and thread count change under one mutex, while jobs run outside it.
LookupPool::LookupPool(std::size_t threads)
{
    shared_->limit = threads;
}

LookupPool& LookupPool::program()
{
    static LookupPool pool(4);
    return pool;
}

LookupPool::Ticket LookupPool::submit(Job job)
{
    auto ticket = std::make_shared<Job>(std::move(job));
    const std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(ticket);
    if (shared_->threads >= shared_->limit)
        return ticket; // a busy thread takes it when it is done
    try {
        // The new thread needs the mutex held here, so it cannot lower the count before it is
        // raised.
        std::thread([shared = shared_] { work(shared); }).detach();
        ++shared_->threads;
    } catch (const std::system_error&) {
        if (shared_->threads == 0) {
            shared_->queue.pop_back();
            return nullptr;
        }
    }
    return ticket;
}

void LookupPool::withdraw(const Ticket& ticket)
{
    const std::lock_guard lock(shared_->mutex);
    std::erase(shared_->queue, ticket);
}

std::size_t LookupPool::threads() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

void LookupPool::work(const std::shared_ptr<Shared>& shared)
{
    for (;;) {
        Ticket next;
        {
            const std::lock_guard lock(shared->mutex);
            // The empty check and the lowered count share one lock, so a submit either finds this
            // thread still taking jobs or starts another.
            if (shared->queue.empty()) {
                --shared->threads;
                return;
            }
            next = shared->queue.front();
            shared->queue.pop_front();
        }
        (*next)();
    }
}
