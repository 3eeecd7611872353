// Renders the interface's building blocks to PNG files, for people to look at. The files go to
// $TROSIL_UI_GALLERY_DIR when it is set (docs/ui-gallery is made that way), else to a
// temporary folder. Everything is drawn at twice the size, as on a high-density screen.
#include "CorvaneJuceProcessor.h"
#include "CorvaneLookAndFeel.h"
#include "CountryFlag.h"
#include "MidiLearnManager.h"
#include "MidiMapper.h"
#include "Palette.h"
#include "UiFont.h"
#include "UiTestSupport.h"
#include "VbFader.h"
#include "VuMeter.h"

#include <gtest/gtest.h>

namespace
{
// Both the image size and the drawing transform use this factor, so coordinates in the tests stay
// in logical pixels.
constexpr float scale = 2.0f;

// Runs once for each saved picture. Without the variable, each call makes a new folder with a
// random number in its name, so parallel runs don't overwrite each other's files.
juce::File galleryDirectory()
{
    auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    auto folder = dir.isNotEmpty() ? juce::File (dir)
                                   : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("trosil-ui-gallery-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    return folder;
}

// A sheet of w x h logical pixels drawn at the gallery's scale.
juce::Image sheet (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    // A sheet of 420 x 250 becomes an image of 840 x 500 pixels, while paint still draws in 420 x
    // 250 because of the transform set before it runs.
    return uitest::render ((int) ((float) w * scale), (int) ((float) h * scale), [&] (juce::Graphics& g)
    {
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
    }, Palette::window);
}

void caption (juce::Graphics& g, const juce::String& text, int x, int y, int w = 300)
{
    g.setColour (Palette::textFaint);
    g.setFont (uiFont (9.5f));
    g.drawText (text, x, y, w, 12, juce::Justification::centredLeft, false);
}

// Reads the same variable as galleryDirectory(), so the files that stay are exactly those written
// to the folder the user chose.
bool keepFiles() { return juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {}).isNotEmpty(); }

// Holds the only check these tests make on a picture: its file must be larger than 1000 bytes. How
// it looks is left to the person viewing it. EXPECT rather than ASSERT lets the clean-up below run
// after a failure too.
void save (const juce::Image& image, const char* name)
{
    const auto file = galleryDirectory().getChildFile (name);
    uitest::savePng (image, file);
    EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
    if (! keepFiles())
        file.deleteFile();
}

// Paints a component at (x, y) of the sheet with the given look-and-feel.
void place (juce::Graphics& g, juce::Component& c, juce::LookAndFeel& lf, juce::Rectangle<int> area)
{
    // Set before the bounds and the painting, so that both already use this look, and cleared at
    // the end so that the component keeps no pointer to it.
    c.setLookAndFeel (&lf);
    // The component gets only the size. Its place on the sheet comes from the graphics origin, and
    // a position kept here as well would play no part in the painting.
    c.setBounds (area.withZeroOrigin());
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area); // components fill "all", meaning their own bounds
    // Has to follow the clipping, because area is in sheet coordinates and would be shifted a
    // second time once the origin has moved.
    g.setOrigin (area.getPosition());
    c.paintEntireComponent (g, true);
    c.setLookAndFeel (nullptr);
}

// A plain const char* given to juce::String is taken as ASCII, so the Chinese and emoji literals
// have to be marked as UTF-8.
juce::String utf8 (const char* s) { return juce::CharPointer_UTF8 (s); }

// Paints a component's own paint at (x, y), clipped to it, with a caption above.
void paintAt (juce::Graphics& g, juce::Component& c, int x, int y, const juce::String& text)
{
    // Drawn before the clip is set, since it lies 16 pixels above the component and would be cut
    // away. The minimum width of 60 leaves room for text above a meter that is only 22 wide.
    caption (g, text, x, y - 16, juce::jmax (c.getWidth(), 60));
    juce::Graphics::ScopedSaveState s (g);
    g.reduceClipRegion (x, y, c.getWidth(), c.getHeight());
    g.setOrigin (x, y);
    // Calls paint() directly, so child components are not drawn; place() is the one that paints a
    // whole component tree.
    c.paint (g);
}
} // namespace

