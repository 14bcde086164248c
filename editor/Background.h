#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's fixed background on the 1100 x 786 design surface (ground, header, plaque,
// bezels, rivets, weld seams, engraved titles and captions), in design units. The canvas
// draws it once per pixel scale into its cached image.
void drawBackground (juce::Graphics& g);

// What the canvas's paint does: (re)draws the background into cachedImage at the context's
// physical pixel scale (clamped to 1..4) when the image is missing or the scale moved by
// more than 0.05, then draws the image over the 1100 x 786 canvas unless the clip is empty.
// Returns true when the image was (re)drawn.
bool paintCachedBackground (juce::Graphics& g, juce::Image& cachedImage, float& cachedScale);
