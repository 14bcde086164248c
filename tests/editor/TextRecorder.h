#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

// Reads back what a paint wrote: a software renderer that also notes every glyph it is
// asked to draw, with its font, position and colour, and turns the glyphs back into the
// texts a user reads. Glyphs are mapped to characters through the font itself, so a
// squeezed, cut or ellipsised text reads as it looks.
namespace colvane::test
{
struct DrawnGlyph
{
    int glyph;
    float x, y; // origin on the baseline, in the paint's own units
    juce::Font font;
    int fill;          // which colour setting drew it: texts drawn apart never share one
    float pixelHeight; // the font's height on the device
};

struct DrawnText
{
    juce::String text;           // words separated by single blanks
    juce::Rectangle<float> box;  // from the tallest capital's top to the baseline, first to last glyph
    juce::Font font;
    float pixelHeight;
    bool squeezed;
};

class TextRecorder final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit TextRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void setFill (const juce::FillType& f) override
    {
        ++fills;
        juce::LowLevelGraphicsSoftwareRenderer::setFill (f);
    }

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto f = getFont();
        glyphs.push_back ({ glyph, t.getTranslationX(), t.getTranslationY(), f, fills, f.getHeight() * getPhysicalPixelScaleFactor() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    // The texts drawn, each line of a text on its own, in drawing order.
    std::vector<DrawnText> texts() const
    {
        std::vector<DrawnText> out;
        std::vector<DrawnGlyph> line;
        const auto flush = [&] {
            if (line.empty())
                return;
            std::stable_sort (line.begin(), line.end(), [] (const DrawnGlyph& a, const DrawnGlyph& b) { return a.x < b.x; });
            DrawnText t { {}, {}, line.front().font, line.front().pixelHeight, line.front().font.getHorizontalScale() < 0.999f };
            float left = line.front().x, right = left, top = line.front().y, bottom = line.front().y;
            for (size_t i = 0; i < line.size(); ++i)
            {
                const auto& g = line[i];
                const float advance = advanceOf (g.font);
                if (i > 0 && g.x - line[i - 1].x > 1.5f * advance)
                    t.text << " ";
                t.text << juce::String::charToString (charOf (g.font, g.glyph));
                right = std::max (right, g.x + advance);
                top = std::min (top, g.y - 0.56f * g.font.getHeight());
                bottom = std::max (bottom, g.y);
            }
            t.box = { left, top, right - left, bottom - top };
            out.push_back (t);
            line.clear();
        };
        for (const auto& g : glyphs)
        {
            if (! line.empty() && (g.fill != line.back().fill || std::fabs (g.y - line.back().y) > 0.5f))
                flush();
            line.push_back (g);
        }
        flush();
        return out;
    }

    std::vector<DrawnGlyph> glyphs;

private:
    static float advanceOf (const juce::Font& f) { return f.getStringWidthFloat ("M"); }

    static juce::juce_wchar charOf (const juce::Font& f, int glyph)
    {
        static std::map<juce::String, std::map<int, juce::juce_wchar>> tables;
        auto& table = tables[f.getTypefaceName() + "/" + f.getTypefaceStyle()];
        if (table.empty())
        {
            juce::String all;
            for (juce::juce_wchar c = 33; c < 127; ++c)
                all << juce::String::charToString (c);
            all << juce::String::charToString (0x2026);
            for (int i = 0; i < all.length(); ++i)
            {
                juce::Array<int> ids;
                juce::Array<float> offsets;
                juce::Font (f).withHorizontalScale (1.0f).getGlyphPositions (juce::String::charToString (all[i]), ids, offsets);
                if (! ids.isEmpty())
                    table.emplace (ids[0], all[i]);
            }
        }
        const auto it = table.find (glyph);
        return it != table.end() ? it->second : juce::juce_wchar ('?');
    }

    int fills = 0;
};

// Paints into an image through a recorder and returns the texts drawn.
template <typename Paint>
std::vector<DrawnText> recordTexts (int width, int height, Paint&& paint, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, std::max (1, static_cast<int> (std::ceil (width * scale))),
                       std::max (1, static_cast<int> (std::ceil (height * scale))), true);
    TextRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        if (scale != 1.0f)
            g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
    }
    return recorder.texts();
}

inline juce::StringArray wordsOf (const juce::String& s)
{
    juce::StringArray w;
    w.addTokens (s, " \n\t", "");
    w.removeEmptyStrings();
    return w;
}
} // namespace colvane::test
