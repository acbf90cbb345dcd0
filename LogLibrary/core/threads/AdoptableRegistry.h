// A registry of per-thread records that outlive their threads. A thread acquires a record,
// adopting one whose thread has ended before it makes a new one, and gives it back when it ends,
// so threads that come and go do not pile records up. What the last owner left in a record stays
// there for the next (the adopter sees all of it). Records are never freed while the registry
// lives: any thread may walk them at any time, and FreeAll gives them back to the heap once no
// thread uses one (at unload); a registry that goes without FreeAll leaves them to the process.
//
// A record type derives from CAdoptable<itself> and is default-constructible; it is made with the
// nothrow `new`, so an over-aligned type (a record on a cache line of its own) gets its alignment.
//
// Threads: Acquire, Release, ForEach and Count on any thread; FreeAll alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace tslog::core {

template <class Record>
class CAdoptableRegistry;

// The registry's bookkeeping in each record.
template <class Record>
class CAdoptable {
protected:
    CAdoptable() noexcept = default;
    ~CAdoptable() = default;

private:
    friend class CAdoptableRegistry<Record>;
    std::atomic<bool> owned_{false};
    Record* next_ = nullptr;  // the registry's list; set once, before publication
};

template <class Record>
class CAdoptableRegistry {
public:
    constexpr CAdoptableRegistry() noexcept = default;
    // Frees nothing: records left at the end of the registry's life are the process's.
    ~CAdoptableRegistry() = default;
    CAdoptableRegistry(const CAdoptableRegistry&) = delete;
    CAdoptableRegistry& operator=(const CAdoptableRegistry&) = delete;

    // A record nobody owns, or a new one; null when no memory can be had. The caller owns it
    // until Release.
    Record* Acquire() noexcept
    {
        return Acquire([](Record&) {});
    }
    // The same; a new record gets `prepare(record)` before any other thread can see it (what it
    // writes is in view of every walk that finds the record), an adopted one does not.
    template <class Prepare>
    Record* Acquire(Prepare&& prepare) noexcept
    {
        if (Record* adopted = AcquireFree())
            return adopted;
        Record* record = new (std::nothrow) Record;
        if (record == nullptr)
            return nullptr;
        prepare(*record);
        Link(record).owned_.store(true, std::memory_order_relaxed);
        // Sequentially consistent, like ForEach's first load: a walk that comes after a
        // sequentially consistent operation of the walker's own sees every record published before
        // the owner's next such operation.
        Record* top = head_.load(std::memory_order_relaxed);
        do {
            Link(record).next_ = top;
        } while (!head_.compare_exchange_weak(top, record, std::memory_order_seq_cst, std::memory_order_relaxed));
        return record;
    }

    // A record nobody owns, or null when every record is owned. The caller owns it until Release.
    Record* AcquireFree() noexcept
    {
        for (Record* record = head_.load(std::memory_order_acquire); record != nullptr; record = Link(record).next_) {
            bool expected = false;
            if (!Link(record).owned_.load(std::memory_order_relaxed) &&
                Link(record).owned_.compare_exchange_strong(expected, true, std::memory_order_acquire))
                return record;
        }
        return nullptr;
    }

    // The owner is done (its thread ends); the record may be adopted from now on.
    void Release(Record* record) noexcept
    {
        if (record != nullptr)
            Link(record).owned_.store(false, std::memory_order_release);
    }

    // Calls visit(record) for every record, owned or not.
    template <class Visit>
    void ForEach(Visit&& visit) const noexcept
    {
        for (Record* record = head_.load(std::memory_order_seq_cst); record != nullptr; record = Link(record).next_)
            visit(*record);
    }

    // Calls visit(record) for up to `count` records, starting at `from` (null: the first), and
    // returns where the next such visit goes on (null: at the first again). For a walk done a
    // few records at a time; records are never freed, so `from` stays valid.
    template <class Visit>
    Record* ForSome(Record* from, std::size_t count, Visit&& visit) const noexcept
    {
        Record* record = from != nullptr ? from : head_.load(std::memory_order_seq_cst);
        for (; record != nullptr && count != 0; --count, record = Link(record).next_)
            visit(*record);
        return record;
    }

    // Frees every record. No thread may own one or use one any more.
    void FreeAll() noexcept
    {
        Record* record = head_.exchange(nullptr, std::memory_order_acquire);
        while (record != nullptr) {
            Record* next = Link(record).next_;
            delete record;
            record = next;
        }
    }

    std::size_t Count() const noexcept
    {
        std::size_t count = 0;
        ForEach([&](const Record&) { ++count; });
        return count;
    }

private:
    static CAdoptable<Record>& Link(Record* record) noexcept { return *record; }

    std::atomic<Record*> head_{nullptr};
};

} // namespace tslog::core
