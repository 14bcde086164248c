/*
 * Checks the plug-in editor's shell against a headless processor. It covers how the stored uiScale
 * sets the opening size and is rewritten on resizes, and how children keep fixed 1100×786 canvas
 * coordinates while a transform scales them. It also covers the caption and layout geometry, how
 * the timer callback turns parameters and processor states into enablement, button text and lamp
 * values without needless repaints, the look-and-feel's colours and fonts, and whether repeated
 * open and close raises any assertion. Most tests build a fresh ColvaneProcessor and
 * ColvaneEditor, change a parameter or force a state through ProcessorProbe, then call
 * timerCallback directly so the poll runs synchronously instead of waiting on a message loop.
 */
#include "EditorTestKit.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

using colvane::LearnState;
using colvane::MapState;

using colvane::test::ProcessorProbe;
using colvane::test::RepaintCounter;
using colvane::CorrectionMode;
using colvane::OutputMode;
namespace param = colvane::param;

namespace
{
// Sets a parameter from its plain value as host automation would: convertTo0to1 maps the value
// into the normalised range and setValueNotifyingHost informs listeners, so the editor sees it on
// its next timerCallback. A fatal assertion only leaves this helper, so an unknown id fails the
// test and leaves the parameter unchanged.
void setParameter (ColvaneProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (EditorShell, OpeningSizeFollowsTheStoredScale)
{
    // A NaN stored as the scale must fall back to 1.0, exactly like an absent property.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        juce::var stored;
        // Expected window size and scale box id; id 0 means none of the three choices is selected,
        // as for 0.75 and 1.25.
        int width, height, boxId;
    };
    // Sizes are 1100×786 times the clamped scale, with half-way heights rounded to even: 1.2 gives
    // 943.2 → 943, 0.75 gives 589.5 → 590, 1.25 gives 982.5 → 982. Ids 1, 2 and 3 mark the scales
    // 1.0, 1.2 and 1.5.
    const Case cases[] = {
        { "absent", juce::var(), 1100, 786, 1 },
        { "1.0", 1.0, 1100, 786, 1 },
        { "1.2", 1.2, 1320, 943, 2 },
        { "2.0 clamps to 1.5", 2.0, 1650, 1179, 3 },
        { "0.5 clamps to 0.75 (589.5 rounds to even)", 0.5, 825, 590, 0 },
        { "1.25 (982.5 rounds to even, not up)", 1.25, 1375, 982, 0 },
        { "1.5 as text", "1.5", 1650, 1179, 3 },
        { "unparsable text reads as 0 and clamps to 0.75", "large", 825, 590, 0 },
        { "NaN", nan, 1100, 786, 1 },
        { "whole number", 1, 1100, 786, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ColvaneProcessor p;
        // Absent is modelled by not setting the property at all, not by storing a void var.
        if (! c.stored.isVoid())
            p.parameterTree().state.setProperty ("uiScale", c.stored, nullptr);
        // The snapshot is taken before the editor exists, so the comparison below catches any
        // write the constructor makes, including rewriting a clamped or unparsable value.
        const auto before = p.parameterTree().state.createCopy();

        ColvaneEditor editor (p);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        EXPECT_EQ (editor.scaleBox.getSelectedId(), c.boxId);
        // The canvas keeps its unscaled bounds; only its transform changes, with an x scale of
        // width over 1100.
        EXPECT_FLOAT_EQ (editor.canvas.getTransform().mat00, static_cast<float> (c.width) / 1100.0f);
        EXPECT_EQ (editor.canvas.getBounds(), juce::Rectangle<int> (0, 0, 1100, 786));
        // Opening must not mark the host's project as changed (compared as text: NaN != NaN).
        EXPECT_EQ (p.parameterTree().state.toXmlString(), before.toXmlString());
    }
}

TEST (EditorShell, StoredScaleAboveTheLimitIsReplacedAtTheNextSizeChange)
{
    ColvaneProcessor p;
    p.parameterTree().state.setProperty ("uiScale", 2.0, nullptr);
    ColvaneEditor editor (p);
    // The window opened at the clamped 1.5, but the stored 2.0 stays until a resize writes
    // width/1100 computed in float, so 1320 stores the float nearest 1.2 widened to double, not
    // the double 1.2.
    editor.setSize (1320, 943);
    EXPECT_DOUBLE_EQ (static_cast<double> (p.parameterTree().state.getProperty ("uiScale")), static_cast<double> (1320.0f / 1100.0f));
    // Going to 1650 stores exactly 1.5, which float represents without error.
    editor.setSize (1650, 1179);
    EXPECT_DOUBLE_EQ (static_cast<double> (p.parameterTree().state.getProperty ("uiScale")), 1.5);
}

TEST (EditorShell, SizeBoxChoicesResizeAndStore)
{
    struct Case
    {
        int id, width, height;
    };
    for (const auto& c : { Case { 2, 1320, 943 }, Case { 3, 1650, 1179 }, Case { 1, 1100, 786 } })
    {
        ColvaneProcessor p;
        ColvaneEditor editor (p);
        // The editor opens at 1100×786 with id 1 already selected, so the id 1 case first moves to
        // another size to make choosing it a real change.
        if (c.id == 1)
            editor.setSize (1000, 715);
        editor.scaleBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (editor.getWidth(), c.width) << c.id;
        EXPECT_EQ (editor.getHeight(), c.height) << c.id;
        // The stored scale is the width over 1100 in float, matching what a plain resize writes.
        EXPECT_DOUBLE_EQ (static_cast<double> (p.parameterTree().state.getProperty ("uiScale")),
                          static_cast<double> (static_cast<float> (c.width) / 1100.0f));
        EXPECT_EQ (editor.scaleBox.getSelectedId(), c.id);
    }
}

TEST (EditorShell, HostResizeToAnotherSizeShowsSizeAndStoresTheScale)
{
    ColvaneProcessor p;
    ColvaneEditor editor (p);
    // 1000×715 matches none of the choices, so the box drops its selection and shows its
    // placeholder text.
    editor.setSize (1000, 715);
    EXPECT_EQ (editor.scaleBox.getSelectedId(), 0);
    EXPECT_EQ (editor.scaleBox.getTextWhenNothingSelected(), "SIZE");
    // The scale is still stored, as 1000/1100 in float ≈ 0.909, below the smallest listed choice
    // above it.
    EXPECT_DOUBLE_EQ (static_cast<double> (p.parameterTree().state.getProperty ("uiScale")), static_cast<double> (1000.0f / 1100.0f));
    EXPECT_FLOAT_EQ (editor.canvas.getTransform().mat00, 1000.0f / 1100.0f);

    // A width below one unit is ignored rather than stored as a zero scale.
    editor.setSize (0, 0);
    EXPECT_DOUBLE_EQ (static_cast<double> (p.parameterTree().state.getProperty ("uiScale")), static_cast<double> (1000.0f / 1100.0f));
}

TEST (EditorShell, ResizingKeepsTheAspectAndTheLimits)
{
    ColvaneProcessor p;
    ColvaneEditor editor (p);
    for (const auto& wanted : { juce::Rectangle<int> (0, 0, 1400, 786), juce::Rectangle<int> (0, 0, 400, 300),
                                juce::Rectangle<int> (0, 0, 3000, 2000), juce::Rectangle<int> (0, 0, 1200, 1200) })
    {
        // The constrainer must keep 1100:786 ≈ 1.3995 up to rounding and clamp the size: 1400×786
        // is too wide for its height, 400×300 too small, 3000×2000 too large and 1200×1200 too
        // tall.
        editor.setBoundsConstrained (wanted);
        const double aspect = static_cast<double> (editor.getWidth()) / editor.getHeight();
        EXPECT_NEAR (aspect, 1100.0 / 786.0, 0.003) << wanted.toString();
        EXPECT_GE (editor.getWidth(), 825);
        EXPECT_LE (editor.getWidth(), 1650);
        // 589 is accepted as the lowest height because 786 × 0.75 = 589.5 may be rounded either
        // way by the constrainer.
        EXPECT_GE (editor.getHeight(), 589);
        EXPECT_LE (editor.getHeight(), 1179);
    }
}

TEST (EditorShell, CaptionsAreCentredOnTheControlsTheyName)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    const std::pair<const char*, const juce::Component*> named[] = {
        { "LISTEN TIME", &e.learnsecKnob.slider }, { "BAND LOW", &e.bandloKnob.slider },
        { "BAND HIGH", &e.bandhiKnob.slider },     { "COHERENCE", &e.coherenceKnob.slider },
        { "TARGET", &e.targetSelector.box },       { "CORRECTION", &e.corrmodeSelector.box },
        { "LATENCY", &e.latencySelector.box },     { "CORRELATION  DI / AMP", &e.correlationMeter },
        { "ADVANCE", &e.advanceKnob.slider },      { "ROT FREQ", &e.rotfreqKnob.slider },
        { "ROT Q", &e.rotqKnob.slider },           { "RE-LEARN", &e.lampRelearn },
        { "DI LINK", &e.lampLink },                { "OUTPUT MODE", &e.outmodeSelector.box },
        { "BALANCE", &e.balanceKnob.slider },      { "OUTPUT", &e.outputKnob.slider },
    };
    // Captions are paired with controls by position, so the counts must agree before indexing.
    ASSERT_EQ (L::captions.size(), std::size (named));
    for (size_t i = 0; i < L::captions.size(); ++i)
    {
        const auto& cap = L::captions[i];
        const auto bounds = named[i].second->getBounds();
        SCOPED_TRACE (cap.text);
        EXPECT_STREQ (cap.text, named[i].first);
        // Centred within half a unit horizontally on the control's bounds.
        EXPECT_NEAR (cap.x, bounds.getCentreX(), 0.5);
        // The caption's line sits just above or just below its control, touching neither.
        const juce::Range<int> line (cap.y, cap.y + 16);
        // Each caption line is taken as 16 units high; above means its bottom is at most 4 units
        // over the control's top, below means its top is at most 4 units under the control's
        // bottom.
        const bool above = line.getEnd() <= bounds.getY() && bounds.getY() - line.getEnd() <= 4;
        const bool below = line.getStart() >= bounds.getBottom() && line.getStart() - bounds.getBottom() <= 4;
        EXPECT_TRUE (above || below) << bounds.toString();
        // A 2-wide strip about the caption's centre must also fit inside the 1100×786 canvas.
        EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1100, 786).contains (juce::Rectangle<int> (cap.x - 1, cap.y, 2, 16)));
    }
}