TEST (UiGallery, ChineseText)
{
    const char* lines[] = {
        "连接服务器  房间聊天室  公共房间大厅  断开连接",
        "功能 ▾   MIDI 学习   清除 MIDI 映射   等待MIDI",
        "😀 微笑 😂 大笑 😎 酷 🤘 摇滚 🎸 吉他 🎹 键盘 🎤 麦克风 🥁 架子鼓 🎵 音符 🎶 旋律",
        "🔥 火热 👍 点赞 👎 踩 👏 鼓掌 ✌️ 耶 💪 给力 ❤️ 爱心 😢 难过 😡 生气 😴 困了",
        "指令: /msg 私聊  /topic 主题  /me 动作  !vote 投票   BPM 120  BPI 16  -∞ ↓",
    };
    const float heights[] = { 9.5f, 11.0f, 13.0f, 16.0f };
    // The height must match the steps of y below. The fixed part is 64: two margins of 6, a
    // caption of 12 and two emoji rows of 20. Each font size adds a regular and a bold block, each
    // with a caption and three rows; 9.5 is cut to 9 and so adds 2 * (12 + 3 * 15) = 114. The four
    // sizes bring the sheet to 598.
    int height = 6 + 12 + 2 * 20 + 6;
    for (auto h : heights)
        height += 2 * (12 + 3 * ((int) h + 6));
    auto image = sheet (560, height, [&] (juce::Graphics& g)
    {
        int y = 6;
        for (auto h : heights)
            for (bool bold : { false, true })
            {
                caption (g, juce::String (h, 1) + (bold ? " bold" : " regular"), 6, y);
                y += 12;
                g.setColour (Palette::text);
                g.setFont (uiFont (h, bold));
                for (int i = 0; i < 3; ++i)
                {
                    g.drawText (utf8 (lines[i == 2 ? 4 : i]), 6, y, 548, (int) h + 6, juce::Justification::centredLeft, false);
                    y += (int) h + 6;
                }
            }
        caption (g, "emoji menu, 13 regular", 6, y);
        y += 12;
        g.setColour (Palette::text);
        g.setFont (uiFont (13.0f));
        for (int i = 2; i < 4; ++i, y += 20)
            g.drawText (utf8 (lines[i]), 6, y, 548, 20, juce::Justification::centredLeft, false);
    });
    save (image, "chinese-text.png");
}

