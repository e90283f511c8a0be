#pragma once

#include <cstdint>

#include "CommonUtilities/algorithm_support/id_sequence.h"

namespace stereo {

// The stereo analysers' ids: 32-bit, one sequence for the whole run (ForThisRun).
using ObjectIdSequence = AlgoLibrary::IdSequence<int32_t>;

// The analyser's object id source: hands out the ids of the sequence it draws from, one per new track.
class IDGenerator {
public:
    // Draws from the run-wide sequence.
    IDGenerator() : m_sequence(&ObjectIdSequence::ForThisRun()) {}
    explicit IDGenerator(ObjectIdSequence& sequence) : m_sequence(&sequence) {}

    // The current id, then advances: the first analyser of a run gives 1, 2, ...; a later one continues.
    int GenerateNextObjectID() { return m_sequence->Next(); }
    int PeekNextObjectID() const { return m_sequence->Peek(); }

private:
    ObjectIdSequence* m_sequence;  // the run-wide sequence, or one the caller owns and keeps alive
};

}  // namespace stereo
