#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's palette and its two font makers over the embedded fonts, so that the
// editor looks the same whatever fonts the machine has.
namespace Theme
{
// dark grounds
inline const juce::Colour brunNuit { 0xff0d1730 };
inline const juce::Colour brunNoyer { 0xff14213d };
inline const juce::Colour brunCafe { 0xff1d2c4e };
inline const juce::Colour ferNoirci { 0xff0b1226 };
// steels
inline const juce::Colour acierSombre { 0xff2a3656 };
inline const juce::Colour acier { 0xff6f7b99 };
inline const juce::Colour acierClair { 0xffb4bdd0 };
// brass, copper, oxides
inline const juce::Colour laiton { 0xfff0b548 };
inline const juce::Colour cheneMiel { 0xffd9992e };
inline const juce::Colour cuivre { 0xffc9702f };
inline const juce::Colour rouilleOrange { 0xffe8553d };
inline const juce::Colour rouilleBrun { 0xff9c2f1f };
inline const juce::Colour rougeSang { 0xff9b1420 };
// creams and golds
inline const juce::Colour creme { 0xfff4efe4 };
inline const juce::Colour cremeDoux { 0xffd3cdbd };
inline const juce::Colour or1 { 0xfff6e3b0 };
inline const juce::Colour or2 { 0xffc9a15a };
inline const juce::Colour or3 { 0xff8f6a2e };

// Each typeface is parsed from its embedded file once per process and then shared.
juce::Typeface::Ptr antonTf();
juce::Typeface::Ptr monoTf();
juce::Typeface::Ptr monoBoldTf();

juce::Font font (juce::Typeface::Ptr typeface, float height, float kerning);
juce::Font anton (float height);
juce::Font mono (float height, bool semiBold);

// Smallest height, in device pixels, at which the small texts stay readable.
inline constexpr float minTextPixels = 7.5f;

// The font, made taller where the drawing is scaled down so far that it would render
// below minTextPixels (the smallest window sizes); unchanged otherwise.
juce::Font legible (const juce::Graphics& g, juce::Font f);
} // namespace Theme
