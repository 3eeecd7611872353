// Pictures of the chat panel for people to look at: every kind of line under a topic, and the
// emoji menu. The files go to $TROSIL_UI_GALLERY_DIR when it is set (docs/ui-gallery is made
// that way), else to a temporary folder. Drawn at twice the size, as on a high-density screen.
#include "ChatPanelTestSupport.h"

#include <gtest/gtest.h>

using namespace chattest;
using Access = ChatPanelTestAccess;

namespace
{
// Component sizes and positions stay in logical units. Only image sizes and drawing offsets are
// multiplied by this.
constexpr float scale = 2.0f;

// The variable that picks the folder also decides whether pictures survive the test. When it is
// unset, save deletes each file after checking it.
bool keepFiles() { return juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {}).isNotEmpty(); }

juce::File galleryFile (const char* name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    auto folder = dir.isNotEmpty() ? juce::File (dir) : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("trosil-chat-gallery");
    folder.createDirectory();
    return folder.getChildFile (name);
}

// The size check must come before the deletion. A missing file has size 0, so a failed write shows
// up here as well as a nearly empty picture.
void save (const juce::Image& image, const char* name)
{
    const auto file = galleryFile (name);
    savePng (image, file);
    EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
    if (! keepFiles())
        file.deleteFile();
}

// Mixes Chinese, English and emoji, lines with and without a user, one line without a time, and
// one long enough to wrap. Both pictures use the same content.
void fillChat (ChatPanel& panel)
{
    using K = ChatLineKind;
    panel.setConnected();
    panel.setTopic (utf8 ("今晚主题：A 调布鲁斯即兴 🎸 欢迎旁听"));
    panel.addMessage (line (K::Topic, "lin@10.0.0.x", "lin 将房间主题设为：今晚主题：A 调布鲁斯即兴 🎸 欢迎旁听", "20:58"));
    panel.addMessage (line (K::Join, "alice@203.0.113.x", "alice 加入了房间", "21:00"));
    panel.addMessage (line (K::Message, "alice@203.0.113.x", "大家好！今晚谁来贝斯？😀", "21:01"));
    panel.addMessage (line (K::Message, "Bob_Drums@198.51.100.x", "I'm on drums, BPM 100 okay?", "21:01"));
    panel.addMessage (line (K::Action, "lin@10.0.0.x", "调好了吉他 🎸", "21:02"));
    panel.addMessage (line (K::PrivateMessage, "alice@203.0.113.x", "下一段你来 solo 吧 👍", "21:03"));
    panel.addMessage (line (K::Notice, "", "[服务器] BPM 已从 120 变更为 100", "21:04"));
    panel.addMessage (line (K::Message, "ninbot", "!vote bpm 100 passed", "21:04"));
    panel.addMessage (line (K::Part, "carol@192.0.2.x", "carol 离开了房间", "21:06"));
    panel.addMessage (line (K::Notice, "", "错误：无效指令，请检查格式。", ""));
    panel.addMessage (line (K::Message, "alice@203.0.113.x",
                            "这一行很长，用来看自动换行：Let's keep the groove going until the next interval starts ❤️", "21:07"));
    Access::input (panel).setText (utf8 ("好的 🔥"), false);
}
} // namespace

TEST (ChatPanelGallery, EveryKindOfLineUnderATopic)
{
    ChatFixture f (268, 560);
    fillChat (*f.panel);
    const auto image = snapshot (*f.panel, scale);
    save (image, "chat-panel.png");
}

TEST (ChatPanelGallery, TheEmojiMenu)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    ChatFixture f (268, 560);
    juce::Component window;
    window.setSize (268, 560);
    window.addAndMakeVisible (*f.panel);
    fillChat (*f.panel);
    ASSERT_TRUE (showWithFocus (window, f.input()));

    // The menu is a desktop window of its own, so it is found by comparing the windows after the
    // click with those noted here.
    const auto before = desktopWindows();
    Access::emojiButton (*f.panel).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }));
    // Becomes null if the menu is deleted while messages are pumped, which the check below catches
    // before the menu is used.
    juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
    pumpFor (std::chrono::milliseconds (100));
    ASSERT_NE (menu, nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey)); // highlight the first item
    pumpFor (std::chrono::milliseconds (50));
    const auto menuImage = menu->createComponentSnapshot (menu->getLocalBounds(), true, scale);

    // The panel with the menu where it opened, relative to the panel's window.
    const auto menuPos = menu->getScreenPosition() - window.getScreenPosition();
    // The sheet grows to hold whatever part of the menu reaches past the panel, plus a margin of
    // 8. A menu at x 100 that is 200 wide gives max(268, 300) + 8 = 308, or 616 pixels at double
    // size.
    const int w = juce::jmax (268, menuPos.x + menu->getWidth()) + 8, h = juce::jmax (560, menuPos.y + menu->getHeight()) + 8;
    juce::Image sheet (juce::Image::ARGB, (int) (w * scale), (int) (h * scale), true);
    {
        // The block ends the Graphics before the sheet is saved, so all drawing is finished by
        // then.
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff080a0f));
        g.drawImageAt (snapshot (*f.panel, scale), 0, 0);
        // A menu that opened left of or above the window has a negative offset, which is drawn at
        // 0 to keep it on the sheet.
        g.drawImageAt (menuImage, (int) (juce::jmax (0, menuPos.x) * scale), (int) (juce::jmax (0, menuPos.y) * scale));
    }
    save (sheet, "chat-emoji-menu.png");
    // Closes the menu and lets that take effect while the panel it belongs to still exists.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (std::chrono::milliseconds (50));
    window.removeAllChildren();
}
