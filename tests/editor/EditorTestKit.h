#pragma once

#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "StatePrinters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

// What the editor tests share: synthetic mouse events, the host's view of parameter
// gestures, plain parameter access, repaint counting and image comparison.
namespace colvane::test
{
namespace param = colvane::param;

inline juce::MouseEvent mouseAt (juce::Component& c, juce::ModifierKeys mods, int clicks = 1)
{
    const auto at = c.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), clicks, false);
}

// A press and release of the left button, as a user's click reaches a knob.
inline void click (juce::Component& c, juce::ModifierKeys extra = {})
{
    const auto mods = extra.withFlags (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (mouseAt (c, mods));
    c.mouseUp (mouseAt (c, extra));
}

// A button's click as the framework delivers it (the message a click or triggerClick
// posts), without the mouse source a headless run does not have.
inline void click (juce::Button& b) { static_cast<juce::Component&> (b).handleCommandMessage (0x2f3f4f99); }

inline void doubleClick (juce::Component& c)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (mouseAt (c, left));
    c.mouseUp (mouseAt (c, {}));
    c.mouseDown (mouseAt (c, left, 2));
    c.mouseDoubleClick (mouseAt (c, left, 2));
    c.mouseUp (mouseAt (c, {}, 2));
}

inline float raw (ColvaneProcessor& p, const char* id) { return rawParam (p, id); }

// A processor whose live readings the test sets by hand in place of the audio thread's
// meters, so that a view can be shown any value (a threshold, a count near a wrap, a rate
// no host's prepare leaves: 0, or half a hertz off); all else is the processor's own. The views see it only through EditorConnection.
struct HandReadings final : ColvaneProcessor
{
    std::atomic<float> correlation { 0.0f }, phaseAlarm { 0.0f }, sameSignal { 0.0f };
    std::atomic<float> rawLevelDb { -90.0f }, outLevelDb { -90.0f };
    SpectrumRing rawRing, outRing;
    std::atomic<std::uint64_t> rawCount { 0 }, outCount { 0 };
    std::atomic<double> rate { 48000.0 };

    double processingRate() const override { return rate.load(); }
    float correlationReading() const override { return correlation.load(); }
    const std::atomic<float>& phaseAlarmReading() const override { return phaseAlarm; }
    float sameSignalReading() const override { return sameSignal.load(); }
    float rawMixLevelDb() const override { return rawLevelDb.load(); }
    float outMixLevelDb() const override { return outLevelDb.load(); }
    const SpectrumRing& rawMixRing() const override { return rawRing; }
    const SpectrumRing& outMixRing() const override { return outRing; }
    std::uint64_t rawMixWritten() const override { return rawCount.load(); }
    std::uint64_t outMixWritten() const override { return outCount.load(); }
};

// Every gesture and value change the host receives, in order: "begin id", "value id",
// "end id", with the plain values beside.
struct HostLog final : juce::AudioProcessorListener
{
    explicit HostLog (ColvaneProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    struct Event
    {
        juce::String kind, id;
        float value;
    };

    static juce::String idOf (juce::AudioProcessor* p, int index)
    {
        return dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float v) override
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
        events.push_back ({ "value", idOf (p, index), param->convertFrom0to1 (v) });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        events.push_back ({ "begin", idOf (p, index), 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override
    {
        events.push_back ({ "end", idOf (p, index), 0.0f });
    }

    // "begin id, value id, end id" for every event, values left out.
    juce::StringArray shape() const
    {
        juce::StringArray s;
        for (const auto& e : events)
            s.add (e.kind + " " + e.id);
        return s;
    }

    ColvaneProcessor& processor;
    std::vector<Event> events;
};

// The host's view of one complete change of a parameter.
inline juce::StringArray oneGesture (const juce::String& id)
{
    juce::StringArray s;
    s.add ("begin " + id);
    s.add ("value " + id);
    s.add ("end " + id);
    return s;
}

// Put in place of a component's cached image, it counts every repaint asked of the
// component or any descendant, and paints nothing.
struct RepaintCounter final : juce::CachedComponentImage
{
    int* count;
    explicit RepaintCounter (int* c) : count (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++*count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++*count; return true; }
    void releaseResources() override {}
};

// A graphics context that draws into an image as usual and counts the work asked of it:
// fill and draw calls, glyphs, and the elements of every filled path. A paint whose work
// grows with what a project holds shows here, whatever the machine's speed.
struct CountingContext final : juce::LowLevelGraphicsContext
{
    explicit CountingContext (const juce::Image& target) : inner (target) {}

    long long operations = 0, glyphs = 0, pathElements = 0;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { inner.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override { inner.addTransform (t); }
    float getPhysicalPixelScaleFactor() override { return inner.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return inner.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return inner.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { inner.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        countPath (p);
        inner.clipToPath (p, t);
    }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { inner.clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return inner.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return inner.getClipBounds(); }
    bool isClipEmpty() const override { return inner.isClipEmpty(); }
    void saveState() override { inner.saveState(); }
    void restoreState() override { inner.restoreState(); }
    void beginTransparencyLayer (float o) override { inner.beginTransparencyLayer (o); }
    void endTransparencyLayer() override { inner.endTransparencyLayer(); }
    void setFill (const juce::FillType& f) override { inner.setFill (f); }
    void setOpacity (float o) override { inner.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { inner.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        ++operations;
        inner.fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        ++operations;
        inner.fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& r) override
    {
        operations += r.getNumRectangles();
        inner.fillRectList (r);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        ++operations;
        countPath (p);
        inner.fillPath (p, t);
    }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
    {
        ++operations;
        inner.drawImage (i, t);
    }
    void drawLine (const juce::Line<float>& l) override
    {
        ++operations;
        inner.drawLine (l);
    }
    void setFont (const juce::Font& f) override { inner.setFont (f); }
    const juce::Font& getFont() override { return inner.getFont(); }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        ++glyphs;
        inner.drawGlyph (glyph, t);
    }

private:
    void countPath (const juce::Path& p)
    {
        for (juce::Path::Iterator it (p); it.next();)
            ++pathElements;
    }

    juce::LowLevelGraphicsSoftwareRenderer inner;
};

inline bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), static_cast<std::size_t> (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

inline juce::Label* textBoxOf (juce::Slider& s)
{
    for (auto* child : s.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// What a user's typing and Return do to a knob's text box.
inline void type (juce::Slider& s, const juce::String& text)
{
    textBoxOf (s)->setText (text, juce::sendNotificationSync);
}
} // namespace colvane::test