TEST (EditorShell, EveryChildLiesInsideTheCanvasAndNothingOverlapsButTheNestedButton)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    const juce::Rectangle<int> canvas (0, 0, 1100, 786);
    std::vector<juce::Component*> placed;
    // Only visible children are counted, so hidden components affect neither the total nor the
    // overlap checks.
    for (auto* child : e.canvas.getChildren())
        if (child->isVisible())
            placed.push_back (child);
    // 3 views, the emblem, 9 knobs, 4 choices, 2 boxes, 2 lamps, 9 buttons
    EXPECT_EQ (placed.size(), 30u);

    for (size_t i = 0; i < placed.size(); ++i)
    {
        EXPECT_TRUE (canvas.contains (placed[i]->getBounds())) << placed[i]->getName() << placed[i]->getBounds().toString();
        EXPECT_FALSE (placed[i]->getBounds().isEmpty());
        // Each unordered pair is compared once.
        for (size_t j = i + 1; j < placed.size(); ++j)
        {
            // The level-match button is the one permitted overlap, and it must then lie wholly
            // inside the spectrum block.
            const bool nested = (placed[i] == &e.spectrumBlock && placed[j] == &e.levelMatchButton)
                                || (placed[j] == &e.spectrumBlock && placed[i] == &e.levelMatchButton);
            if (nested)
            {
                EXPECT_TRUE (e.spectrumBlock.getBounds().contains (e.levelMatchButton.getBounds()));
            }
            else
            {
                EXPECT_FALSE (placed[i]->getBounds().intersects (placed[j]->getBounds()))
                    << placed[i]->getBounds().toString() << " / " << placed[j]->getBounds().toString();
            }
        }
    }

    // Views sit in their bezels, the header's controls in the header, the controls on the plate.
    EXPECT_TRUE (L::vuBezel.contains (e.spectrumBlock.getBounds()));
    EXPECT_TRUE (L::screenBezel.contains (e.screenView.getBounds()));
    // The header's controls must fit within the header and stay clear of the plaque.
    for (const juce::Component* c : { static_cast<juce::Component*> (e.emblem.get()), static_cast<juce::Component*> (&e.scaleBox),
                                      static_cast<juce::Component*> (&e.presetBox), static_cast<juce::Component*> (&e.bypassButton) })
    {
        EXPECT_TRUE (L::header.contains (c->getBounds())) << c->getBounds().toString();
        EXPECT_FALSE (L::plaque.intersects (c->getBounds())) << c->getBounds().toString();
    }
    for (auto* c : placed)
    {
        // Any child whose top is at or below the plate's top must fit wholly inside the plate.
        if (c->getY() >= L::plate.getY())
        {
            EXPECT_TRUE (L::plate.contains (c->getBounds())) << c->getBounds().toString();
        }
    }
    for (const auto& r : { L::header, L::vuBezel, L::screenBezel, L::plate })
        EXPECT_TRUE (canvas.contains (r));
    EXPECT_FALSE (L::vuBezel.intersects (L::screenBezel));
    EXPECT_FALSE (L::screenBezel.intersects (L::plate));
    EXPECT_FALSE (L::header.intersects (L::vuBezel));
}

