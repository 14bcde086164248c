/*
 * Builds the plugin editor: one canvas laid out at the design size and scaled to the window width
 * by an affine transform. It holds the screen, emblem, meter, spectrum block, knobs, choice boxes,
 * lamps and buttons, most tied to parameters through attachments. An 8 Hz timer polls the
 * processor's learn and map states to relabel and enable their buttons. It also retries a learn or
 * map request that the processor answered with "later", follows the preset in force, applies the
 * enable rules of the correction and output modes, and writes the value the link lamp reads. The
 * window scale is stored in the processor on each later resize and restored at opening, clamped to
 * 0.75–1.5.
 */
#include "PluginEditor.h"

#include "HertzText.h"
#include "Background.h"
#include "Emblem.h"
#include "ParameterLayout.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "Theme.h"

#include <cmath>
#include <cstdint>
#include <optional>

using colvane::CorrectionMode;
using colvane::LearnState;
using colvane::MapState;
using colvane::OutputMode;
namespace param = colvane::param;

namespace
{
// Sizes round ties to even, as the host-facing sizes always have.
int roundHalfEven (double v) { return static_cast<int> (std::nearbyint (v)); }

// The stored interface scale read as a number (text that is not one reads as 0, the
// smallest size); nothing when it is absent or NaN, which would pass any clamp.
std::optional<double> storedScale (const juce::var& v)
{
    // With nothing stored, the constructor falls back to a scale of 1.0.
    if (v.isVoid())
        return std::nullopt;

    const auto scale = static_cast<double> (v);
    if (std::isnan (scale))
        return std::nullopt;

    return scale;
}

// Adds the child to the parent and places it in the parent's design coordinates, which the canvas
// transform then scales.
void place (juce::Component& parent, juce::Component& child, juce::Rectangle<int> bounds)
{
    parent.addAndMakeVisible (child);
    child.setBounds (bounds);
}

// The parameters a preset sets, in the order it sets them.
constexpr std::array<const char*, 8> presetParameters { param::learnSec, param::bandLo,    param::bandHi,  param::target,
                                                         param::corrMode, param::coherence, param::latency, param::driftComp };
} // namespace

//==============================================================================
ColvaneEditor::Canvas::~Canvas() { cachedImage = {}; }

void ColvaneEditor::Canvas::paint (juce::Graphics& g) { paintCachedBackground (g, cachedImage, cachedScale); }

// The emblem animates on its own 14 Hz timer, separate from the editor's 8 Hz one.
ColvaneEditor::EmblemView::EmblemView (EditorConnection& p) : processor (p) { startTimerHz (14); }

ColvaneEditor::EmblemView::~EmblemView() { stopTimer(); }

void ColvaneEditor::EmblemView::timerCallback()
{
    // Advances the phase, with "busy" meaning any learn state other than idle, and repaints only
    // when emblem::tick returns true.
    if (emblem::tick (phase, wasBusy, processor.learnTakeState() != LearnState::idle))
        repaint();
}

void ColvaneEditor::EmblemView::paint (juce::Graphics& g)
{
    emblem::paint (g, static_cast<float> (getWidth()), static_cast<float> (getHeight()), phase);
}

