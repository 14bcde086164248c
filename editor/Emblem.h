#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// The header's round badge: a tilted bass with a tool at its neck and sparks at the point
// of contact. The sparks are seeded by the animation phase, so a phase always gives the
// same picture.
namespace emblem
{
// One 14 Hz tick: busy advances the phase by 0.19; the first idle tick after a busy one
// puts it back to 0. Returns true when the picture changed (the view repaints).
bool tick (float& phase, bool& wasBusy, bool busy) noexcept;

// The seed of the sparks for a phase: the integer part of phase x 977, plus 11.
std::int64_t seedFor (float phase) noexcept;

// The sparks' generator: 64-bit state, multiplier 0x5DEECE66D, increment 11; a draw is
// bits 16 to 47 of the new state over 2^32, at most 0.9999999.
struct SparkRandom
{
    std::uint64_t state;
    explicit SparkRandom (std::int64_t seed) noexcept : state (static_cast<std::uint64_t> (seed)) {}
    double next() noexcept;
};

// Draws the badge in a view of the given size.
void paint (juce::Graphics& g, float width, float height, float phase);
} // namespace emblem
