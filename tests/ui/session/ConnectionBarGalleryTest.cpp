// Renders the connection bar, its tools menu and bubble, the terms prompt and the info strip
// to PNG files for people to look at. The files go to $TROSIL_UI_GALLERY_DIR when it is set
// (docs/ui-gallery is made that way), else to a temporary folder that is removed again.
// Everything is drawn at twice the size, as on a high-density screen.
#include "ConnectionBarTestSupport.h"

#include "LicenseDialog.h"
#include "Palette.h"
#include "SessionInfoStrip.h"
#include "UiFont.h"

using namespace bartest;

namespace
{
// Each test fills a component with fixed data, paints it to an image and passes that to save,
// which writes one PNG and checks its size. Tests with several states stack their images in a
// Sheet first. Images are measured in pixels and components in unscaled units, so a component's
// size or position has to be multiplied by this factor before it is used in an image.
constexpr float scale = 2.0f;

// Has to agree with the choice of folder in galleryDirectory: if it said false for a folder named
// by the variable, save would delete that folder with everything in it.
bool keepFiles() { return juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {}).isNotEmpty(); }

juce::File galleryDirectory()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    // Without the variable each call makes a new folder with a random name, so save calls this
    // once and keeps the result for writing and for removal.
    auto folder = dir.isNotEmpty() ? juce::File (dir)
                                   : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("trosil-session-gallery-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    return folder;
}

