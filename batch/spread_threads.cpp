#include "batch/spread_threads.h"

#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

unsigned availableCpus()
{
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

#if defined(__linux__)

struct SpreadThreads::Started {
    std::function<void()> body;
    cpu_set_t allowed; // what the thread may run on once started
    bool pinned = false;
    pthread_t thread {};

    static void* run(void* self)
    {
        Started& s = *static_cast<Started*>(self);
        if (s.pinned)
            ::sched_setaffinity(0, sizeof s.allowed, &s.allowed);
        s.body();
        return nullptr;
    }
};

SpreadThreads::SpreadThreads()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int here = ::sched_getcpu();
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    // Those after the caller's CPU first, then those before it; the caller's own last.
    std::size_t at = 0;
    while (at < cpus.size() && cpus[at] <= here)
        ++at;
    m_cpus.assign(cpus.begin() + std::ptrdiff_t(at), cpus.end());
    for (std::size_t i = 0; i < at; ++i) {
        if (cpus[i] != here)
            m_cpus.push_back(cpus[i]);
    }
}

SpreadThreads::~SpreadThreads() { joinAll(); }

bool SpreadThreads::start(std::function<void()> body)
{
    auto started = std::make_unique<Started>();
    started->body = std::move(body);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return false;
    if (!m_cpus.empty()
        && ::sched_getaffinity(0, sizeof started->allowed, &started->allowed) == 0) {
        cpu_set_t first;
        CPU_ZERO(&first);
        CPU_SET(m_cpus[m_nextCpu++ % m_cpus.size()], &first);
        started->pinned = ::pthread_attr_setaffinity_np(&attr, sizeof first, &first) == 0;
    }
    const bool made = ::pthread_create(&started->thread, &attr, &Started::run, started.get()) == 0;
    ::pthread_attr_destroy(&attr);
    if (made)
        m_threads.push_back(std::move(started));
    return made;
}

void SpreadThreads::joinAll()
{
    for (const std::unique_ptr<Started>& s : m_threads)
        ::pthread_join(s->thread, nullptr);
    m_threads.clear();
}

#else

struct SpreadThreads::Started {
    std::thread thread;
};

SpreadThreads::SpreadThreads() = default;
SpreadThreads::~SpreadThreads() { joinAll(); }

bool SpreadThreads::start(std::function<void()> body)
{
    try {
        m_threads.push_back(std::make_unique<Started>(Started { std::thread(std::move(body)) }));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void SpreadThreads::joinAll()
{
    for (const std::unique_ptr<Started>& s : m_threads)
        s->thread.join();
    m_threads.clear();
}

#endif