TEST (UiGallery, Controls)
{
    CorvaneLookAndFeel lf;
    auto image = sheet (420, 250, [&] (juce::Graphics& g)
    {
        caption (g, "TextButton: normal, highlighted, pressed, on", 10, 4);
        // No mouse reaches a button that is painted off screen, so the hover and pressed states
        // come from these two fields instead of the arguments JUCE passes in.
        struct StateButton : juce::TextButton
        {
            bool over = false, down = false;
            void paintButton (juce::Graphics& gg, bool, bool) override
            {
                getLookAndFeel().drawButtonBackground (gg, *this, findColour (getToggleState() ? buttonOnColourId : buttonColourId), over, down);
                getLookAndFeel().drawButtonText (gg, *this, over, down);
            }
        };
        const char* texts[] = { "连接", "断开连接", "发送", "MIDI 学习" };
        for (int i = 0; i < 4; ++i)
        {
            StateButton b;
            b.setButtonText (utf8 (texts[i]));
            b.over = i == 1;
            b.down = i == 2;
            // The last button shows the on state: being toggled makes paintButton() pick
            // buttonOnColourId, which is set here for this button alone.
            if (i == 3)
            {
                b.setClickingTogglesState (true);
                b.setToggleState (true, juce::dontSendNotification);
                b.setColour (juce::TextButton::buttonOnColourId, Palette::surface);
            }
            place (g, b, lf, { 10 + i * 100, 18, 90, 26 });
        }
        caption (g, "ComboBox 24 and 12 high; TextEditor; Label", 10, 52);
        juce::ComboBox box;
        box.addItem (utf8 ("Ogg Vorbis 编码"), 1);
        box.setSelectedId (1, juce::dontSendNotification);
        place (g, box, lf, { 10, 66, 150, 24 });
        juce::ComboBox small;
        small.addItem ("FLAC", 1);
        small.setSelectedId (1, juce::dontSendNotification);
        place (g, small, lf, { 170, 72, 70, 12 });
        juce::TextEditor editor;
        // The editor is left without text, as the hint shows only while it is empty.
        editor.setTextToShowWhenEmpty (utf8 ("输入聊天消息..."), Palette::textDim);
        editor.setFont (uiFont (13.0f));
        place (g, editor, lf, { 250, 66, 160, 24 });
        juce::Label label ({}, utf8 ("服务器地址"));
        label.setFont (uiFont (11.0f, true));
        label.setColour (juce::Label::textColourId, Palette::textDim);
        place (g, label, lf, { 10, 96, 120, 16 });
        juce::Label plain ({}, utf8 ("用户名 (普通)"));
        plain.setFont (uiFont (11.0f));
        place (g, plain, lf, { 130, 96, 120, 16 });

        // The tracks are near the window colour; in the mixer they sit on strips.
        g.setColour (Palette::surface);
        g.fillRect (0, 130, 420, 120);
        caption (g, "Sliders on a strip: MetroSlider 0 / 0.6, PrelistenSlider 0.3, pan -1 / 0 / 0.5", 10, 118, 400);
        auto slider = [&] (const char* name, double value, juce::Rectangle<int> area)
        {
            juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            s.setName (name);
            // The range follows the first letter, with case: "pan" gets -1 to 1, but
            // "PrelistenSlider" starts with a capital and gets 0 to 1. It must be set before the
            // value, which the slider limits to its range.
            s.setRange (name[0] == 'p' ? -1.0 : 0.0, 1.0);
            s.setValue (value, juce::dontSendNotification);
            s.setColour (juce::Slider::thumbColourId, Palette::sky);
            place (g, s, lf, area);
        };
        slider ("MetroSlider", 0.0, { 10, 134, 120, 16 });
        slider ("MetroSlider", 0.6, { 140, 134, 120, 16 });
        slider ("PrelistenSlider", 0.3, { 270, 134, 120, 16 });
        slider ("pan", -1.0, { 10, 158, 120, 16 });
        slider ("pan", 0.0, { 140, 158, 120, 16 });
        slider ("pan", 0.5, { 270, 158, 120, 16 });

        caption (g, "ScrollBar: idle, under the mouse; vertical slider (base look)", 10, 180, 400);
        juce::ScrollBar bar (true);
        bar.setRangeLimits (0.0, 100.0);
        bar.setCurrentRange (20.0, 30.0);
        juce::Graphics::ScopedSaveState s (g);
        // The look-and-feel is called directly so that the hover flag can be chosen. The thumb's
        // start and length are passed in by hand: 206 is 10 pixels below the top of a 50 pixel
        // track, in line with a range starting at 20 of 100.
        lf.drawScrollbar (g, bar, 10, 196, 10, 50, true, 206, 18, false, false);
        lf.drawScrollbar (g, bar, 30, 196, 10, 50, true, 216, 18, true, false);
        juce::Slider vertical (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        // No range is set, so JUCE's default of 0 to 10 applies and the thumb stands at 60
        // percent.
        vertical.setValue (6.0);
        place (g, vertical, lf, { 60, 194, 24, 54 });
    });
    save (image, "controls.png");
}

TEST (UiGallery, Flags)
{
    // The last four entries are not country codes: an unassigned pair, an empty string, three
    // letters, and a known code with a space in front.
    const char* codes[] = { "CN", "HK", "TW", "JP", "KR", "VN", "SG", "IN", "US", "CA", "MX", "BR", "AR", "GB", "IE",
                            "FR", "DE", "IT", "ES", "NL", "BE", "AT", "CH", "SE", "PL", "UA", "RU", "AU", "NZ",
                            "zz", "", "ABC", " GB" };
    const int columns = 8, cellW = 110, cellH = 86;
    // Rounds up so that a part-filled last row gets its space: 33 codes in 8 columns need (33 + 7)
    // / 8 = 5 rows.
    const int rows = ((int) std::size (codes) + columns - 1) / columns;
    auto image = sheet (columns * cellW, rows * cellH + 34, [&] (juce::Graphics& g)
    {
        for (int i = 0; i < (int) std::size (codes); ++i)
        {
            // Cells fill from left to right, then down: code 10 goes to column 2 of row 1, at x =
            // 228 and y = 92.
            const int x = 8 + (i % columns) * cellW, y = 6 + (i / columns) * cellH;
            drawCountryFlag (g, { (float) x, (float) y + 14.0f, 64.0f, 44.0f }, codes[i]);
            drawCountryFlag (g, { (float) x + 70.0f, (float) y + 14.0f, 16.0f, 11.0f }, codes[i]);
            drawCountryFlag (g, { (float) x + 70.0f, (float) y + 30.0f, 15.0f, 11.0f }, codes[i]);
            drawCountryFlag (g, { (float) x + 70.0f, (float) y + 46.0f, 12.0f, 9.0f }, codes[i]);
            // The quotes make the empty code and the leading space visible.
            caption (g, "\"" + juce::String (codes[i]) + "\"", x, y, 100);
        }
        caption (g, "64 x 44, and the callers' sizes 16 x 11 (strip), 15 x 11 (listen panel), 12 x 9 (map); last: a 20 x 4 tile",
                 8, rows * cellH + 4, 700);
        drawCountryFlag (g, { 8.0f, (float) rows * cellH + 20.0f, 20.0f, 4.0f }, "ZZ");
    });
    save (image, "flags.png");
}

TEST (UiGallery, FadersAndMeters)
{
    struct FaderCase
    {
        float gain;
        const char* text;
    };
    // The gains are linear and the labels follow 20 * log10(gain): 0.5012 gives -6 dB and 2.0
    // about +6 dB. Zero has no finite value in decibels.
    const FaderCase faders[] = { { 0.0f, "0 (-inf)" }, { 0.1259f, "-18 dB" }, { 0.5012f, "-6 dB" }, { 1.0f, "0 dB" },
                                 { 2.0f, "+6 dB" } };
    const float levels[] = { 0.0f, 0.05f, 0.3f, 1.0f, 2.0f };
    // Declared outside the paint function so that it outlives the faders, which are handed
    // pointers to its mapper and learn manager.
    CorvaneJuceProcessor processor; // its MIDI mapper and learn manager
    auto& learnManager = processor.midiLearnManager;
    auto& mapper = *processor.midiMapper;

    auto image = sheet (960, 290, [&] (juce::Graphics& g)
    {
        g.fillAll (Palette::surface); // the strips' colour
        int x = 8;
        for (auto& f : faders)
        {
            VbFader fader;
            fader.setSize (64, 240);
            fader.setValue (f.gain);
            paintAt (g, fader, x, 24, f.text);
            x += 72;
        }
        {
            // A learn armed for this fader's parameter: the pulsing frame and its caption.
            VbFader fader;
            fader.setSize (64, 240);
            fader.setValue (0.7f);
            fader.setMidiLearn (&mapper, &learnManager, "masterVol");
            // The learn is pending only while this one picture is painted. Cancelling it straight
            // after lets the next step begin from the menu with nothing armed.
            learnManager.startLearn ("masterVol", {});
            paintAt (g, fader, x, 24, "learn pending");
            learnManager.cancelLearn();
            x += 80;

            // A controller learned from the menu: its message on show, then the mapped frame.
            fader.handleLearnMenuResult (1);
            learnManager.tryLearn (7, 1, MidiMsgType::CC);
            learnManager.deliverLearned();
            paintAt (g, fader, x, 24, "learned");
            x += 80;
            VbFader mapped;
            mapped.setSize (64, 240);
            mapped.setValue (1.3f);
            // This fader took no part in the learn and shares only the parameter id with the one
            // before. It therefore shows the mapping without the message, and has to come after
            // the learn has been delivered.
            mapped.setMidiLearn (&mapper, &learnManager, "masterVol");
            paintAt (g, mapped, x, 24, "mapped");
            x += 80;
        }
        for (auto level : levels)
        {
            VuMeter meter;
            meter.setSize (22, 240);
            // The second level is half the first, so the two can be told apart in the picture.
            meter.setLevels (level, level * 0.5f);
            // The test calls tick() itself, so the picture depends on a fixed number of steps and
            // not on a timer.
            for (int i = 0; i < 12; ++i)
                meter.tick();
            paintAt (g, meter, x, 24, juce::String (level, 2));
            x += 40;
        }
        VuMeter tiny;
        // A size far below the usual one, to show how the meter draws when there is hardly any
        // room.
        tiny.setSize (8, 12);
        tiny.setLevels (2.0f, 2.0f);
        tiny.tick();
        paintAt (g, tiny, x, 24, "8 x 12");
    });
    save (image, "faders-and-meters.png");
}