//==============================================================================
ColvaneEditor::ColvaneEditor (ColvaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      proc (p),
      parameters (p.parameterTree()),
      tooltipWindow (&canvas, 700),
      screenView (p),
      correlationMeter (p),
      spectrumBlock (p),
      lampRelearn (&p.phaseAlarmReading(), Theme::rouilleOrange),
      lampLink (&linkLampValue, Theme::rouilleOrange),
      learnButton ("LEARN"),
      mapButton ("MAP"),
      driftButton ("DRIFT"),
      trackButton ("TRACK"),
      invertButton ("INVERT"),
      rotateButton ("ROTATE"),
      abButton ("A / B"),
      bypassButton ("BYPASS"),
      levelMatchButton ("LEVEL MATCH")
{
    using LF = juce::LookAndFeel;
    // The colours are set on the shared look-and-feel rather than on each component, so every
    // child using it picks them up.
    const std::pair<int, juce::Colour> colours[] = {
        { juce::ResizableWindow::backgroundColourId, Theme::brunNoyer },
        { juce::Slider::textBoxTextColourId, Theme::laiton },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxHighlightColourId, Theme::laiton.withAlpha ((juce::uint8) 0x66) },
        { juce::Label::textColourId, Theme::cremeDoux },
        { juce::TextEditor::textColourId, Theme::laiton },
        { juce::TextEditor::backgroundColourId, Theme::ferNoirci },
        { juce::TextEditor::highlightColourId, Theme::laiton.withAlpha ((juce::uint8) 0x59) },
        { juce::CaretComponent::caretColourId, Theme::laiton },
        { juce::ComboBox::textColourId, Theme::laiton },
        { juce::ComboBox::arrowColourId, Theme::laiton },
        { juce::PopupMenu::backgroundColourId, Theme::brunNoyer },
        { juce::PopupMenu::textColourId, Theme::creme },
        { juce::PopupMenu::highlightedBackgroundColourId, Theme::laiton },
        { juce::PopupMenu::highlightedTextColourId, Theme::brunNoyer },
        { juce::TooltipWindow::textColourId, Theme::creme },
    };
    for (const auto& [id, colour] : colours)
        static_cast<LF&> (lookAndFeel).setColour (id, colour);
    // The Theme's typeface becomes the default sans-serif one, so text drawn with default fonts
    // uses it.
    lookAndFeel.setDefaultSansSerifTypeface (Theme::monoTf());

    // Raw atomic parameter values, read by the timer without going through the parameter objects.
    // presetValues[i] belongs to presetParameters[i].
    corrmodeValue = parameters.getRawParameterValue (param::corrMode);
    outmodeValue = parameters.getRawParameterValue (param::outMode);
    trackValue = parameters.getRawParameterValue (param::track);
    for (std::size_t i = 0; i < presetParameters.size(); ++i)
        presetValues[i] = parameters.getRawParameterValue (presetParameters[i]);

    // A stored 2.0 is clamped to 1.5 and a stored 0 to 0.75; with no stored value the scale is
    // 1.0.
    double scale = storedScale (proc.sizePreference()).value_or (1.0);
    scale = juce::jlimit (0.75, 1.5, scale);

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (canvas);
    // The canvas always stays at the design size; resized only changes its transform, so no child
    // is laid out again.
    canvas.setBounds (0, 0, designWidth, designHeight);

    place (canvas, screenView, L::screen);
    emblem = std::make_unique<EmblemView> (proc);
    place (canvas, *emblem, L::emblem);
    // The emblem lets every click pass through to what lies under it.
    emblem->setInterceptsMouseClicks (false, false);
    place (canvas, correlationMeter, L::meter);
    place (canvas, spectrumBlock, L::vu);

    setupKnob (learnsecKnob, param::learnSec, "bakelite", Theme::cuivre,
               "How long LEARN listens to the playing song (several notes, B string included on a 5-string bass)");
    setupKnob (bandloKnob, param::bandLo, "bakelite", Theme::creme,
               "Lowest frequency of the analysis (25 Hz reaches the B string of a 5-string bass)");
    setupKnob (bandhiKnob, param::bandHi, "bakelite", Theme::creme, "Highest frequency of the analysis");
    setupKnob (coherenceKnob, param::coherence, "bakelite", Theme::laiton,
               "Only the frequencies where DI and Amp are coherent above this value are used (and corrected). Lower it when the Amp is distorted");
    setupKnob (advanceKnob, param::advance, "brass", Theme::rouilleOrange,
               "Time shift of the Amp: + moves it earlier (it arrived late). Shown in ms; 1 ms = 34 cm of air");
    setupKnob (rotfreqKnob, param::rotFreq, "bakelite", Theme::cuivre,
               "Centre frequency of the phase rotation (all-pass), the baffle's resonance for instance");
    setupKnob (rotqKnob, param::rotQ, "bakelite", Theme::cuivre, "Sharpness of the phase rotation");
    setupKnob (balanceKnob, param::balance, "bakelite", Theme::cuivre, "DI / Amp balance in the Mix output mode");
    setupKnob (outputKnob, param::output, "bakelite", Theme::creme, "Output gain");
    // The advance knob shows two decimals.
    advanceKnob.slider.setNumDecimalPlacesToDisplay (2);
    // After the attachments, which install the parameter's own conversions.
    for (auto* knob : { &bandloKnob, &bandhiKnob, &rotfreqKnob })
    {
        // These lambdas replace the attachment's conversions, so the three frequency knobs show
        // hertzText and accept "1.2k"-style input. updateText redraws the text already shown in
        // the new format.
        knob->slider.textFromValueFunction = [] (double v) { return colvane::hertzText (v); };
        knob->slider.valueFromTextFunction = [] (const juce::String& t) { return colvane::parseHz (t); };
        knob->slider.updateText();
    }
    // Bounds are set after setupKnob and are in canvas (design) coordinates.
    advanceKnob.slider.setBounds (L::advance);
    learnsecKnob.slider.setBounds (L::duration);
    bandloKnob.slider.setBounds (L::bandLo);
    bandhiKnob.slider.setBounds (L::bandHi);
    coherenceKnob.slider.setBounds (L::coherence);
    rotfreqKnob.slider.setBounds (L::rotFreq);
    rotqKnob.slider.setBounds (L::rotQ);
    balanceKnob.slider.setBounds (L::balance);
    outputKnob.slider.setBounds (L::output);

    setupChoice (targetSelector, param::target,
                 "Frequencies whose energy the alignment maximises: Sub (to 100 Hz), Bass (to 250 Hz) or Wide (to 2 kHz)");
    setupChoice (corrmodeSelector, param::corrMode,
                 "What LEARN may change: the delay only, plus the polarity, plus a phase rotation (all-pass), or the fine mode: "
                 "a FIR that rotates the phase frequency by frequency (best on a simulated baffle, needs latency)");
    setupChoice (latencySelector, param::latency,
                 "Latency reported to the host. 40 ms lets the fine mode advance the bass further (baffle simulations); "
                 "20 ms is enough for delay and polarity. Changing it needs a new LEARN in fine mode");
    setupChoice (outmodeSelector, param::outMode,
                 "Amp aligned: the corrected Amp (DI and Amp keep their faders). Mix: DI + Amp already mixed (mute the DI track). "
                 "Listen DI: the DI as received, to check");
    targetSelector.box.setBounds (L::target);
    corrmodeSelector.box.setBounds (L::mode);
    latencySelector.box.setBounds (L::latency);
    outmodeSelector.box.setBounds (L::outMode);

    // lampRelearn reads the processor's phase-alarm value and lampLink reads linkLampValue, which
    // the timer writes. Both rest in brass and take rust orange as the colour given at
    // construction.
    place (canvas, lampRelearn, L::lampRelearn);
    place (canvas, lampLink, L::lampLink);
    lampRelearn.baseColour = Theme::laiton;
    lampLink.baseColour = Theme::laiton;
    lampRelearn.setTooltip ("Brass: the relation DI -> Amp is the one that was learnt. Rust: it has clearly changed (another baffle, "
                            "another EQ in the amp emulation): press LEARN again. The plugin never re-learns by itself");
    lampLink.setTooltip ("Brass: DI on the side-chain and Amp distinct from it. Rust: no DI on the side-chain, or Amp = DI "
                         "(put Colvane AFTER the amp emulation)");

    // Parameter buttons toggle and get an attachment below. LEARN and MAP do not toggle: their
    // clicks call handlers, and the timer sets their labels from the processor state.
    auto setupButton = [this] (juce::TextButton& b, juce::Colour led, const juce::String& tooltip, juce::Rectangle<int> bounds, bool toggles)
    {
        b.setClickingTogglesState (toggles);
        // The look-and-feel reads the ARGB back as a positive number.
        b.getProperties().set ("led", static_cast<juce::int64> (led.getARGB()));
        b.setTooltip (tooltip);
        b.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        place (canvas, b, bounds);
    };
    setupButton (learnButton, Theme::laiton,
                 "Listen to the song while it plays, find the best alignment between Amp and DI, and apply it. Press again to cancel",
                 L::learn, false);
    setupButton (invertButton, Theme::cuivre, "Invert the polarity of the Amp", L::polarity, true);
    setupButton (rotateButton, Theme::cuivre, "Phase rotation of the low end (all-pass), in the '+ Rotation' mode", L::rotation, true);
    setupButton (abButton, Theme::laiton,
                 "A/B: compare WITHOUT the correction (lit) and with it. See LEVEL MATCH to compare at equal loudness", L::ab, true);
    setupButton (bypassButton, Theme::rouilleOrange, "Bypass (latency compensated)", L::bypass, true);
    setupButton (levelMatchButton, Theme::laiton,
                 "LEVEL MATCH: when the plugin is bypassed (or in A/B), raise the uncorrected sound by what the correction brings, "
                 "so that comparing is not fooled by a volume difference. The amount comes from the last LEARN (25 Hz - 2.5 kHz); "
                 "it applies to the Amp alone in 'Amp aligned' mode and to the whole mix in 'Mix' mode",
                 L::levelMatch, true);
    setupButton (mapButton, Theme::laiton,
                 "SONG MAP: press it, play the whole song (DI and Amp), then press STOP. Measures the mids window after window: "
                 "the shift of the whole render, a clock drift, and passages that were edited or moved after the render",
                 L::mapBtn, false);
    setupButton (driftButton, Theme::cuivre,
                 "DRIFT COMP: follows a slow drift between the clocks of the two tracks (re-amping). The slope comes from the song "
                 "map, or from the last LEARN. Needs a LEARN, and a host that tells the position of the song. Parametric modes only",
                 L::drift, true);
    setupButton (trackButton, Theme::cuivre,
                 "TRACK (continuous): follows a slow change of the delay while the song plays, with a smoothing of several seconds, "
                 "around the last LEARN. Never changes the polarity or the rotation. Parametric modes only",
                 L::track, true);

    // Each attachment takes over its button's toggle state and keeps it in step with its parameter
    // in both directions.
    auto& state = parameters;
    driftAttachment = std::make_unique<ButtonAttachment> (state, param::driftComp, driftButton);
    trackAttachment = std::make_unique<ButtonAttachment> (state, param::track, trackButton);
    mapButton.onClick = [this] { onMapClicked(); };
    polarityAttachment = std::make_unique<ButtonAttachment> (state, param::polarity, invertButton);
    rotationAttachment = std::make_unique<ButtonAttachment> (state, param::rotation, rotateButton);
    abAttachment = std::make_unique<ButtonAttachment> (state, param::ab, abButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, param::bypass, bypassButton);
    levelMatchAttachment = std::make_unique<ButtonAttachment> (state, param::levelMatch, levelMatchButton);
    learnButton.onClick = [this] { onLearnClicked(); };

    // Item ids are the preset index plus one, because id 0 means that nothing is selected.
    for (std::size_t i = 0; i < colvane::kPresets.size(); ++i)
        presetBox.addItem (colvane::kPresets[i].name, static_cast<int> (i) + 1);
    presetBox.setTextWhenNothingSelected ("PRESET");
    presetBox.setTooltip ("Factory presets: how LEARN works (target, correction mode, band, coherence, latency...). "
                          "They never touch the result of a LEARN nor the levels");
    presetBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    presetBox.onChange = [this] { onPresetChosen(); };
    place (canvas, presetBox, L::presetBox);

    // syncScaleBox maps scales 1.0, 1.2 and 1.5 to these ids, and onSizeChosen reads scalePresets
    // at id - 1.
    scaleBox.addItem ("100%", 1);
    scaleBox.addItem ("120%", 2);
    scaleBox.addItem ("150%", 3);
    scaleBox.setTextWhenNothingSelected ("SIZE");
    scaleBox.setTooltip ("Interface size");
    scaleBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    place (canvas, scaleBox, L::scaleBox);
    scaleBox.onChange = [this] { onSizeChosen(); };

    setResizable (true, true);
    // The fixed aspect ratio keeps width and height in the design proportions, so the width alone
    // gives the scale in resized.
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight);
    setResizeLimits (825, 590, 1650, 1179);

    // Opening the editor must not mark the host's project as changed.
    setSize (roundHalfEven (designWidth * scale), roundHalfEven (designHeight * scale));

    // The setSize just above ran while saving was suppressed. From here on, every resize stores
    // its scale in the processor.
    suppressScaleSave = false;
    // Uses the width actually applied, which the limits and aspect ratio may have changed from the
    // requested size.
    syncScaleBox (static_cast<float> (getWidth()) / designWidth);
    // The box opens on the preset in force, so the first tick has nothing to repaint.
    presetBox.setSelectedId (presetInForce(), juce::dontSendNotification);
    updateEnabled();
    // The timer starts last, so no tick sees a half-built editor.
    startTimerHz (8);
}

