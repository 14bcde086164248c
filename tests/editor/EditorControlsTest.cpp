/*
 * Checks that each editor control follows parameter changes made as the host would (setParam), and
 * that each user action reaches the parameter. The actions are typing, selecting, clicking,
 * double-clicking and Alt-clicking. HostLog records the gesture the host sees for each of them.
 * Tables of pointers to members let one loop cover every knob, choice box or toggle. The file also
 * tests the hertz formatter and parser, their indifference to a comma-decimal C locale, the exact
 * tooltip texts, and each button's LED property and cursor. It also checks the knobs' style
 * properties and fill colours. Where enabling rules matter, the modes are set first and the
 * editor's timerCallback is run once by hand before any control is used.
 */
#include "EditorTestKit.h"
#include "HertzText.h"
#include "LocaleScope.h"
#include "PluginEditor.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace colvane::test;

namespace
{
// Modes in which every control is enabled, so a user can reach each of them.
void enableEverything (ColvaneProcessor& p)
{
    // Index 2 is "+ Rotation" and output index 1 is "Mix", the modes the rotation button and the
    // balance knob need.
    setParam (p, param::corrMode, 2.0f);
    setParam (p, param::outMode, 1.0f);
}

struct KnobCase
{
    // A pointer to a member Knob, so the same table can reach each knob's slider in a fresh
    // editor.
    ColvaneEditor::Knob ColvaneEditor::*knob;
    const char* id;
    float hostValue;
    const char* typed;
    float userValue;
};

// typed is what the user enters and userValue what the parameter should then hold. hostValue
// differs from both, so each step shows a change.
const KnobCase knobCases[] = {
    { &ColvaneEditor::learnsecKnob, param::learnSec, 20.0f, "12.5", 12.5f },
    { &ColvaneEditor::bandloKnob, param::bandLo, 40.0f, "60", 60.0f },
    { &ColvaneEditor::bandhiKnob, param::bandHi, 500.0f, "1.2k", 1000.0f },
    { &ColvaneEditor::coherenceKnob, param::coherence, 0.7f, "0.45", 0.45f },
    { &ColvaneEditor::advanceKnob, param::advance, 3.25f, "-1.5", -1.5f },
    { &ColvaneEditor::rotfreqKnob, param::rotFreq, 150.0f, "200 Hz", 200.0f },
    { &ColvaneEditor::rotqKnob, param::rotQ, 2.0f, "1.5", 1.5f },
    { &ColvaneEditor::balanceKnob, param::balance, 25.0f, "75", 75.0f },
    { &ColvaneEditor::outputKnob, param::output, -6.0f, "3.5", 3.5f },
};
} // namespace

TEST (EditorControls, KnobsFollowTheHostAndTypedValuesReachTheParameterInOneGesture)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    enableEverything (p);
    // One manual tick lets the editor apply its enabling rules for the modes just set.
    e.timerCallback();
    for (const auto& c : knobCases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = (e.*c.knob).slider;

        // The slider is checked straight after setParam, so it must follow the host synchronously.
        setParam (p, c.id, c.hostValue);
        EXPECT_NEAR (slider.getValue(), c.hostValue, 1e-3);

        // The log starts after the host change, so it holds only what the typing sends.
        HostLog log (p);
        type (slider, c.typed);
        EXPECT_NEAR (raw (p, c.id), c.userValue, 1e-3);
        EXPECT_EQ (log.shape(), oneGesture (c.id));
    }
}

