#include "Theme.h"

#include "BinaryData.h"

#include <cmath>

namespace Theme
{
namespace
{
juce::Typeface::Ptr load (const char* data, int size)
{
    auto tf = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
    // Cache one glyph now, while the static that keeps the typeface is still being made:
    // JUCE's leak counters of glyphs and paths then outlive the typeface at exit, instead
    // of reporting its glyph cache as leaked in debug builds.
    if (tf != nullptr)
        tf->getStringWidth ("0");
    return tf;
}
} // namespace

// Function-local statics: their initialisation is thread-safe, so two threads asking
// at once still parse the file once.
juce::Typeface::Ptr antonTf()
{
    static const juce::Typeface::Ptr tf = load (BinaryData::AntonRegular_ttf, BinaryData::AntonRegular_ttfSize);
    return tf;
}

juce::Typeface::Ptr monoTf()
{
    static const juce::Typeface::Ptr tf = load (BinaryData::IBMPlexMonoRegular_ttf, BinaryData::IBMPlexMonoRegular_ttfSize);
    return tf;
}

juce::Typeface::Ptr monoBoldTf()
{
    static const juce::Typeface::Ptr tf = load (BinaryData::IBMPlexMonoSemiBold_ttf, BinaryData::IBMPlexMonoSemiBold_ttfSize);
    return tf;
}

// Built from the typeface itself: setting a name or a bold flag instead would make the
// font look the face up among the system fonts and lose the embedded one.
juce::Font font (juce::Typeface::Ptr typeface, float height, float kerning)
{
    juce::Font f (typeface);
    f.setHeight (height);
    f.setExtraKerningFactor (kerning);
    return f;
}

juce::Font anton (float height) { return font (antonTf(), height, 0.06f); }

juce::Font mono (float height, bool semiBold) { return font (semiBold ? monoBoldTf() : monoTf(), height, 0.12f); }

juce::Font legible (const juce::Graphics& g, juce::Font f)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (scale > 0.0f) || ! std::isfinite (scale) || f.getHeight() * scale >= minTextPixels)
        return f;
    return f.withHeight (minTextPixels / scale);
}
} // namespace Theme