void save (const juce::Image& image, const char* name)
{
    auto folder = galleryDirectory();
    const auto file = folder.getChildFile (name);
    // A JUCE FileOutputStream continues at the end of an existing file, so an old picture has to
    // go first or the new one would be appended to it.
    file.deleteFile();
    {
        // The inner block closes the stream, which writes out its buffer before the file size is
        // read below.
        juce::FileOutputStream out (file);
        // A fatal gtest assertion returns from this function only, and needs it to return void;
        // the calling test carries on.
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
    if (! keepFiles())
        folder.deleteRecursively();
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

// Rows of snapshots with a caption above each, on the window colour.
struct Sheet
{
    // Pixel width of the widest image so far; narrower rows leave window colour at their right.
    int width = 0;
    std::vector<std::pair<juce::String, juce::Image>> rows;

    void add (const juce::String& caption, juce::Image image)
    {
        width = juce::jmax (width, image.getWidth());
        rows.emplace_back (caption, std::move (image));
    }

    juce::Image render() const
    {
        const int captionHeight = (int) (18 * scale);
        // Adds up the same steps that y takes below; change one and the other must follow, or the
        // last rows are cut off. The five info strips, 22 high and so 44 pixels each, give 12 + 5
        // * (36 + 44 + 12) = 472.
        int height = (int) (6 * scale);
        for (const auto& [caption, image] : rows)
            height += captionHeight + image.getHeight() + (int) (6 * scale);
        juce::Image out (juce::Image::ARGB, width, height, true);
        juce::Graphics g (out);
        g.fillAll (Palette::window);
        int y = (int) (6 * scale);
        for (const auto& [caption, image] : rows)
        {
            g.setColour (Palette::textFaint);
            g.setFont (uiFont (10.0f * scale));
            g.drawText (caption, (int) (8 * scale), y, width, captionHeight, juce::Justification::centredLeft, false);
            y += captionHeight;
            g.drawImageAt (image, 0, y);
            y += image.getHeight() + (int) (6 * scale);
        }
        return out;
    }
};

} // namespace

TEST (SessionGallery, ConnectionBarStates)
{
    struct State
    {
        const char* caption;
        // Going by the captions, 0 is connected, 1 connecting, -1 failed, -2 refused and -3 not
        // connected. Listening is a flag of its own and shows even with status -3.
        int status, users;
        bool listening;
        const char* statusText;
        const char* room;
        bool password;
        bool overflow;
        int width;
    } states[] = {
        { "未连接", -3, 0, false, "", "", false, false, 1120 },
        { "连接中", 1, 0, false, "", "", false, false, 1120 },
        { "已连接 · 4 人（工具按钮：通道溢出）", 0, 4, false, "", "", false, true, 1120 },
        { "服务器拒绝（显示密码框）", -2, 0, false, "服务器拒绝：该用户名已在房间中", "", true, false, 1120 },
        { "旁观中 · 房间名", -3, 0, true, "", "Trosil (ninbot.com:2049)", false, false, 1120 },
        { "连接失败，窄窗口（无状态标签）", -1, 0, false, "", "", false, false, 760 },
    };
    Sheet sheet;
    for (const auto& s : states)
    {
        BarFixture f (s.width);
        Access::userField (*f.bar).setText (utf8 ("张三"), false);
        if (s.password)
        {
            Access::passwordToggle (*f.bar).onClick();
            Access::passwordField (*f.bar).setText ("secret", false);
        }
        f.processor->statusText = utf8 (s.statusText);
        f.bar->setRoomText (utf8 (s.room));
        f.bar->setStripsOverflow (s.overflow);
        // Comes last, so the status text, room and overflow are already in place when the bar
        // takes on its state.
        f.bar->setStatus (s.status, s.users, s.listening);
        sheet.add (utf8 (s.caption), snapshot (*f.bar));
    }
    save (sheet.render(), "connection-bar.png");
}

TEST (SessionGallery, ToolsMenuOpen)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    BarFixture f;
    f.processor->infoStripVisible = true;
    f.bar->setHostSyncState (1);
    f.bar->setStatus (0, 3, false);
    f.processor->sessionInfo.bpm = 120.0f; // the video page item shows in a session
    f.processor->sessionInfo.bpi = 16;
    juce::Component window;
    window.setSize (1120, 52);
    window.addAndMakeVisible (*f.bar);
    showOnDesktop (window, *f.bar);
    // Taken after the bar's own window is on the desktop, so the menu is the only newcomer to
    // find.
    const auto before = desktopWindows();

    f.bar->showToolsMenu();
    ASSERT_TRUE (pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }));
    // The menu may delete itself while the message loop runs; the safe pointer then turns null,
    // and the assertion below catches it before any use.
    juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
    pumpFor (std::chrono::milliseconds (200)); // let it lay out and paint
    ASSERT_NE (menu.getComponent(), nullptr);
    // The menu is a desktop window of its own and not in the bar's snapshot, so the two are joined
    // by hand at their distance on the screen.
    const auto offset = menu->getScreenPosition() - window.getScreenPosition();
    const auto menuImage = menu->createComponentSnapshot (menu->getLocalBounds(), true, scale);

    // The picture grows to the right only if the menu plus a margin of 12 passes 1120; below, the
    // margin is always added.
    const int width = juce::jmax (1120, offset.x + menu->getWidth() + 12);
    const int height = juce::jmax (52, offset.y + menu->getHeight()) + 12;
    juce::Image image (juce::Image::ARGB, (int) ((float) width * scale), (int) ((float) height * scale), true);
    {
        juce::Graphics g (image);
        g.fillAll (Palette::window);
        g.drawImageAt (snapshot (*f.bar), 0, 0);
        g.drawImageAt (menuImage, (int) (offset.x * scale), (int) (offset.y * scale));
    }
    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissing takes effect through the message loop, so the menu must be gone before the bar
    // and processor it belongs to are destroyed.
    pumpUntil ([&] { return menu.getComponent() == nullptr; });
    window.removeChildComponent (f.bar.get());
    save (image, "tools-menu.png");
}

TEST (SessionGallery, Bubbles)
{
    Sheet sheet;
    {
        BarFixture f;
        juce::Component window;
        window.setSize (1120, 796); // the editor's size: the bubble picks its side by the room there
        window.addAndMakeVisible (*f.bar);
        f.bar->showUserNameRequired();
        ASSERT_NE (f.bar->getBubble(), nullptr);
        // The bubble is drawn inside the window, so the top 110 of its 796 units show it together
        // with the bar.
        sheet.add (utf8 ("用户名提醒（3200 ms）"), window.createComponentSnapshot ({ 0, 0, 1120, 110 }, true, scale));
        window.removeChildComponent (f.bar.get());
    }
    {
        BarFixture f;
        juce::Component window;
        window.setSize (1120, 796); // the editor's size: the bubble picks its side by the room there
        window.addAndMakeVisible (*f.bar);
        f.processor->hostBpm = 120.2f;
        // 120.2 and 119.9 both round to 120, yet toggling sync gives the mismatch bubble.
        f.processor->sessionInfo.bpm = 119.9f;
        f.bar->toggleDawSync();
        ASSERT_NE (f.bar->getBubble(), nullptr);
        sheet.add (utf8 ("DAW 同步：速度不一致（3000 ms）"), window.createComponentSnapshot ({ 0, 0, 1120, 110 }, true, scale));
        window.removeChildComponent (f.bar.get());
    }
    save (sheet.render(), "bar-bubbles.png");
}

