/*
 * Checks the factory preset table and the editor's preset box built from it. Choosing a preset
 * writes its eight parameters to the host, each as its own begin/value/end gesture, and touches
 * nothing else. Timer ticks only re-read the parameters through matchingPreset and show the first
 * matching row, or id 0 when none matches. ToleranceEdges pins how far each value may stray before
 * a row stops matching, and elsewhere relies on those limits.
 */
#include "EditorTestKit.h"
#include "PluginEditor.h"
#include "Presets.h"

#include <gtest/gtest.h>

using namespace colvane::test;

namespace
{
// The order here matches the field order in rowValues and elsewhere's case numbers. It is also the
// order in which the gestures must reach the host.
const char* const presetIds[] = { param::learnSec, param::bandLo, param::bandHi, param::target, param::corrMode, param::coherence, param::latency, param::driftComp };

// Flattens a row in presetIds order. Enum fields are cast to their integer values, and driftcomp
// becomes 1 or 0, so each entry can be compared with a raw parameter value.
std::vector<float> rowValues (const colvane::FactoryPreset& r)
{
    return { r.learnsec, r.bandlo, r.bandhi, static_cast<float> (r.target), static_cast<float> (r.corrmode),
             r.coherence, static_cast<float> (r.latency), r.driftcomp ? 1.0f : 0.0f };
}

// A value of the parameter's range that no tolerance of the match takes for the row's.
float elsewhere (int parameter, float rowValue)
{
    switch (parameter)
    {
        // ±0.5 is beyond the ±0.25 that still matches. Values above 20 step down, so 30 becomes
        // 29.5, while 8 becomes 8.5.
        case 0: return rowValue > 20.0f ? rowValue - 0.5f : rowValue + 0.5f;
        // +1 is beyond the 0.59 that still matches, so 25 becomes 26.
        case 1: return rowValue + 1.0f;
        // ±5 is well outside the 298.01 to 301.5 window, so 300 becomes 305 and 1000 becomes 995.
        case 2: return rowValue > 500.0f ? rowValue - 5.0f : rowValue + 5.0f;
        // Choices are integers, so moving by one always gives another choice: 0 goes to 1 and 2
        // goes to 1.
        case 3: return rowValue == 0.0f ? 1.0f : rowValue - 1.0f;
        case 4: return rowValue == 0.0f ? 1.0f : rowValue - 1.0f;
        // +0.01 is beyond the 0.0055 that still matches, so 0.5 becomes 0.51.
        case 5: return rowValue + 0.01f;
        // Both are 0 or 1 in every row, so 1 - v flips them.
        default: return 1.0f - rowValue; // latency and driftcomp
    }
}

// The synchronous notification makes whatever the box runs on a change finish before choose
// returns, so the checks that follow see the applied values.
void choose (ColvaneEditor& e, int id) { e.presetBox.setSelectedId (id, juce::sendNotificationSync); }
} // namespace

TEST (Presets, TheTable)
{
    struct Row
    {
        const char* name;
        float learnsec, bandlo, bandhi;
        int target, corrmode;
        float coherence;
        int latency;
        bool driftcomp;
    };
    const Row rows[] = {
        { "Init", 8, 25, 300, 1, 3, 0.5f, 0, false },
        { "Simulated cab - 40 ms", 8, 25, 300, 1, 3, 0.5f, 1, false },
        { "Simulated cab - 20 ms", 8, 25, 300, 1, 3, 0.5f, 0, false },
        { "Recorded amp (mic)", 8, 25, 300, 1, 1, 0.5f, 0, false },
        { "Recorded amp - fine", 8, 25, 300, 1, 3, 0.5f, 1, false },
        { "Re-amped, own clock", 30, 25, 300, 1, 1, 0.5f, 0, true },
        { "Rendered track (offset)", 8, 25, 300, 2, 0, 0.5f, 0, false },
        { "Distorted amp", 12, 25, 120, 0, 2, 0.4f, 0, false },
        { "Clean amp, tight", 8, 25, 300, 1, 3, 0.6f, 1, false },
        { "Sub focus", 8, 25, 120, 0, 3, 0.5f, 1, false },
        { "Full range", 8, 25, 1000, 2, 3, 0.5f, 1, false },
    };
    // Asserted rather than expected so that the loop never indexes past the end of kPresets.
    ASSERT_EQ (colvane::kPresets.size(), std::size (rows));
    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& a = colvane::kPresets[i];
        const auto& b = rows[i];
        EXPECT_STREQ (a.name, b.name);
        EXPECT_EQ (a.learnsec, b.learnsec) << b.name;
        EXPECT_EQ (a.bandlo, b.bandlo) << b.name;
        EXPECT_EQ (a.bandhi, b.bandhi) << b.name;
        EXPECT_EQ (static_cast<int> (a.target), b.target) << b.name;
        EXPECT_EQ (static_cast<int> (a.corrmode), b.corrmode) << b.name;
        EXPECT_EQ (a.coherence, b.coherence) << b.name;
        EXPECT_EQ (static_cast<int> (a.latency), b.latency) << b.name;
        EXPECT_EQ (a.driftcomp, b.driftcomp) << b.name;
    }
}

