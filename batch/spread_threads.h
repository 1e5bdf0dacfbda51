#pragma once

// Plain C++. Threads for work shared out over the CPUs, each started on a CPU of its own.

#include <functional>
#include <memory>
#include <vector>

// The CPUs this process may run on (taskset, cgroups), not all the machine has.
unsigned availableCpus();

// Threads that start each on another CPU than the one the caller runs on and the others
// were given, then move as the scheduler likes. Left to itself the scheduler may queue a
// new thread on its creator's busy CPU for a whole tick (milliseconds) before it first
// runs. Joined on destruction.
class SpreadThreads {
public:
    SpreadThreads();
    ~SpreadThreads();
    SpreadThreads(const SpreadThreads&) = delete;
    SpreadThreads& operator=(const SpreadThreads&) = delete;

    // Starts `body` on a new thread; false when no thread can be made.
    bool start(std::function<void()> body);
    void joinAll();

private:
    struct Started;
    std::vector<std::unique_ptr<Started>> m_threads;
    std::vector<int> m_cpus; // where the next threads start, in turn
    std::size_t m_nextCpu = 0;
};
