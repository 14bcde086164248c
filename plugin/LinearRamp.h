#pragma once

#include <cmath>

// A gain that moves linearly to its target over a fixed number of samples, so that a
// change of gain never clicks.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int samplesLeft = 0;
    int length = 0;

    void setLength (int samples) noexcept { length = samples; }

    // Jumps to the value with no ramp running.
    void setImmediate (float value) noexcept
    {
        current = target = value;
        step = 0.0f;
        samplesLeft = 0;
    }

    void setTarget (float newTarget) noexcept
    {
        if (std::abs (newTarget - target) <= 1.0e-6f * std::max (1.0f, std::abs (target)))
            return;
        target = newTarget;
        if (length >= 1)
        {
            samplesLeft = length;
            step = (target - current) / static_cast<float> (length);
        }
        else
        {
            setImmediate (newTarget);
        }
    }

    float next() noexcept
    {
        if (samplesLeft > 0)
        {
            // The last step lands exactly on the target, whatever the rounding on the way.
            current = --samplesLeft == 0 ? target : current + step;
            return current;
        }
        return target;
    }
};
