#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "Theme.h"

#include <cmath>
#include <optional>

namespace
{
// Sizes round ties to even, as the host-facing sizes always have.
int roundHalfEven (double v) { return static_cast<int> (std::nearbyint (v)); }

// The stored interface scale read as a number (text that is not one reads as 0, the
// smallest size); nothing when it is absent or NaN, which would pass any clamp.
std::optional<double> storedScale (const juce::var& v)
{
    if (v.isVoid())
        return std::nullopt;

    const auto scale = static_cast<double> (v);
    if (std::isnan (scale))
        return std::nullopt;

    return scale;
}

void place (juce::Component& parent, juce::Component& child, juce::Rectangle<int> bounds)
{
    parent.addAndMakeVisible (child);
    child.setBounds (bounds);
}
} // namespace

//==============================================================================
ColvaneEditor::Canvas::~Canvas() { cachedImage = {}; }

void ColvaneEditor::Canvas::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff101a34)); }

ColvaneEditor::EmblemView::EmblemView (ColvaneProcessor& p) : processor (p) { startTimerHz (14); }

ColvaneEditor::EmblemView::~EmblemView() { stopTimer(); }

void ColvaneEditor::EmblemView::timerCallback() {}

//==============================================================================
ColvaneEditor::ColvaneEditor (ColvaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      proc (p),
      tooltipWindow (&canvas, 700),
      screenView (p),
      correlationMeter (p),
      spectrumBlock (p),
      lampRelearn (&p.phaseAlarm, Theme::rouilleOrange),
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
    lookAndFeel.setDefaultSansSerifTypeface (Theme::monoTf());

    corrmodeValue = proc.apvts.getRawParameterValue ("corrmode");
    outmodeValue = proc.apvts.getRawParameterValue ("outmode");
    trackValue = proc.apvts.getRawParameterValue ("track");

    double scale = storedScale (proc.apvts.state.getProperty ("uiScale")).value_or (1.0);
    scale = juce::jlimit (0.75, 1.5, scale);

    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (canvas);
    canvas.setBounds (0, 0, designWidth, designHeight);

    place (canvas, screenView, L::screen);
    emblem = std::make_unique<EmblemView> (proc);
    place (canvas, *emblem, L::emblem);
    emblem->setInterceptsMouseClicks (false, false);
    place (canvas, correlationMeter, L::meter);
    place (canvas, spectrumBlock, L::vu);

    setupKnob (learnsecKnob, "learnsec", "bakelite", Theme::cuivre);
    setupKnob (bandloKnob, "bandlo", "bakelite", Theme::creme);
    setupKnob (bandhiKnob, "bandhi", "bakelite", Theme::creme);
    setupKnob (coherenceKnob, "coherence", "bakelite", Theme::laiton);
    setupKnob (advanceKnob, "advance", "brass", Theme::rouilleOrange);
    setupKnob (rotfreqKnob, "rotfreq", "bakelite", Theme::cuivre);
    setupKnob (rotqKnob, "rotq", "bakelite", Theme::cuivre);
    setupKnob (balanceKnob, "balance", "bakelite", Theme::cuivre);
    setupKnob (outputKnob, "output", "bakelite", Theme::creme);
    advanceKnob.slider.setNumDecimalPlacesToDisplay (2);
    advanceKnob.slider.setBounds (L::advance);
    learnsecKnob.slider.setBounds (L::duration);
    bandloKnob.slider.setBounds (L::bandLo);
    bandhiKnob.slider.setBounds (L::bandHi);
    coherenceKnob.slider.setBounds (L::coherence);
    rotfreqKnob.slider.setBounds (L::rotFreq);
    rotqKnob.slider.setBounds (L::rotQ);
    balanceKnob.slider.setBounds (L::balance);
    outputKnob.slider.setBounds (L::output);

    setupChoice (targetSelector, "target");
    setupChoice (corrmodeSelector, "corrmode");
    setupChoice (latencySelector, "latency");
    setupChoice (outmodeSelector, "outmode");
    targetSelector.box.setBounds (L::target);
    corrmodeSelector.box.setBounds (L::mode);
    latencySelector.box.setBounds (L::latency);
    outmodeSelector.box.setBounds (L::outMode);

    place (canvas, lampRelearn, L::lampRelearn);
    place (canvas, lampLink, L::lampLink);
    lampRelearn.baseColour = Theme::laiton;
    lampLink.baseColour = Theme::laiton;

    auto setupButton = [this] (juce::TextButton& b, juce::Colour led, juce::Rectangle<int> bounds, bool toggles)
    {
        b.setClickingTogglesState (toggles);
        b.getProperties().set ("led", static_cast<juce::int64> (led.getARGB()));
        b.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        place (canvas, b, bounds);
    };
    setupButton (learnButton, Theme::laiton, L::learn, false);
    setupButton (invertButton, Theme::cuivre, L::polarity, true);
    setupButton (rotateButton, Theme::cuivre, L::rotation, true);
    setupButton (abButton, Theme::laiton, L::ab, true);
    setupButton (bypassButton, Theme::rouilleOrange, L::bypass, true);
    setupButton (levelMatchButton, Theme::laiton, L::levelMatch, true);
    setupButton (mapButton, Theme::laiton, L::mapBtn, false);
    setupButton (driftButton, Theme::cuivre, L::drift, true);
    setupButton (trackButton, Theme::cuivre, L::track, true);

    auto& state = proc.apvts;
    driftAttachment = std::make_unique<ButtonAttachment> (state, "driftcomp", driftButton);
    trackAttachment = std::make_unique<ButtonAttachment> (state, "track", trackButton);
    polarityAttachment = std::make_unique<ButtonAttachment> (state, "polarity", invertButton);
    rotationAttachment = std::make_unique<ButtonAttachment> (state, "rotation", rotateButton);
    abAttachment = std::make_unique<ButtonAttachment> (state, "ab", abButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, "bypass", bypassButton);
    levelMatchAttachment = std::make_unique<ButtonAttachment> (state, "levelmatch", levelMatchButton);

    presetBox.setTextWhenNothingSelected ("PRESET");
    presetBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    place (canvas, presetBox, L::presetBox);

    scaleBox.addItem ("100%", 1);
    scaleBox.addItem ("120%", 2);
    scaleBox.addItem ("150%", 3);
    scaleBox.setTextWhenNothingSelected ("SIZE");
    scaleBox.setTooltip ("Interface size");
    scaleBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    place (canvas, scaleBox, L::scaleBox);
    scaleBox.onChange = [this] { onSizeChosen(); };

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / designHeight);
    setResizeLimits (825, 590, 1650, 1179);

    // Opening the editor must not mark the host's project as changed.
    setSize (roundHalfEven (designWidth * scale), roundHalfEven (designHeight * scale));

    suppressScaleSave = false;
    syncScaleBox (static_cast<float> (getWidth()) / designWidth);
    updateEnabled();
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
void ColvaneEditor::setupKnob (Knob& knob, const char* paramId, const char* style, juce::Colour fill)
{
    auto* parameter = proc.apvts.getParameter (paramId);
    auto& slider = knob.slider;
    slider.getProperties().set ("style", juce::String (style));
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 78, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, fill);
    slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    canvas.addAndMakeVisible (slider);

    if (parameter == nullptr)
        return;

    knob.attachment.reset();
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (proc.apvts, paramId, slider);
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
}