TEST (EditorShell, ChildrenStayInCanvasUnitsAtEveryScale)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    // Bounds recorded at the opening scale; no resize may move a child in canvas units.
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> at100;
    for (auto* child : e.canvas.getChildren())
        at100.emplace_back (child, child->getBounds());

    for (const auto& size : { std::pair { 825, 590 }, std::pair { 1000, 715 }, std::pair { 1320, 943 }, std::pair { 1650, 1179 } })
    {
        e.setSize (size.first, size.second);
        EXPECT_EQ (e.canvas.getBounds(), juce::Rectangle<int> (0, 0, 1100, 786));
        for (const auto& [child, bounds] : at100)
            EXPECT_EQ (child->getBounds(), bounds);
        // The transform alone fits the canvas to the window.
        const auto corner = e.getLocalPoint (&e.canvas, juce::Point<float> (1100.0f, 786.0f));
        // The x scale is exactly width/1100, so x lands within half a unit; y is allowed 1.0
        // because window heights are rounded, e.g. a 590-high window against 786 × 0.75 = 589.5.
        EXPECT_NEAR (corner.x, size.first, 0.5);
        EXPECT_NEAR (corner.y, size.second, 1.0);
        const auto learnOnScreen = e.getLocalArea (&e.canvas, e.learnButton.getBounds().toFloat());
        // The 136-unit LEARN button scales with width/1100, e.g. 136 × 825 / 1100 = 102 at the
        // smallest size.
        EXPECT_NEAR (learnOnScreen.getWidth(), 136.0f * static_cast<float> (size.first) / 1100.0f, 0.01);
    }
}