TEST (Presets, BoxHoldsTheElevenNamesInOrder)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    ASSERT_EQ (e.presetBox.getNumItems(), 11);
    for (int i = 0; i < 11; ++i)
    {
        // Item ids are 1-based, so id 0 is free to mean that no row is shown.
        EXPECT_EQ (e.presetBox.getItemId (i), i + 1);
        EXPECT_EQ (e.presetBox.getItemText (i), colvane::kPresets[static_cast<std::size_t> (i)].name);
    }
    EXPECT_EQ (e.presetBox.getTextWhenNothingSelected(), "PRESET");
    EXPECT_EQ (e.presetBox.getBounds(), L::presetBox);
}

TEST (Presets, ChoosingOneSetsItsEightParametersOneGestureEachAndNothingElse)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    // These five parameters lie outside every preset. They are given values other than their
    // defaults so the test can show that choosing a preset leaves them alone.
    setParam (p, param::advance, 2.5f);
    setParam (p, param::polarity, 1.0f);
    setParam (p, param::rotation, 1.0f);
    setParam (p, param::output, -3.0f);
    setParam (p, param::rotFreq, 120.0f);
    const auto resultBefore = p.learnResult();
    const auto stateBefore = p.parameterTree().state.getChildWithName ("Result").createCopy();

    HostLog log (p);
    // Id 8 is kPresets[7] because item ids start at 1.
    choose (e, 8); // "Distorted amp"
    const auto& row = colvane::kPresets[7];
    const auto values = rowValues (row);
    // Eight parameters each send begin, value and end, giving 24 events. Event 3k is the begin,
    // 3k+1 the value and 3k+2 the end for presetIds[k].
    ASSERT_EQ (log.events.size(), 24u);
    for (std::size_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE (presetIds[k]);
        EXPECT_EQ (log.events[3 * k].kind, "begin");
        EXPECT_EQ (log.events[3 * k].id, presetIds[k]);
        EXPECT_EQ (log.events[3 * k + 1].kind, "value");
        EXPECT_EQ (log.events[3 * k + 1].id, presetIds[k]);
        EXPECT_NEAR (log.events[3 * k + 1].value, values[k], 1e-4);
        EXPECT_EQ (log.events[3 * k + 2].kind, "end");
        EXPECT_EQ (log.events[3 * k + 2].id, presetIds[k]);
        EXPECT_NEAR (raw (p, presetIds[k]), values[k], 1e-4);
    }
    EXPECT_NEAR (raw (p, param::advance), 2.5f, 1e-4);
    EXPECT_GT (raw (p, param::polarity), 0.5f);
    EXPECT_GT (raw (p, param::rotation), 0.5f);
    EXPECT_NEAR (raw (p, param::output), -3.0f, 1e-4);
    EXPECT_NEAR (raw (p, param::rotFreq), 120.0f, 1e-3);
    // Choosing a preset must leave the learn result, the match-mix gain and the saved Result state
    // exactly as they were.
    EXPECT_EQ (p.learnResult(), resultBefore);
    EXPECT_EQ (ProcessorProbe::results (p).matchMixGain(), 1.0f);
    EXPECT_TRUE (p.parameterTree().state.getChildWithName ("Result").isEquivalentTo (stateBefore));

    // The controls follow.
    EXPECT_NEAR (e.learnsecKnob.slider.getValue(), 12.0, 1e-4);
    // The row holds target 0 and corrmode 2, and the selectors show ids 1 and 3, so each
    // selector's id is the value plus 1.
    EXPECT_EQ (e.targetSelector.box.getSelectedId(), 1);
    EXPECT_EQ (e.corrmodeSelector.box.getSelectedId(), 3);
    EXPECT_EQ (e.presetBox.getSelectedId(), 8);
}