TEST (SessionGallery, TermsPrompt)
{
    CorvaneLookAndFeel lookAndFeel;
    CorvaneJuceProcessor processor;
    // The editor under the prompt: its background and some text to see the veil over.
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (Palette::window);
            g.setColour (Palette::text);
            g.setFont (uiFont (28.0f, true));
            for (int y = 90; y < getHeight(); y += 120)
                g.drawText (juce::String::fromUTF8 ("混音台 · 聊天 · 节拍条"), 0, y, getWidth(), 40,
                            juce::Justification::centred, false);
        }
    } editor;
    // JUCE components without a look-and-feel use their parent's, so this one call covers the bar
    // and the dialog too.
    editor.setLookAndFeel (&lookAndFeel);
    editor.setSize (1120, 796);
    ConnectionBar bar (processor);
    editor.addAndMakeVisible (bar);
    bar.setBounds (0, 0, 1120, 52);
    bar.setStatus (1, 0, false);
    LicenseDialog dialog;
    // Added hidden and after the bar, so it lies in front once show makes it appear.
    editor.addChildComponent (dialog);
    dialog.setBounds (editor.getLocalBounds());

    juce::String terms = utf8 ("欢迎来到本服务器！进入房间之前，请仔细阅读并同意以下条款：\n\n");
    const char* clauses[] = {
        "本服务器上的所有演奏可能会被录音，并以知识共享署名-相同方式共享许可协议公开发布；",
        "请尊重房间中的其他乐手，不得发布辱骂、歧视或任何违法内容，违者将被管理员踢出房间；",
        "每个人的音频会在一个小节之后传给其他人，请跟着节拍器演奏，而不是跟着别人的声音；",
        "旁观者不会上传音频，但其用户名会出现在房间的用户列表中，并可以参与聊天；",
        "服务器管理员可以随时更改房间的速度（BPM）和每个循环的节拍数（BPI）；",
    };
    // Five rounds of the five clauses, numbered through from 1 to 4 * 5 + 4 + 1 = 25.
    for (int round = 0; round < 5; ++round)
        for (int i = 0; i < 5; ++i)
            terms << juce::String (round * 5 + i + 1) << ". " << utf8 (clauses[i]) << "\n";
    terms << utf8 ("\n点击“同意并进入”即表示你已阅读并接受以上全部条款。");
    dialog.show (terms);

    save (snapshot (editor), "terms-prompt.png");
    editor.setLookAndFeel (nullptr);
}

TEST (SessionGallery, InfoStrip)
{
    CorvaneLookAndFeel lookAndFeel;
    struct Case
    {
        const char* caption;
        int width;
        // 3725000 ms is 1 h 2 min 5 s, the case beyond an hour. A capacity of 0 stands for a room
        // that is not in the public list, and sync runs from 0 for none over 1 for waiting to 2
        // for in sync.
        int intervals, elapsedMs, beat, bpi, sync;
        bool standalone;
        int users, capacity;
    } cases[] = {
        { "未连接（全部为横线）", 1120, 0, 0, 0, 0, 0, false, 0, 0 },
        { "插件中，等待对齐，房间不在公共列表", 1120, 7, 95000, 2, 16, 1, false, 3, 0 },
        { "插件中，同步中，5/8 人，一小时以上", 1120, 236, 3725000, 11, 16, 2, false, 5, 8 },
        { "独立程序（无 DAW 同步，署名从 396 开始）", 1120, 12, 61000, 0, 8, 0, true, 2, 16 },
        { "窄条（从右侧截断，无署名）", 330, 12, 61000, 0, 8, 2, false, 2, 16 },
    };
    Sheet sheet;
    for (const auto& c : cases)
    {
        SessionInfoStrip strip;
        strip.setLookAndFeel (&lookAndFeel);
        strip.setSize (c.width, 22);
        strip.set (c.intervals, c.elapsedMs, c.beat, c.bpi, c.sync, c.standalone, c.users, c.capacity);
        sheet.add (utf8 (c.caption), snapshot (strip));
        strip.setLookAndFeel (nullptr);
    }
    save (sheet.render(), "info-strip.png");
}