TEST (EditorShell, EnablementFollowsModeOutputModeAndTrack)
{
    struct Case
    {
        CorrectionMode mode;
        OutputMode outmode;
        bool track;
        bool advance, invert, rotate, rotfreq, rotq, balance, drift, trackButton;
    };
    // As the rows show, ADVANCE and TRACK are live in any mode but fine, INVERT needs rotation or
    // polarity, ROTATE, ROT FREQ and ROT Q need rotation, BALANCE needs Mix, and DRIFT needs a
    // mode other than fine with TRACK off.
    const Case cases[] = {
        { CorrectionMode::fine, OutputMode::ampAligned, false, false, false, false, false, false, false, false, false }, // Fine
        { CorrectionMode::rotation, OutputMode::mix, false, true, true, true, true, true, true, true, true },         // + Rotation, Mix
        { CorrectionMode::rotation, OutputMode::ampAligned, true, true, true, true, true, true, false, false, true },        // TRACK blocks DRIFT
        { CorrectionMode::polarity, OutputMode::listenDi, false, true, true, false, false, false, false, true, true },     // + Polarity, Listen DI
        { CorrectionMode::delay, OutputMode::mix, true, true, false, false, false, false, true, false, true },     // Delay
        { CorrectionMode::fine, OutputMode::mix, true, false, false, false, false, false, true, false, false },
    };
    // One editor serves every row in order, so each row also checks the change from the previous
    // row, including re-enabling.
    ColvaneProcessor p;
    ColvaneEditor e (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (static_cast<int> (c.mode)) + " / " + juce::String (static_cast<int> (c.outmode)) + " / " + juce::String ((int) c.track));
        // Enum values are passed as plain choice indices.
        setParameter (p, param::corrMode, static_cast<float> (static_cast<int> (c.mode)));
        setParameter (p, param::outMode, static_cast<float> (static_cast<int> (c.outmode)));
        setParameter (p, param::track, c.track ? 1.0f : 0.0f);
        // Enablement is applied only when the timer polls, so the test calls the callback
        // directly.
        e.timerCallback();
        const std::pair<juce::Component*, bool> expected[] = {
            { &e.advanceKnob.slider, c.advance }, { &e.invertButton, c.invert },      { &e.rotateButton, c.rotate },
            { &e.rotfreqKnob.slider, c.rotfreq }, { &e.rotqKnob.slider, c.rotq },     { &e.balanceKnob.slider, c.balance },
            { &e.driftButton, c.drift },          { &e.trackButton, c.trackButton },
        };
        for (const auto& [control, enabled] : expected)
        {
            EXPECT_EQ (control->isEnabled(), enabled) << control->getName();
            // Component keeps its alpha as a byte.
            EXPECT_NEAR (control->getAlpha(), enabled ? 1.0f : 0.35f, 0.5 / 255.0) << control->getName();
        }
        // Controls without a rule are never dimmed.
        for (juce::Component* always : { static_cast<juce::Component*> (&e.learnsecKnob.slider), static_cast<juce::Component*> (&e.outputKnob.slider),
                                         static_cast<juce::Component*> (&e.abButton), static_cast<juce::Component*> (&e.corrmodeSelector.box) })
        {
            EXPECT_TRUE (always->isEnabled());
            EXPECT_FLOAT_EQ (always->getAlpha(), 1.0f);
        }
    }
}