TEST (Presets, EachPresetIsRecognisedAfterItIsChosenAndNotAfterAnyChange)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    for (int id = 1; id <= 11; ++id)
    {
        SCOPED_TRACE (colvane::kPresets[static_cast<std::size_t> (id - 1)].name);
        choose (e, id);
        // The tick re-reads the parameters and sets the box to whatever row they match.
        e.timerCallback();
        // Equal rows show the first of them.
        const int shown = id == 3 ? 1 : id == 5 ? 2 : id;
        EXPECT_EQ (e.presetBox.getSelectedId(), shown);
        EXPECT_EQ (e.presetBox.getText(), colvane::kPresets[static_cast<std::size_t> (shown - 1)].name);

        const auto values = rowValues (colvane::kPresets[static_cast<std::size_t> (id - 1)]);
        for (int k = 0; k < 8; ++k)
        {
            SCOPED_TRACE (presetIds[k]);
            setParam (p, presetIds[k], elsewhere (k, values[static_cast<std::size_t> (k)]));
            e.timerCallback();
            // Some single changes land on another row; none may still read as this one.
            EXPECT_NE (e.presetBox.getSelectedId(), shown);
            // The box must agree with matchingPreset on the current values. Init with latency
            // flipped to 1 equals row 2 and shows id 2.
            EXPECT_EQ (e.presetBox.getSelectedId(), colvane::matchingPreset ({ raw (p, param::learnSec), raw (p, param::bandLo), raw (p, param::bandHi),
                                                                              raw (p, param::target), raw (p, param::corrMode), raw (p, param::coherence),
                                                                              raw (p, param::latency), raw (p, param::driftComp) }));
            // Restoring the exact value must bring the recognised row back.
            setParam (p, presetIds[k], values[static_cast<std::size_t> (k)]);
            e.timerCallback();
            EXPECT_EQ (e.presetBox.getSelectedId(), shown);
        }
    }
}

TEST (Presets, AFreshInstanceShowsInit)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    e.timerCallback();
    // The default parameter values must match the Init row by the first tick.
    EXPECT_EQ (e.presetBox.getSelectedId(), 1);
    EXPECT_EQ (e.presetBox.getText(), "Init");
}

TEST (Presets, LeavingAndReturningToInit)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    choose (e, 1);
    // 8.5 lies beyond the ±0.25 tolerance, so no row matches and the box shows id 0 with empty
    // text.
    setParam (p, param::learnSec, 8.5f);
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
    EXPECT_EQ (e.presetBox.getText(), "");
    setParam (p, param::learnSec, 8.0f);
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 1);

    // Through the parameter's own range (no step on the band edges).
    setParam (p, param::bandHi, 301.5f);
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 1);
    setParam (p, param::bandHi, 302.0f);
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
}

