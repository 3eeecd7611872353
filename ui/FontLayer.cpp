/*
 * Loads font faces from the system directory, chains them into a regular and a bold composite
 * typeface, and serves these through a look-and-feel set as JUCE's default. The first install()
 * builds the single State, whose constructor does all the loading, and publishes it through an
 * atomic pointer. From then on a font lookup runs from the look-and-feel through resolve() to
 * getTypeface(), which reads that state. While no state exists the getters give null or empty
 * results, and the look-and-feel falls back to JUCE's own lookup.
 */
#include "FontLayer.h"

#include <atomic>
#include <cstdio>

namespace
{
// Debian's font packages: fonts-noto-cjk, fonts-wqy-microhei, fonts-symbola, fonts-dejavu-core.
struct FaceFile
{
    const char* path; // under the font directory
    const char* family;
};

constexpr FaceFile notoRegular { "opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC" };
constexpr FaceFile notoBold { "opentype/noto/NotoSansCJK-Bold.ttc", "Noto Sans CJK SC" };
constexpr FaceFile wqy { "truetype/wqy/wqy-microhei.ttc", "WenQuanYi Micro Hei" };
constexpr FaceFile symbola { "truetype/ancient-scripts/Symbola_hint.ttf", "" };
constexpr FaceFile dejaVu { "truetype/dejavu/DejaVuSans.ttf", "" };
constexpr FaceFile dejaVuBold { "truetype/dejavu/DejaVuSans-Bold.ttf", "" };

// Failure at either step gives a Source whose typeface is null, so callers test typeface before
// they touch face.
CompositeTypeface::Source loadSource (const FaceFile& file)
{
    auto face = SfntFace::load (FontLayer::getFontDirectory().getChildFile (file.path), file.family);
    if (face == nullptr)
        return {};
    auto typeface = face->createTypeface();
    if (typeface == nullptr)
        return {};
    face->releaseData(); // the typeface holds its own copy
    return { std::shared_ptr<const SfntFace> (std::move (face)), typeface };
}

class ResolvingLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        // Null means a foreign font name or a style with no face loaded; both take JUCE's normal
        // path.
        if (auto typeface = FontLayer::resolve (font))
            return typeface;
        return juce::LookAndFeel_V4::getTypefaceForFont (font);
    }
};

// Lives from the first install to JUCE's shutdown, which deletes it before the Desktop (it is
// created after it).
struct State : private juce::DeletedAtShutdown
{
    State();
    ~State() override;

    juce::Typeface::Ptr typefaces[2];  // regular, bold
    juce::String chineseFamilies[2];
    ResolvingLookAndFeel lookAndFeel;
};

// The release store in install() pairs with the acquire loads in the getters: a thread that sees
// the pointer also sees the finished State.
std::atomic<State*> state { nullptr };

State::State()
{
    auto regular = loadSource (notoRegular);
    auto bold = loadSource (notoBold);
    if (regular.typeface == nullptr)
        regular = loadSource (wqy);
    if (bold.typeface == nullptr)
        bold = regular; // WenQuanYi has no bold

    // Bold has already fallen back to regular, so a non-null regular means bold.face can be
    // dereferenced too.
    if (regular.typeface != nullptr)
    {
        chineseFamilies[0] = regular.face->getFamily();
        chineseFamilies[1] = bold.face->getFamily();
    }
    else
    {
        // Static, so the message is printed once per process even if a later install() builds
        // another State.
        static std::atomic<bool> told { false };
        if (! told.exchange (true))
            std::fprintf (stderr, "Trosil: no Chinese font in %s (install fonts-noto-cjk or fonts-wqy-microhei); "
                                  "Chinese text cannot be shown\n",
                          FontLayer::getFontDirectory().getFullPathName().toRawUTF8());
        // These faces replace a Noto bold that loaded without its regular. chineseFamilies stays
        // empty, which is how getChineseFamily() reports that there is none.
        regular = loadSource (dejaVu);
        bold = loadSource (dejaVuBold);
        if (bold.typeface == nullptr)
            bold = regular;
    }

    auto symbols = loadSource (symbola);
    const CompositeTypeface::Source* primaries[2] = { &regular, &bold };
    for (int i = 0; i < 2; ++i)
    {
        std::vector<CompositeTypeface::Source> chain;
        if (primaries[i]->typeface != nullptr)
            chain.push_back (*primaries[i]);
        if (symbols.typeface != nullptr)
            chain.push_back (symbols);
        if (! chain.empty())
        {
            // Copied before the call, because the chain is moved in the same argument list.
            auto name = chain.front().face->getFamily();
            typefaces[i] = new CompositeTypeface (std::move (chain), name, i == 0 ? "Regular" : "Bold");
        }
    }
}

State::~State()
{
    // Cleared before the members are destroyed, so lookups from here on get null instead of a
    // dying State.
    state.store (nullptr, std::memory_order_release);
    // A default that someone else set in the meantime is left alone.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

juce::File FontLayer::getFontDirectory()
{
    return juce::File ("/usr/share/fonts");
}

void FontLayer::install()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* s = state.load (std::memory_order_acquire);
    if (s == nullptr)
    {
        juce::Desktop::getInstance(); // before the state, so shutdown deletes the state first
        s = new State();
        state.store (s, std::memory_order_release);
    }

    // Compared on every call, so if another look-and-feel has become the default, the next
    // install() puts this one back.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != &s->lookAndFeel)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&s->lookAndFeel);
        juce::Typeface::clearTypefaceCache(); // fonts resolved before now would keep the old faces
    }
}

juce::Typeface::Ptr FontLayer::getTypeface (bool bold)
{
    if (auto* s = state.load (std::memory_order_acquire))
        return s->typefaces[bold ? 1 : 0];
    return nullptr;
}

juce::Typeface::Ptr FontLayer::resolve (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name != interfaceFontName && name != juce::Font::getDefaultSansSerifFontName())
        return nullptr;
    return getTypeface (font.isBold());
}

juce::String FontLayer::getChineseFamily (bool bold)
{
    if (auto* s = state.load (std::memory_order_acquire))
        return s->chineseFamilies[bold ? 1 : 0];
    return {};
}
