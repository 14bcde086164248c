/*
 * Checks the embedded font resources and the Theme font makers built on them. Each embedded blob
 * is compared with its file on disk, with both name tables and with the family and style a
 * typeface made from it reports. The lookup tests pin down that `getNamedResource` matches on the
 * name's hash alone, while the original-filename lookup needs the exact name. The font tests check
 * the height, kerning and typeface the makers give, and that each typeface is made once even when
 * threads ask for it together.
 */
#include "BinaryData.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace
{
struct Resource
{
    const char* name;
    const char* file;
    const char* family;
    const char* style;
};

// Table order is the order of both name tables.
const Resource resources[] = {
    { "AntonRegular_ttf", "Anton-Regular.ttf", "Anton", "Regular" },
    { "IBMPlexMonoRegular_ttf", "IBMPlexMono-Regular.ttf", "IBM Plex Mono", "Regular" },
    { "IBMPlexMonoSemiBold_ttf", "IBMPlexMono-SemiBold.ttf", "IBM Plex Mono", "SemiBold" },
    { "CinzelDecorativeBold_ttf", "CinzelDecorative-Bold.ttf", "Cinzel Decorative", "Bold" },
    { "PT_SerifWebRegular_ttf", "PT_Serif-Web-Regular.ttf", "PT Serif", "Regular" },
};

// Climbs three folders from this source file to the project root and reads
// `editor/resources/<name>`; a missing file yields an empty vector, so the size check below fails
// instead of this helper throwing.
std::vector<char> readFile (const char* name)
{
    const auto dir = juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory();
    std::ifstream in (dir.getChildFile ("editor/resources").getChildFile (name).getFullPathName().toStdString(),
                      std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace

TEST (ThemeResources, EachFontIsTheCommittedFileAndLoadsWithItsFamilyAndStyle)
{
    // The loop below and the `resources` table both assume exactly five entries, so adding a font
    // means changing all three together.
    ASSERT_EQ (BinaryData::namedResourceListSize, 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto& r = resources[i];
        SCOPED_TRACE (r.name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.file);

        int size = -1;
        const char* data = BinaryData::getNamedResource (r.name, size);
        ASSERT_NE (data, nullptr);
        const auto file = readFile (r.file);
        // Sizes are compared before `memcmp`, so the comparison never reads past the end of either
        // buffer.
        ASSERT_EQ (size, static_cast<int> (file.size()));
        EXPECT_EQ (std::memcmp (data, file.data(), file.size()), 0);
        const unsigned char sfnt[] = { 0x00, 0x01, 0x00, 0x00 };
        EXPECT_EQ (std::memcmp (data, sfnt, 4), 0);

        // Family and style are read from the font data itself, so a wrong file under the right
        // name fails here.
        auto tf = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
        ASSERT_NE (tf, nullptr);
        EXPECT_EQ (tf->getName(), r.family);
        EXPECT_EQ (tf->getStyle(), r.style);
    }
}

TEST (ThemeResources, LookupIsByNameHashAlone)
{
    // Starting from -1 shows the call really writes `size`, both on a hit and when it reports 0 on
    // a miss.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("IBMPlexMonoSemiBold_ttf", size), BinaryData::IBMPlexMonoSemiBold_ttf);
    EXPECT_EQ (size, BinaryData::IBMPlexMonoSemiBold_ttfSize);

    // "An" -> "BO" keeps 31 x h + c, so this other name selects Anton all the same.
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("BOtonRegular_ttf", size), BinaryData::AntonRegular_ttf);
    EXPECT_EQ (size, BinaryData::AntonRegular_ttfSize);

    // A dashed file name, an empty string and a lowercased name all hash differently from every
    // entry, so each must miss.
    for (const char* miss : { "Anton-Regular.ttf", "", "antonregular_ttf" })
    {
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (miss, size), nullptr) << miss;
        EXPECT_EQ (size, 0) << miss;
    }
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (ThemeResources, OriginalFilenameNeedsTheExactName)
{
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("PT_SerifWebRegular_ttf"), "PT_Serif-Web-Regular.ttf");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("pt_serifwebregular_ttf"), nullptr);
    // Even the colliding name that `getNamedResource` accepts is refused here.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("BOtonRegular_ttf"), nullptr);
}

TEST (ThemeFonts, MakersKeepTypefaceHeightAndKerning)
{
    const auto regular = Theme::mono (12.0f, false);
    const auto semi = Theme::mono (12.0f, true);
    EXPECT_EQ (regular.getTypefacePtr(), Theme::monoTf());
    EXPECT_EQ (semi.getTypefacePtr(), Theme::monoBoldTf());
    for (const auto& f : { regular, semi })
    {
        EXPECT_FLOAT_EQ (f.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (f.getExtraKerningFactor(), 0.12f);
        // SemiBold comes from its own embedded typeface, not from a bold flag on the regular one.
        EXPECT_FALSE (f.isBold());
        EXPECT_FALSE (f.isItalic());
        EXPECT_FALSE (f.isUnderlined());
        EXPECT_FLOAT_EQ (f.getHorizontalScale(), 1.0f);
    }
    EXPECT_EQ (regular.getTypefaceName(), "IBM Plex Mono");
    EXPECT_EQ (semi.getTypefaceStyle(), "SemiBold");

    const auto display = Theme::anton (36.0f);
    EXPECT_EQ (display.getTypefacePtr(), Theme::antonTf());
    EXPECT_FLOAT_EQ (display.getHeight(), 36.0f);
    EXPECT_FLOAT_EQ (display.getExtraKerningFactor(), 0.06f);

    // The embedded face really draws: a glyph's outline is not empty.
    for (const auto& f : { regular, semi, display })
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (f, "A", 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        EXPECT_FALSE (outline.isEmpty()) << f.getTypefaceName();
    }
}

// Each thread writes only its own slot of `seen`, and all threads are joined before any slot is
// read.
TEST (ThemeFonts, TypefacesAreMadeOncePerProcessEvenWhenAskedConcurrently)
{
    // The SemiBold face is not asked for by the other tests before painting, so the
    // threads race for its first creation when this test runs first.
    std::vector<juce::Typeface*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = Theme::monoBoldTf().get(); });
    for (auto& t : threads)
        t.join();
    for (auto* tf : seen)
        EXPECT_EQ (tf, Theme::monoBoldTf().get());
    // Repeated calls for the other faces must return the same object, not a fresh typeface per
    // call.
    EXPECT_EQ (Theme::antonTf().get(), Theme::antonTf().get());
    EXPECT_EQ (Theme::monoTf().get(), Theme::monoTf().get());
}
