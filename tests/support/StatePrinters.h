/*
 * Stream operators for OutputMode, LearnState and MapState in namespace colvane, so test messages
 * and gtest failures show names. Any value outside the named enumerators prints as its type name
 * followed by its number.
 */
#pragma once

#include "Vocabulary.h"
#include "VocabularyPrinters.h"

#include <ostream>

// The plug-in's output modes and take states by name in test messages and failures.
namespace colvane
{
inline std::ostream& operator<< (std::ostream& os, OutputMode m)
{
    switch (m)
    {
        case OutputMode::ampAligned: return os << "Amp aligned";
        case OutputMode::mix: return os << "Mix";
        case OutputMode::listenDi: return os << "Listen DI";
    }
    // Reached for a value no case names, such as an integer cast to the enum.
    return os << "OutputMode " << static_cast<int> (m);
}

inline std::ostream& operator<< (std::ostream& os, LearnState s)
{
    switch (s)
    {
        case LearnState::idle: return os << "idle";
        case LearnState::listening: return os << "listening";
        case LearnState::analysing: return os << "analysing";
    }
    return os << "LearnState " << static_cast<int> (s);
}

inline std::ostream& operator<< (std::ostream& os, MapState s)
{
    switch (s)
    {
        case MapState::idle: return os << "idle";
        case MapState::recording: return os << "recording";
        case MapState::recorded: return os << "recorded";
    }
    return os << "MapState " << static_cast<int> (s);
}
} // namespace colvane
