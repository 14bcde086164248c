/*
 * Checks the editor's animated and cached views by driving their timers and snapshots by hand. The
 * emblem's phase advances only while a learn take is busy and drops to rest when it is idle. Two
 * fresh editors paint identical pixels. The canvas rebuilds its cached image only when the
 * snapshot scale changes.
 */
#include "EditorTestKit.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using colvane::LearnState;
using colvane::test::ProcessorProbe;
using colvane::test::RepaintCounter;
using colvane::test::sameBytes;

TEST (LiveViewsInEditor, EmblemAnimatesWhileLearnIsBusyAndRestsAfter)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    auto& view = *e.emblem;
    // The timer is stopped so that each tick comes only from the explicit timerCallback calls
    // below, and the repaint count stays deterministic.
    view.stopTimer();
    int repaints = 0;
    view.setCachedComponentImage (new RepaintCounter (&repaints));
    // The count restarts here so that only the repaints caused by the steps are measured.
    repaints = 0;

    struct Step
    {
        LearnState learnState;
        float phase;
        int repaints;
    };
    // Busy ticks add 0.19 each, giving 0.19, 0.38 and 0.57, and each busy tick repaints. The first
    // idle tick resets the phase to 0 and repaints once more, reaching 4. The second idle tick
    // repaints nothing, so the count stays at 4.
    const Step steps[] = { { LearnState::listening, 0.19f, 1 }, { LearnState::analysing, 0.38f, 2 }, { LearnState::listening, 0.57f, 3 },
                           { LearnState::idle, 0.0f, 4 },      { LearnState::idle, 0.0f, 4 } };
    for (const auto& s : steps)
    {
        ProcessorProbe::takes (p).forceLearnState (s.learnState);
        view.timerCallback();
        EXPECT_NEAR (view.phase, s.phase, 1e-6);
        EXPECT_EQ (repaints, s.repaints);
    }
}

TEST (LiveViewsInEditor, TwoFreshEditorsSnapshotByteIdentical)
{
    juce::Image shots[2];
    for (auto& shot : shots)
    {
        ColvaneProcessor p;
        ColvaneEditor e (p);
        shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    }
    EXPECT_TRUE (sameBytes (shots[0], shots[1]));
    // the background is in it: the screen bezel's fill beside the screen well
    EXPECT_EQ (shots[0].getPixelAt (25, 300).getARGB(), 0xff1a2745u);
}

TEST (LiveViewsInEditor, CanvasKeepsItsImageAcrossRepaintsAtOneScale)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    (void) e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto first = e.canvas.cachedImage;
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (e.canvas.cachedScale, 1.0f);
    (void) e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    // Image equality here means both images share the same pixel data, which shows that the second
    // snapshot at the same scale reused the cache instead of rebuilding it.
    EXPECT_TRUE (e.canvas.cachedImage == first);
    (void) e.createComponentSnapshot (e.getLocalBounds(), true, 2.0f);
    EXPECT_EQ (e.canvas.cachedImage.getWidth(), 2200);
    EXPECT_EQ (e.canvas.cachedScale, 2.0f);
}
