#pragma once

#include <atomic>
#include <limits>
#include <type_traits>

namespace AlgoLibrary {

// A sequence object ids are drawn from. The service keeps one for its whole run, so that an
// analyser rebuilt after an angle change never hands out an id that an earlier analyser already
// gave to a person (the database keeps that person's rows under it, and a later "MovedOut" of the
// id settles them all). Thread-safe.
template <typename Id>
class IdSequence {
    static_assert(std::is_integral<Id>::value && std::is_signed<Id>::value, "object ids are signed whole numbers");

public:
    IdSequence() = default;
    // A sequence that continues after `last_handed_out` (a value below 1 starts at 1).
    explicit IdSequence(Id last_handed_out) : m_last(last_handed_out < 0 ? 0 : last_handed_out) {}
    IdSequence(const IdSequence&) = delete;
    IdSequence& operator=(const IdSequence&) = delete;

    // 1, 2, ...; after the largest Id the sequence starts again at 1, never negative or 0.
    Id Next()
    {
        Id last = m_last.load(std::memory_order_relaxed);
        while (!m_last.compare_exchange_weak(last, After(last), std::memory_order_relaxed)) {
        }
        return After(last);
    }
    // The id the next call of Next() returns.
    Id Peek() const { return After(m_last.load(std::memory_order_relaxed)); }

    // The sequence of this process, shared by every analyser of its kind of id for the whole run.
    static IdSequence& ForThisRun()
    {
        static IdSequence sequence;
        return sequence;
    }

private:
    static Id After(Id id) { return id >= std::numeric_limits<Id>::max() ? 1 : id + 1; }

    std::atomic<Id> m_last{0};  // the last id handed out, 0 before the first
};

}  // namespace AlgoLibrary