TEST (Presets, ToleranceEdges)
{
    // The same eight values as the Init row, in presetIds order.
    const colvane::PresetValues init { 8.0f, 25.0f, 300.0f, 1.0f, 3.0f, 0.5f, 0.0f, 0.0f };
    struct Case
    {
        const char* what;
        void (*change) (colvane::PresetValues&);
        int expected;
    };
    // Each case changes only a copy of init. learnsec tolerates 0.25 but not 0.27; bandlo
    // tolerates +0.59 but not -0.61; bandhi matches from 298.01 to 301.5. Integer fields truncate,
    // so 1.99 counts as 1 and 0.9 as 0. driftcomp counts as on only above 0.5. Coherence 0.6 with
    // latency 1 equals row 9.
    const Case cases[] = {
        { "exact", [] (colvane::PresetValues&) {}, 1 },
        { "learnsec +0.25", [] (colvane::PresetValues& v) { v.learnsec = 8.25f; }, 1 },
        { "learnsec -0.25", [] (colvane::PresetValues& v) { v.learnsec = 7.75f; }, 1 },
        { "learnsec +0.27", [] (colvane::PresetValues& v) { v.learnsec = 8.27f; }, 0 },
        { "bandlo +0.59", [] (colvane::PresetValues& v) { v.bandlo = 25.59f; }, 1 },
        { "bandlo -0.61", [] (colvane::PresetValues& v) { v.bandlo = 24.39f; }, 0 },
        { "bandhi 301.5", [] (colvane::PresetValues& v) { v.bandhi = 301.5f; }, 1 },
        { "bandhi 298.01", [] (colvane::PresetValues& v) { v.bandhi = 298.01f; }, 1 },
        { "bandhi 302", [] (colvane::PresetValues& v) { v.bandhi = 302.0f; }, 0 },
        { "bandhi 298", [] (colvane::PresetValues& v) { v.bandhi = 298.0f; }, 0 },
        { "target 1.99 truncates", [] (colvane::PresetValues& v) { v.target = 1.99f; }, 1 },
        { "target 0.99 truncates", [] (colvane::PresetValues& v) { v.target = 0.99f; }, 0 },
        { "corrmode 3.5 truncates", [] (colvane::PresetValues& v) { v.corrmode = 3.5f; }, 1 },
        { "coherence 0.5055", [] (colvane::PresetValues& v) { v.coherence = 0.5055f; }, 1 },
        { "coherence 0.4945", [] (colvane::PresetValues& v) { v.coherence = 0.4945f; }, 1 },
        { "coherence 0.5065", [] (colvane::PresetValues& v) { v.coherence = 0.5065f; }, 0 },
        { "latency 0.9 truncates", [] (colvane::PresetValues& v) { v.latency = 0.9f; }, 1 },
        { "latency 1 is the 40 ms cab", [] (colvane::PresetValues& v) { v.latency = 1.0f; }, 2 },
        { "driftcomp 0.5 is off", [] (colvane::PresetValues& v) { v.driftcomp = 0.5f; }, 1 },
        { "driftcomp 0.51 is on", [] (colvane::PresetValues& v) { v.driftcomp = 0.51f; }, 0 },
        { "coherence 0.6 at 40 ms", [] (colvane::PresetValues& v) { v.coherence = 0.6f; v.latency = 1.0f; }, 9 },
    };
    for (const auto& c : cases)
    {
        auto v = init;
        c.change (v);
        EXPECT_EQ (colvane::matchingPreset (v), c.expected) << c.what;
    }
}

TEST (Presets, LaterTicksNeitherApplyAgainNorMakeGestures)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    // Row 6 is the only row with driftcomp on.
    choose (e, 6);
    e.timerCallback();
    ASSERT_EQ (e.presetBox.getSelectedId(), 6);

    // The host moves a parameter away and back; ticks only follow.
    HostLog log (p);
    // Ticks that find the shown row still matching must send nothing to the host.
    for (int i = 0; i < 20; ++i)
        e.timerCallback();
    // With learnsec 8, row 6 equals row 4 except for driftcomp, so no row matches.
    setParam (p, param::learnSec, 8.0f);
    e.timerCallback();
    e.timerCallback();
    EXPECT_EQ (e.presetBox.getSelectedId(), 0); // DRIFT COMP stays on: no row
    for (const auto& ev : log.events)
        EXPECT_NE (ev.kind, "begin") << ev.id;
    // The single event is the setParam call made above, not anything sent by the ticks.
    EXPECT_EQ (log.events.size(), 1u); // the host's own change
    EXPECT_FLOAT_EQ (raw (p, param::learnSec), 8.0f);

    // A tick that moves the box to another preset (rows 1 and 3 hold the same values)
    // only shows it: applying it would reach the host as gestures.
    ColvaneProcessor q;
    ColvaneEditor f (q);
    // Choosing row 3 applies its values, and they match row 1 first, so the next tick relabels the
    // box without sending anything.
    choose (f, 3);
    HostLog quiet (q);
    f.timerCallback();
    EXPECT_EQ (f.presetBox.getSelectedId(), 1);
    EXPECT_TRUE (quiet.events.empty());
}

TEST (Presets, AnIdOutsideTheTableDoesNothing)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    setParam (p, param::learnSec, 20.0f);
    HostLog log (p);
    // Id 0 names no row, and the handler is called directly to check that it returns without any
    // gesture and leaves learnsec at 20.
    e.presetBox.setSelectedId (0, juce::sendNotificationSync);
    e.onPresetChosen();
    EXPECT_TRUE (log.events.empty());
    EXPECT_FLOAT_EQ (raw (p, param::learnSec), 20.0f);
}