ColvaneEditor::~ColvaneEditor()
{
    // No tick may run on half-destroyed members, and no child may still point at the
    // look-and-feel when it goes.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void ColvaneEditor::setupKnob (Knob& knob, const char* paramId, const char* style, juce::Colour fill, const juce::String& tooltip)
{
    // When the parameter is missing, the slider is still shown but left without an attachment or
    // default.
    auto* parameter = parameters.getParameter (paramId);
    auto& slider = knob.slider;
    slider.getProperties().set ("style", juce::String (style));
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 78, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, fill);
    slider.setTooltip (tooltip);
    slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    canvas.addAndMakeVisible (slider);

    if (parameter == nullptr)
        return;

    // The old attachment is destroyed first, so two attachments never hold the same slider.
    knob.attachment.reset();
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, paramId, slider);
    // Double-click, and a click with Alt held (the slider's single-click modifier), return to the default.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()), juce::ModifierKeys::altModifier);
}

void ColvaneEditor::setupChoice (Choice& choice, const char* paramId, const juce::String& tooltip)
{
    // Only choice parameters fill the box. Ids start at 1 so that the ComboBoxAttachment's
    // index-plus-one mapping lines up with the items.
    if (auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (paramId)))
        choice.box.addItemList (parameter->choices, 1);

    // The box passes it to its text label, so it shows wherever the mouse rests.
    choice.box.setTooltip (tooltip);

    choice.box.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    canvas.addAndMakeVisible (choice.box);

    // Same guard as in setupKnob: no attachment for an unknown parameter.
    if (parameters.getParameter (paramId) != nullptr)
        choice.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, paramId, choice.box);
}