TEST (EditorControls, ChoiceBoxesFollowTheHostAndAChoiceReachesTheParameterInOneGesture)
{
    struct Case
    {
        ColvaneEditor::Choice ColvaneEditor::*choice;
        const char* id;
        int hostIndex, userIndex;
        juce::StringArray texts;
    };
    const Case cases[] = {
        { &ColvaneEditor::targetSelector, param::target, 0, 2, { "Sub", "Bass", "Wide" } },
        { &ColvaneEditor::corrmodeSelector, param::corrMode, 1, 2, { "Delay", "+ Polarity", "+ Rotation", "Fine" } },
        { &ColvaneEditor::latencySelector, param::latency, 1, 0, { "20 ms", "40 ms" } },
        { &ColvaneEditor::outmodeSelector, param::outMode, 2, 1, { "Amp aligned", "Mix", "Listen DI" } },
    };
    ColvaneProcessor p;
    ColvaneEditor e (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& box = (e.*c.choice).box;
        // Item ids run from 1 because a JUCE ComboBox reserves id 0 for "nothing selected"; the
        // parameter index is id - 1.
        ASSERT_EQ (box.getNumItems(), c.texts.size());
        for (int i = 0; i < c.texts.size(); ++i)
        {
            EXPECT_EQ (box.getItemText (i), c.texts[i]);
            EXPECT_EQ (box.getItemId (i), i + 1);
        }

        setParam (p, c.id, static_cast<float> (c.hostIndex));
        EXPECT_EQ (box.getSelectedId(), c.hostIndex + 1);

        HostLog log (p);
        // A synchronous notification makes the box's listener write the parameter before the
        // checks below.
        box.setSelectedId (c.userIndex + 1, juce::sendNotificationSync);
        // A choice parameter's raw value is the item index itself.
        EXPECT_EQ (static_cast<int> (raw (p, c.id)), c.userIndex);
        EXPECT_EQ (log.shape(), oneGesture (c.id));
    }
}

TEST (EditorControls, ToggleButtonsFollowTheHostAndAClickReachesTheParameterInOneGesture)
{
    struct Case
    {
        juce::TextButton ColvaneEditor::*button;
        const char* id;
    };
    const Case cases[] = {
        { &ColvaneEditor::invertButton, param::polarity }, { &ColvaneEditor::rotateButton, param::rotation },
        { &ColvaneEditor::abButton, param::ab },           { &ColvaneEditor::bypassButton, param::bypass },
        { &ColvaneEditor::levelMatchButton, param::levelMatch }, { &ColvaneEditor::driftButton, param::driftComp },
        { &ColvaneEditor::trackButton, param::track },
    };
    ColvaneProcessor p;
    ColvaneEditor e (p);
    enableEverything (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& button = e.*c.button;
        EXPECT_TRUE (button.getClickingTogglesState());
        e.timerCallback(); // TRACK on disables DRIFT: each case starts from the rules in force

        // Setting 1 and then 0 shows that both states reach the button, whatever the previous case
        // left.
        setParam (p, c.id, 1.0f);
        EXPECT_TRUE (button.getToggleState());
        setParam (p, c.id, 0.0f);
        EXPECT_FALSE (button.getToggleState());

        HostLog log (p);
        click (button);
        EXPECT_GT (raw (p, c.id), 0.5f);
        EXPECT_TRUE (button.getToggleState());
        EXPECT_EQ (log.shape(), oneGesture (c.id));
        // The second click turns it off again, so the parameter ends where it started.
        click (button);
        EXPECT_LT (raw (p, c.id), 0.5f);
    }
    // LEARN and MAP are push buttons.
    EXPECT_FALSE (e.learnButton.getClickingTogglesState());
    EXPECT_FALSE (e.mapButton.getClickingTogglesState());
}

TEST (EditorControls, DoubleClickAndAltClickReturnEachKnobToItsDefault)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    enableEverything (p);
    e.timerCallback();
    for (const auto& c : knobCases)
    {
        SCOPED_TRACE (c.id);
        auto* param = p.parameterTree().getParameter (c.id);
        // The default is stored normalised to 0..1; converting it gives the value in the
        // parameter's own units, comparable with raw().
        const float def = param->convertFrom0to1 (param->getDefaultValue());
        auto& slider = (e.*c.knob).slider;

        // way 0 resets by double-click, way 1 by Alt-click, each from the same non-default host
        // value.
        for (int way = 0; way < 2; ++way)
        {
            setParam (p, c.id, c.hostValue);
            // Stops the case if the host value equals the default, since the reset could not then
            // be seen.
            ASSERT_GT (std::abs (raw (p, c.id) - def), 1e-3f);
            HostLog log (p);
            if (way == 0)
                doubleClick (slider);
            else
                click (slider, juce::ModifierKeys::altModifier);
            EXPECT_NEAR (raw (p, c.id), def, 1e-4) << (way == 0 ? "double-click" : "Alt-click");
            EXPECT_NEAR (slider.getValue(), def, 1e-4);
            // The host sees the return as a gesture.
            ASSERT_FALSE (log.events.empty());
            EXPECT_EQ (log.events.front().kind, "begin");
            EXPECT_EQ (log.events.back().kind, "end");
        }
    }

    // A plain click is no reset.
    setParam (p, param::output, 4.0f);
    // A plain click on a knob that is not at its default must leave the parameter at 4.
    click (e.outputKnob.slider);
    EXPECT_NEAR (raw (p, param::output), 4.0f, 1e-4);
}