void ColvaneEditor::setupChoice (Choice& choice, const char* paramId)
{
    if (auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (proc.apvts.getParameter (paramId)))
        choice.box.addItemList (parameter->choices, 1);

    choice.box.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    canvas.addAndMakeVisible (choice.box);

    if (proc.apvts.getParameter (paramId) != nullptr)
        choice.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (proc.apvts, paramId, choice.box);
}

//==============================================================================
void ColvaneEditor::paint (juce::Graphics&) {}

void ColvaneEditor::resized()
{
    const int w = getWidth();
    if (w < 1)
        return;

    const float s = static_cast<float> (w) / designWidth;
    canvas.setTransform (juce::AffineTransform::scale (s));

    if (! suppressScaleSave)
    {
        // Hosts save from threads of their own: the tree is written under the state lock.
        const juce::ScopedLock lock (proc.stateLock);
        proc.apvts.state.setProperty ("uiScale", static_cast<double> (s), nullptr);
    }

    syncScaleBox (s);
}

void ColvaneEditor::syncScaleBox (float s)
{
    const int id = std::abs (s - 1.5f) < 0.01f   ? 3
                   : std::abs (s - 1.2f) < 0.01f ? 2
                   : std::abs (s - 1.0f) < 0.01f ? 1
                                                 : 0;
    if (id != scaleBox.getSelectedId())
        scaleBox.setSelectedId (id, juce::dontSendNotification);
}

void ColvaneEditor::onSizeChosen()
{
    const int id = scaleBox.getSelectedId();
    if (id < 1 || id > static_cast<int> (scalePresets.size()))
        return;

    const double k = scalePresets[static_cast<size_t> (id - 1)];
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
    const int learn = proc.learnState.load();
    setButtonText (learnButton, learn == 1 ? "CANCEL" : learn == 2 ? "WAIT..." : "LEARN");
    learnButton.setEnabled (learn != 2);

    const int map = proc.mapState.load();
    setButtonText (mapButton, map == 1 ? "STOP" : map == 2 ? "WAIT..." : "MAP");
    mapButton.setEnabled (map != 2);

    updateEnabled();

    const bool lit = ! proc.sidechainPresent.load() || proc.sameSignal.load() > 0.5f;
    linkLampValue.exchange (lit ? 1.0f : 0.0f);
}

void ColvaneEditor::updateEnabled()
{
    const int m = static_cast<int> (corrmodeValue->load());
    const int o = static_cast<int> (outmodeValue->load());
    const bool trackOn = trackValue->load() > 0.5f;

    auto apply = [] (juce::Component& c, bool enabled)
    {
        if (c.isEnabled() == enabled)
            return;
        c.setEnabled (enabled);
        c.setAlpha (enabled ? 1.0f : 0.35f);
    };

    apply (advanceKnob.slider, m != 3);
    apply (invertButton, m != 3 && m != 0);
    apply (rotateButton, m == 2);
    apply (rotfreqKnob.slider, m == 2);
    apply (rotqKnob.slider, m == 2);
    apply (balanceKnob.slider, o == 1);
    apply (driftButton, m != 3 && ! trackOn);
    apply (trackButton, m != 3);
}