//==============================================================================
void ColvaneEditor::paint (juce::Graphics&) {}

void ColvaneEditor::resized()
{
    // A zero width would give a scale of 0 and store it as the size preference.
    const int w = getWidth();
    if (w < 1)
        return;

    // The scale is the window width over the design width. A window 1.2 times the design width
    // gives s = 1.2, and the size box then shows id 2.
    const float s = static_cast<float> (w) / designWidth;
    canvas.setTransform (juce::AffineTransform::scale (s));

    if (! suppressScaleSave)
        proc.storeSizePreference (static_cast<double> (s));

    syncScaleBox (s);
}

void ColvaneEditor::syncScaleBox (float s)
{
    // A tolerance of 0.01 lets rounded window sizes still match a preset. Any other scale gives id
    // 0, so the box shows "SIZE".
    const int id = std::abs (s - 1.5f) < 0.01f   ? 3
                   : std::abs (s - 1.2f) < 0.01f ? 2
                   : std::abs (s - 1.0f) < 0.01f ? 1
                                                 : 0;
    // Selected without notification, so syncing never calls onSizeChosen and never resizes again.
    if (id != scaleBox.getSelectedId())
        scaleBox.setSelectedId (id, juce::dontSendNotification);
}

void ColvaneEditor::onSizeChosen()
{
    const int id = scaleBox.getSelectedId();
    // Id 0 (nothing selected) and out-of-range ids do nothing.
    if (id < 1 || id > static_cast<int> (scalePresets.size()))
        return;

    const double k = scalePresets[static_cast<size_t> (id - 1)];
    // Rounded the same way as at opening. The resize triggers resized, which stores the scale and
    // re-syncs the box.
    setSize (roundHalfEven (designWidth * k), roundHalfEven (designHeight * k));
}