TEST (EditorControls, HertzTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Below 999.5 Hz the value is rounded to whole hertz, with halves to the even neighbour: 80.5
    // gives 80 and 81.5 gives 82. 999.5 rounds to "1000 Hz", not "1.00 kHz". From 1000 the text is
    // in kHz with two decimals up to 9999, and with one decimal at 12000.
    const Case cases[] = {
        { 300.0, "300 Hz" },     { 25.0, "25 Hz" },       { 80.5, "80 Hz" },       { 81.5, "82 Hz" },
        { 999.4, "999 Hz" },     { 999.5, "1000 Hz" },    { 1000.0, "1.00 kHz" },  { 1500.0, "1.50 kHz" },
        { 9999.0, "10.00 kHz" }, { 12000.0, "12.0 kHz" }, { 20.0, "20 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (colvane::hertzText (c.value), c.text) << c.value;
}

TEST (EditorControls, HertzParsing)
{
    struct Case
    {
        const char* text;
        double value;
    };
    // Leading blanks are skipped and a sign is read. A k in either case multiplies by 1000, and Hz
    // is ignored. Reading stops at the first character that cannot continue the number: "120,5"
    // gives 120 and "1.2.3" gives 1.2. No leading number gives 0, and so do "nan" and "inf".
    const Case cases[] = {
        { "1.2k", 1200.0 },  { "1.2 kHz", 1200.0 }, { "250", 250.0 },   { "250 Hz", 250.0 }, { "  80", 80.0 },
        { "abc", 0.0 },      { "", 0.0 },           { "1.5K", 1500.0 }, { "0.3 KHZ", 300.0 }, { "\t 60Hz", 60.0 },
        { "-40", -40.0 },    { "+40", 40.0 },       { ".5k", 500.0 },   { "nan", 0.0 },      { "inf", 0.0 },
        { "k", 0.0 },        { "120,5", 120.0 },    { "1.2.3", 1.2 },   { "Hz 80", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (colvane::parseHz (c.text), c.value) << '"' << c.text << '"';
}

TEST (EditorControls, HertzTextsIgnoreTheCLocale)
{
    // Holds a comma-decimal C locale for this scope. Machines without one skip the test rather
    // than pass it trivially.
    const colvane::test::CommaLocale comma;
    if (! comma.ok())
        GTEST_SKIP() << "no comma locale here";
    EXPECT_EQ (colvane::hertzText (1500.0), "1.50 kHz");
    EXPECT_DOUBLE_EQ (colvane::parseHz ("1.2 kHz"), 1200.0);
}

TEST (EditorControls, FrequencyKnobsShowAndReadHertzWithinTheirRange)
{
    struct Case
    {
        ColvaneEditor::Knob ColvaneEditor::*knob;
        const char* id;
        const char* typed;
        float value;
        const char* shown;
    };
    // Typed values are clamped to each parameter's range: bandHi tops out at 1000, bandLo runs
    // from 20 to 200, and rotFreq tops out at 400. "abc" parses to 0 and so lands on 20. 63.5 is
    // shown as "64 Hz" by the even-halves rule.
    const Case cases[] = {
        { &ColvaneEditor::bandhiKnob, param::bandHi, "1.2k", 1000.0f, "1.00 kHz" }, // clamped to the top
        { &ColvaneEditor::bandhiKnob, param::bandHi, "250 Hz", 250.0f, "250 Hz" },
        { &ColvaneEditor::bandhiKnob, param::bandHi, "0.5 kHz", 500.0f, "500 Hz" },
        { &ColvaneEditor::bandloKnob, param::bandLo, "  80", 80.0f, "80 Hz" },
        { &ColvaneEditor::bandloKnob, param::bandLo, "abc", 20.0f, "20 Hz" }, // no number: 0, then the bottom
        { &ColvaneEditor::bandloKnob, param::bandLo, "250", 200.0f, "200 Hz" },
        { &ColvaneEditor::rotfreqKnob, param::rotFreq, "1.2 kHz", 400.0f, "400 Hz" },
        { &ColvaneEditor::rotfreqKnob, param::rotFreq, "63.5", 63.5f, "64 Hz" },
    };
    ColvaneProcessor p;
    ColvaneEditor e (p);
    enableEverything (p);
    e.timerCallback();

    // At opening, the hertz texts of the defaults.
    EXPECT_EQ (textBoxOf (e.bandloKnob.slider)->getText(), "25 Hz");
    EXPECT_EQ (textBoxOf (e.bandhiKnob.slider)->getText(), "300 Hz");
    EXPECT_EQ (textBoxOf (e.rotfreqKnob.slider)->getText(), "80 Hz");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.typed);
        auto& slider = (e.*c.knob).slider;
        type (slider, c.typed);
        EXPECT_NEAR (raw (p, c.id), c.value, 1e-3);
        EXPECT_EQ (textBoxOf (slider)->getText(), c.shown);
    }

    // A host change shows in hertz too.
    setParam (p, param::bandHi, 1000.0f);
    EXPECT_EQ (textBoxOf (e.bandhiKnob.slider)->getText(), "1.00 kHz");
    // The other knobs keep their parameter's own text.
    setParam (p, param::advance, 1.234f);
    EXPECT_EQ (textBoxOf (e.advanceKnob.slider)->getText(), "1.23 ms");
    setParam (p, param::learnSec, 12.0f);
    EXPECT_EQ (textBoxOf (e.learnsecKnob.slider)->getText(), "12.0 s");
}

TEST (EditorControls, Tooltips)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    struct Case
    {
        juce::SettableTooltipClient* control;
        const char* text;
    };
    // The texts are compared whole, so any wording change in the editor must be copied here
    // exactly.
    const Case cases[] = {
        { &e.learnsecKnob.slider, "How long LEARN listens to the playing song (several notes, B string included on a 5-string bass)" },
        { &e.bandloKnob.slider, "Lowest frequency of the analysis (25 Hz reaches the B string of a 5-string bass)" },
        { &e.bandhiKnob.slider, "Highest frequency of the analysis" },
        { &e.coherenceKnob.slider, "Only the frequencies where DI and Amp are coherent above this value are used (and corrected). Lower it when the Amp is distorted" },
        { &e.advanceKnob.slider, "Time shift of the Amp: + moves it earlier (it arrived late). Shown in ms; 1 ms = 34 cm of air" },
        { &e.rotfreqKnob.slider, "Centre frequency of the phase rotation (all-pass), the baffle's resonance for instance" },
        { &e.rotqKnob.slider, "Sharpness of the phase rotation" },
        { &e.balanceKnob.slider, "DI / Amp balance in the Mix output mode" },
        { &e.outputKnob.slider, "Output gain" },
        { &e.targetSelector.box, "Frequencies whose energy the alignment maximises: Sub (to 100 Hz), Bass (to 250 Hz) or Wide (to 2 kHz)" },
        { &e.corrmodeSelector.box, "What LEARN may change: the delay only, plus the polarity, plus a phase rotation (all-pass), or the fine mode: a FIR that rotates the phase frequency by frequency (best on a simulated baffle, needs latency)" },
        { &e.latencySelector.box, "Latency reported to the host. 40 ms lets the fine mode advance the bass further (baffle simulations); 20 ms is enough for delay and polarity. Changing it needs a new LEARN in fine mode" },
        { &e.outmodeSelector.box, "Amp aligned: the corrected Amp (DI and Amp keep their faders). Mix: DI + Amp already mixed (mute the DI track). Listen DI: the DI as received, to check" },
        { &e.learnButton, "Listen to the song while it plays, find the best alignment between Amp and DI, and apply it. Press again to cancel" },
        { &e.invertButton, "Invert the polarity of the Amp" },
        { &e.rotateButton, "Phase rotation of the low end (all-pass), in the '+ Rotation' mode" },
        { &e.abButton, "A/B: compare WITHOUT the correction (lit) and with it. See LEVEL MATCH to compare at equal loudness" },
        { &e.bypassButton, "Bypass (latency compensated)" },
        { &e.levelMatchButton, "LEVEL MATCH: when the plugin is bypassed (or in A/B), raise the uncorrected sound by what the correction brings, so that comparing is not fooled by a volume difference. The amount comes from the last LEARN (25 Hz - 2.5 kHz); it applies to the Amp alone in 'Amp aligned' mode and to the whole mix in 'Mix' mode" },
        { &e.mapButton, "SONG MAP: press it, play the whole song (DI and Amp), then press STOP. Measures the mids window after window: the shift of the whole render, a clock drift, and passages that were edited or moved after the render" },
        { &e.driftButton, "DRIFT COMP: follows a slow drift between the clocks of the two tracks (re-amping). The slope comes from the song map, or from the last LEARN. Needs a LEARN, and a host that tells the position of the song. Parametric modes only" },
        { &e.trackButton, "TRACK (continuous): follows a slow change of the delay while the song plays, with a smoothing of several seconds, around the last LEARN. Never changes the polarity or the rotation. Parametric modes only" },
        { &e.lampRelearn, "Brass: the relation DI -> Amp is the one that was learnt. Rust: it has clearly changed (another baffle, another EQ in the amp emulation): press LEARN again. The plugin never re-learns by itself" },
        { &e.lampLink, "Brass: DI on the side-chain and Amp distinct from it. Rust: no DI on the side-chain, or Amp = DI (put Colvane AFTER the amp emulation)" },
        { &e.presetBox, "Factory presets: how LEARN works (target, correction mode, band, coherence, latency...). They never touch the result of a LEARN nor the levels" },
        { &e.scaleBox, "Interface size" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.control->getTooltip(), c.text);

    // A choice box's text label carries its tooltip, so it shows wherever the mouse rests.
    for (auto* box : { &e.targetSelector.box, &e.corrmodeSelector.box, &e.latencySelector.box, &e.outmodeSelector.box })
    {
        int labels = 0;
        for (auto* child : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                ++labels;
                EXPECT_EQ (label->getTooltip(), box->getTooltip());
            }
        EXPECT_EQ (labels, 1);
    }
}

TEST (EditorControls, StylesLedsAndCursors)
{
    ColvaneProcessor p;
    ColvaneEditor e (p);
    // The expected LEDs are 64-bit ARGB values. 0xfff0b548 is above the largest 32-bit signed int,
    // so it must stay positive as an int64 and not wrap to a negative int.
    const std::pair<juce::TextButton*, juce::int64> leds[] = {
        { &e.learnButton, 0xfff0b548LL },   { &e.invertButton, static_cast<juce::int64> (Theme::cuivre.getARGB()) },
        { &e.rotateButton, static_cast<juce::int64> (Theme::cuivre.getARGB()) }, { &e.abButton, 0xfff0b548LL },
        { &e.bypassButton, 0xffe8553dLL },  { &e.levelMatchButton, 0xfff0b548LL },
        { &e.mapButton, 0xfff0b548LL },     { &e.driftButton, static_cast<juce::int64> (Theme::cuivre.getARGB()) },
        { &e.trackButton, static_cast<juce::int64> (Theme::cuivre.getARGB()) },
    };
    for (const auto& [button, led] : leds)
    {
        const auto& v = button->getProperties()["led"];
        EXPECT_TRUE (v.isInt64()) << button->getName();
        EXPECT_EQ (static_cast<juce::int64> (v), led) << button->getName();
        // Positive means the full ARGB value was kept, not a sign-extended 32-bit one.
        EXPECT_GT (static_cast<juce::int64> (v), 0);
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    }
    for (const auto& c : knobCases)
    {
        auto& slider = (e.*c.knob).slider;
        // Only the advance knob is styled "brass"; every other knob is "bakelite".
        EXPECT_EQ (slider.getProperties()["style"].toString(), juce::String (c.id) == param::advance ? "brass" : "bakelite") << c.id;
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (slider.isTextBoxEditable());
        // All knobs share the same editable text box below the dial, 78 by 22.
        EXPECT_EQ (slider.getTextBoxWidth(), 78);
        EXPECT_EQ (slider.getTextBoxHeight(), 22);
    }
    // Fill colours differ between knobs; these four cover cuivre, creme, laiton and rouilleOrange.
    EXPECT_EQ (e.learnsecKnob.slider.findColour (juce::Slider::rotarySliderFillColourId), Theme::cuivre);
    EXPECT_EQ (e.bandhiKnob.slider.findColour (juce::Slider::rotarySliderFillColourId), Theme::creme);
    EXPECT_EQ (e.coherenceKnob.slider.findColour (juce::Slider::rotarySliderFillColourId), Theme::laiton);
    EXPECT_EQ (e.advanceKnob.slider.findColour (juce::Slider::rotarySliderFillColourId), Theme::rouilleOrange);
}
