// Log entry queue costs: push+pop with 1 and 8 pushing threads against one worker-like popper (a
// burst of as many entries as the capacity, so none is dropped), and a push at capacity with its
// drop. Each figure is the median of several runs, next to a baseline measured in the same run:
// the queue done literally (std::list, SetEvent on every add, ResetEvent on every pop, Pop called
// under the lock for the drop), and for the push at capacity also the release of an entry alone,
// the part of a drop that no queue can avoid.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "platform/CEvent.h"
#include "pipeline/CLogQueue.h"
#include "platform/CriticalSection.h"
#include "pipeline/LogEntry.h"

using namespace tslog;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;

class LiteralQueue {
public:
    void Push(const LogEntry& entry)
    {
        CriticalSectionGuard guard(lock_);
        if (entries_.size() >= CLogQueue::kCapacity) {
            LogEntry oldest;
            Pop(oldest);
            ReleaseLogEntry(oldest);
        }
        entries_.push_back(entry);
        count_.store(entries_.size());
        itemEvent_.Set(true);
    }
    bool Pop(LogEntry& out)
    {
        CriticalSectionGuard guard(lock_);
        if (entries_.empty())
            return false;
        out = entries_.front();
        entries_.pop_front();
        count_.store(entries_.size());
        itemEvent_.Reset();
        return true;
    }
    std::size_t Count() const { return count_.load(); }
    CEvent& ItemEvent() { return itemEvent_; }
    bool BeginWait() { return true; }  // every add sets the event
    void EndWait() {}
    void Clear()
    {
        LogEntry entry;
        while (Pop(entry))
            ReleaseLogEntry(entry);
    }

private:
    std::list<LogEntry> entries_;
    std::atomic<std::size_t> count_{0};
    CEvent itemEvent_;
    CCriticalSection lock_;
};

struct QueueUnderTest {
    CEvent stop;
    CLogQueue queue{&stop};
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

LogEntry FullEntry()
{
    LogEntry e;
    e.header = std::calloc(1, 48);
    e.text = static_cast<wchar_t*>(std::calloc(40, sizeof(wchar_t)));
    e.source = static_cast<wchar_t*>(std::calloc(7, sizeof(wchar_t)));
    e.data = std::calloc(1, 16);
    e.dataBytes = 16;
    return e;
}

// `producers` threads push a burst of `total` entries (no blocks: the queue's own cost) while one
// thread pops them the way the worker does. ns per entry, from the first push to the last pop;
// `popped` tells whether the capacity rule dropped any.
template <class Q>
double PushPop(Q& q, unsigned producers, unsigned total, unsigned& poppedOut)
{
    CEvent go, done;
    std::atomic<unsigned> popped{0};
    std::thread consumer([&] {
        HANDLE handles[2] = {done.GetHandle(), q.ItemEvent().GetHandle()};
        for (;;) {
            if (q.BeginWait())
                WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            q.EndWait();
            LogEntry entry;
            while (q.Count() != 0 && q.Pop(entry))
                ++popped;
            if (done.IsSignaled(0) && q.Count() == 0)
                return;
        }
    });
    std::vector<std::thread> pushers;
    for (unsigned p = 0; p < producers; ++p) {
        pushers.emplace_back([&, p] {
            go.Wait(INFINITE);
            for (unsigned i = p; i < total; i += producers) {
                LogEntry entry;
                entry.dataBytes = i;
                q.Push(entry);
            }
        });
    }
    const auto start = Clock::now();
    go.Set(true);
    for (auto& t : pushers)
        t.join();
    done.Set(true);
    consumer.join();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    poppedOut = popped;
    return ns / total;
}

// ns per push into a full queue; each push drops and releases an entry of four blocks.
template <class Q>
double PushAtCapacity(Q& q, unsigned pushes)
{
    for (std::size_t i = 0; i < CLogQueue::kCapacity; ++i)
        q.Push(FullEntry());
    std::vector<LogEntry> entries;
    for (unsigned i = 0; i < pushes; ++i)
        entries.push_back(FullEntry());
    const auto start = Clock::now();
    for (const LogEntry& e : entries)
        q.Push(e);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    q.Clear();
    return ns / pushes;
}

double ReleaseOnly(unsigned count)
{
    std::vector<LogEntry> entries;
    for (unsigned i = 0; i < count; ++i)
        entries.push_back(FullEntry());
    const auto start = Clock::now();
    for (LogEntry& e : entries)
        ReleaseLogEntry(e);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

void ReportPushPop(unsigned producers)
{
    const unsigned total = static_cast<unsigned>(CLogQueue::kCapacity);
    std::vector<double> ours, literal;
    unsigned lost = 0, popped;
    for (int r = 0; r < kRuns; ++r) {
        QueueUnderTest a;
        ours.push_back(PushPop(a.queue, producers, total, popped));
        lost += total - popped;
        LiteralQueue b;
        literal.push_back(PushPop(b, producers, total, popped));
        lost += total - popped;
    }
    const double o = Median(ours), l = Median(literal);
    bench::Row(bench::Better::Lower,
               bench::Cell("push+pop, %u pushing thread%s, ns per entry%s", producers, producers == 1 ? "" : "s",
                           lost != 0 ? " (ENTRIES LOST)" : ""),
               bench::Cell("%.0f", o), bench::Cell("%.0f (literal queue)", l), o, l);
}

void ReportCapacity(unsigned pushes)
{
    std::vector<double> ours, literal, release;
    for (int r = 0; r < kRuns; ++r) {
        QueueUnderTest a;
        ours.push_back(PushAtCapacity(a.queue, pushes));
        LiteralQueue b;
        literal.push_back(PushAtCapacity(b, pushes));
        release.push_back(ReleaseOnly(pushes));
    }
    const double o = Median(ours), l = Median(literal), rel = Median(release);
    bench::Row(bench::Better::Lower, "push at capacity (drop and release of 4 blocks), ns", bench::Cell("%.0f", o),
               bench::Cell("%.0f (literal queue)", l), o, l);
    bench::Row(bench::Better::Lower, "push at capacity, against the release alone, ns", bench::Cell("%.0f", o),
               bench::Cell("%.0f (release alone)", rel), o, rel);
}

} // namespace

int main()
{
    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "Push+pop: a burst of %zu entries (the capacity, so none is dropped) pushed by 1 or 8 threads while "
                  "one thread pops them the way the worker does, from the first push to the last pop. Baseline: the "
                  "queue done literally (std::list, SetEvent on every add, ResetEvent on every pop, Pop under the "
                  "lock for the drop); for the push at capacity also the release of an entry alone, the part of a "
                  "drop that no queue avoids. Median of %d runs.",
                  CLogQueue::kCapacity, kRuns);
    bench::BeginSection("Log entry queue", paragraph);
    ReportPushPop(1);
    ReportPushPop(8);
    ReportCapacity(20000);
    bench::EndSection();
    return 0;
}