//==============================================================================
void ColvaneEditor::setButtonText (juce::TextButton& button, const char* text)
{
    // Comparing first keeps a steady state free of repaints.
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

void ColvaneEditor::timerCallback()
{
    // A request the processor answered with "later" is retried on each tick until it is taken.
    if (learnStartPending)
        learnStartPending = ! startLearn();
    if (mapStartPending)
        mapStartPending = ! startMap();

    const auto learn = proc.learnTakeState();
    // Listening shows CANCEL, analysing shows WAIT... and disables the button, and idle shows
    // LEARN.
    setButtonText (learnButton, learn == LearnState::listening ? "CANCEL" : learn == LearnState::analysing ? "WAIT..." : "LEARN");
    learnButton.setEnabled (learn != LearnState::analysing);

    const auto map = proc.mapTakeState();
    // During recording the button shows STOP. Once recorded it shows WAIT... and stays disabled
    // until the state moves on.
    setButtonText (mapButton, map == MapState::recording ? "STOP" : map == MapState::recorded ? "WAIT..." : "MAP");
    mapButton.setEnabled (map != MapState::recorded);

    // Selected without notification: following the parameters must not apply a preset.
    const int preset = presetInForce();
    // The box is left alone while its popup is open, so the list does not change under the user.
    if (preset != presetBox.getSelectedId() && ! presetBox.isPopupActive())
        presetBox.setSelectedId (preset, juce::dontSendNotification);

    updateEnabled();

    // The lamp shows rust (1) when the last block held no DI, or when the DI and Amp read as the
    // same signal above 0.5.
    const bool lit = ! proc.diInLastBlock() || proc.sameSignalReading() > 0.5f;
    linkLampValue.exchange (lit ? 1.0f : 0.0f);
}

void ColvaneEditor::updateEnabled()
{
    // The raw float values are turned back into the mode enums by choiceOf.
    const auto m = colvane::choiceOf<CorrectionMode> (corrmodeValue->load());
    const auto o = colvane::choiceOf<OutputMode> (outmodeValue->load());
    const bool trackOn = trackValue->load() > 0.5f;

    // Skips unchanged components, so a steady state costs nothing; a disabled component is dimmed
    // to 35 %.
    auto apply = [] (juce::Component& c, bool enabled)
    {
        if (c.isEnabled() == enabled)
            return;
        c.setEnabled (enabled);
        c.setAlpha (enabled ? 1.0f : 0.35f);
    };

    // Fine mode disables the advance knob, invert, drift and track. Invert also needs a mode other
    // than delay. Rotation and its two knobs need the rotation mode, and balance needs the mix
    // output. Drift is also off while track is on.
    const bool fine = m == CorrectionMode::fine, rotating = m == CorrectionMode::rotation;
    apply (advanceKnob.slider, ! fine);
    apply (invertButton, ! fine && m != CorrectionMode::delay);
    apply (rotateButton, rotating);
    apply (rotfreqKnob.slider, rotating);
    apply (rotqKnob.slider, rotating);
    apply (balanceKnob.slider, o == OutputMode::mix);
    apply (driftButton, ! fine && ! trackOn);
    apply (trackButton, ! fine);
}

//==============================================================================
int ColvaneEditor::presetInForce() const
{
    // A missing parameter reads as 0 when matching presets.
    auto value = [this] (std::size_t i) { return presetValues[i] != nullptr ? presetValues[i]->load() : 0.0f; };
    return colvane::matchingPreset ({ value (0), value (1), value (2), value (3), value (4), value (5), value (6), value (7) });
}

void ColvaneEditor::onPresetChosen()
{
    const int id = presetBox.getSelectedId();
    if (id < 1 || id > static_cast<int> (colvane::kPresets.size()))
        return;

    const auto& row = colvane::kPresets[static_cast<std::size_t> (id - 1)];
    // The values are in presetParameters order. Enum fields are cast to int and then to float as
    // the choice index; driftcomp becomes 1 or 0.
    const float values[] = { row.learnsec,
                             row.bandlo,
                             row.bandhi,
                             static_cast<float> (static_cast<int> (row.target)),
                             static_cast<float> (static_cast<int> (row.corrmode)),
                             row.coherence,
                             static_cast<float> (static_cast<int> (row.latency)),
                             row.driftcomp ? 1.0f : 0.0f };
    // One gesture per parameter, so that a host records each as its own change.
    for (std::size_t i = 0; i < presetParameters.size(); ++i)
    {
        auto* parameter = parameters.getParameter (presetParameters[i]);
        if (parameter == nullptr)
            continue;
        parameter->beginChangeGesture();
        // setValueNotifyingHost takes a normalised value, so each real value is converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
        parameter->endChangeGesture();
    }
}

//==============================================================================
void ColvaneEditor::onLearnClicked()
{
    const auto state = proc.learnTakeState();
    // A click while listening cancels the take and drops any pending retry.
    if (state == LearnState::listening)
    {
        learnStartPending = false;
        // Loses quietly when the audio thread has just filled the capture.
        proc.cancelLearn();
        return;
    }
    // Clicks while analysing are ignored; the button is disabled then anyway.
    if (state != LearnState::idle)
        return;
    // If the processor answers "later", the timer keeps retrying.
    learnStartPending = ! startLearn();
}

// Any answer other than "later" counts as handled, which clears the pending flag.
bool ColvaneEditor::startLearn() { return proc.requestLearn() != EditorConnection::Request::later; }

void ColvaneEditor::onMapClicked()
{
    if (proc.mapTakeState() == MapState::recording)
    {
        // Under 10 s the processor discards the take and publishes why; otherwise it posts
        // the update that starts the song map. The tab stays as it is.
        proc.stopMap();
        return;
    }
    // A recorded take still being processed ignores the click.
    if (proc.mapTakeState() != MapState::idle)
        return;

    mapStartPending = ! startMap();
    // Starting a take switches the screen to page 2 and repaints it at once.
    screenView.page = 2;
    screenView.repaint();
}

// Same rule as startLearn: only "later" leaves the request pending.
bool ColvaneEditor::startMap() { return proc.requestMap() != EditorConnection::Request::later; }