TEST (EditorShell, TimerFollowsTheLearnAndMapStates)
{
    struct Case
    {
        int state; // as stored, odd values included
        const char* learnText;
        const char* mapText;
        bool enabled;
    };
    // State 2 shows WAIT... and disables the button, while the odd values 5 and -1 fall back to
    // the idle texts. The second 0 checks that leaving WAIT... enables the button again.
    const Case cases[] = {
        { 0, "LEARN", "MAP", true }, { 1, "CANCEL", "STOP", true }, { 2, "WAIT...", "WAIT...", false },
        { 0, "LEARN", "MAP", true }, { 5, "LEARN", "MAP", true },   { -1, "LEARN", "MAP", true },
    };
    ColvaneProcessor p;
    ColvaneEditor e (p);
    for (const auto& c : cases)
    {
        // Each half forces one state machine and holds the other idle, so each button's text can
        // only come from its own state.
        ProcessorProbe::takes (p).forceLearnState (static_cast<LearnState> (c.state));
        ProcessorProbe::takes (p).forceMapState (MapState::idle);
        e.timerCallback();
        EXPECT_EQ (e.learnButton.getButtonText(), c.learnText) << c.state;
        EXPECT_EQ (e.learnButton.isEnabled(), c.enabled) << c.state;
        EXPECT_EQ (e.mapButton.getButtonText(), "MAP");

        ProcessorProbe::takes (p).forceLearnState (LearnState::idle);
        ProcessorProbe::takes (p).forceMapState (static_cast<MapState> (c.state));
        e.timerCallback();
        EXPECT_EQ (e.mapButton.getButtonText(), c.mapText) << c.state;
        EXPECT_EQ (e.mapButton.isEnabled(), c.enabled) << c.state;
        EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");
        // The buttons keep their names, and so their grain, whatever they read.
        EXPECT_EQ (e.learnButton.getName(), "LEARN");
        EXPECT_EQ (e.mapButton.getName(), "MAP");
    }
}

TEST (EditorShell, DiLinkLampValueFollowsSideChainAndSameSignal)
{
    struct Case
    {
        bool sidechain;
        float same;
        float lamp;
    };
    // Without a side chain the lamp is lit whatever the reading. With one, it lights only when the
    // same-signal reading exceeds 0.5, so 0.5 stays dark and 0.51 lights.
    const Case cases[] = {
        { false, 0.0f, 1.0f }, { false, 1.0f, 1.0f }, { true, 0.0f, 0.0f },
        { true, 0.5f, 0.0f },  { true, 0.51f, 1.0f }, { true, 1.0f, 1.0f },
    };
    // HandReadings replaces the meters with atomics the test writes, so a reading can sit exactly
    // on the threshold.
    colvane::test::HandReadings p;
    ColvaneEditor e (p);
    // The link lamp reads a value the editor computes each tick, while the re-learn lamp reads the
    // processor's alarm atomic directly.
    EXPECT_EQ (e.lampLink.sourceValue, &e.linkLampValue);
    EXPECT_EQ (e.lampRelearn.sourceValue, &p.phaseAlarm);
    for (const auto& c : cases)
    {
        ProcessorProbe::sidechainPresent (p) = c.sidechain;
        p.sameSignal = c.same;
        e.timerCallback();
        EXPECT_FLOAT_EQ (e.linkLampValue.load(), c.lamp) << c.sidechain << " " << c.same;
    }

    // The plug-in's own lamp reads the alarm its meters publish.
    ColvaneProcessor real;
    ColvaneEditor shown (real);
    EXPECT_EQ (shown.lampRelearn.sourceValue, &colvane::test::ProcessorProbe::meters (real).phaseAlarmReading());
}

