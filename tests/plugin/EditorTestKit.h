#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <vector>

// What the editor tests share: synthetic mouse events, the host's view of parameter
// gestures, plain parameter access, repaint counting and image comparison.
namespace colvane::test
{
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

inline void setParam (ColvaneProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float raw (ColvaneProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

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