TEST (EditorShell, SteadyStateTicksRepaintNothing)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    e.setVisible (true);
    int repaints = 0;
    // The component owns its cached image, and the counter writes through a pointer to this local,
    // so it is removed at the end before the local goes out of scope.
    e.setCachedComponentImage (new RepaintCounter (&repaints));
    repaints = 0; // installing the counter repaints once

    // Fifty ticks with nothing changed must invalidate nothing, so the poll repaints only on real
    // changes.
    for (int i = 0; i < 50; ++i)
        e.timerCallback();
    EXPECT_EQ (repaints, 0);

    // The counter does see what a change paints.
    ProcessorProbe::takes (p).forceLearnState (LearnState::listening);
    e.timerCallback();
    EXPECT_GT (repaints, 0);
    repaints = 0;
    // Once the change is shown, further ticks must settle back to no repaints.
    for (int i = 0; i < 20; ++i)
        e.timerCallback();
    EXPECT_EQ (repaints, 0);

    // A parameter change is the second source of repaints checked here.
    setParameter (p, param::corrMode, 2.0f);
    e.timerCallback();
    EXPECT_GT (repaints, 0);
    repaints = 0;
    for (int i = 0; i < 20; ++i)
        e.timerCallback();
    EXPECT_EQ (repaints, 0);
    e.setCachedComponentImage (nullptr);
}

TEST (EditorShell, LookAndFeelIsColouredAndUsesTheEmbeddedMono)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    // The editor installs its own look-and-feel member, and children such as the LEARN button
    // inherit it.
    auto& lf = e.getLookAndFeel();
    EXPECT_EQ (&lf, &e.lookAndFeel);
    EXPECT_EQ (&e.learnButton.getLookAndFeel(), &e.lookAndFeel);
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId), Theme::brunNoyer);
    // Highlights are compared as whole ARGB words, so their alpha is checked too.
    EXPECT_EQ (lf.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x66f0b548u);
    EXPECT_EQ (lf.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x59f0b548u);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedTextColourId), Theme::brunNoyer);
    EXPECT_EQ (lf.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    // Any font request resolves to the shared mono typeface.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (14.0f)), Theme::monoTf());

    // The properties the look-and-feel reads.
    EXPECT_EQ (e.advanceKnob.slider.getProperties()["style"].toString(), "brass");
    EXPECT_EQ (e.outputKnob.slider.getProperties()["style"].toString(), "bakelite");
    // The LED colour is held as an integer property and compared as a 64-bit ARGB value.
    EXPECT_EQ (static_cast<juce::int64> (e.bypassButton.getProperties()["led"]), 0xffe8553dLL);
}

TEST (EditorShell, OpenCloseReopenIsClean)
{
    ColvaneProcessor p;
    std::ostringstream log;
    // cerr is redirected into a string so that JUCE's debug assertion messages can be searched
    // after the rounds.
    auto* old = std::cerr.rdbuf (log.rdbuf());
    const auto* mono = Theme::monoTf().get();
    // Each round creates an editor through the processor's factory and destroys it at the end of
    // the scope, so later rounds exercise reopening after a close.
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        auto* e = dynamic_cast<ColvaneEditor*> (editor.get());
        ASSERT_NE (e, nullptr);
        // The editor polls every 125 ms, and each animated view runs its own timer.
        EXPECT_TRUE (e->isTimerRunning());
        EXPECT_EQ (e->getTimerInterval(), 125);
        EXPECT_TRUE (e->screenView.isTimerRunning());
        EXPECT_TRUE (e->spectrumBlock.isTimerRunning());
        EXPECT_TRUE (e->correlationMeter.isTimerRunning());
        EXPECT_TRUE (e->lampLink.isTimerRunning());
        EXPECT_TRUE (e->emblem->isTimerRunning());
        e->setVisible (true);
        e->timerCallback();
        // A snapshot forces a full paint of the open editor.
        auto image = e->createComponentSnapshot (e->getLocalBounds());
        EXPECT_TRUE (image.isValid());
    }
    std::cerr.rdbuf (old);
    // JUCE reports assertions (debug builds) on the error stream.
    EXPECT_EQ (log.str().find ("Assertion"), std::string::npos) << log.str();
    // The mono typeface pointer is unchanged, so opening and closing editors does not rebuild it.
    EXPECT_EQ (Theme::monoTf().get(), mono);
}
