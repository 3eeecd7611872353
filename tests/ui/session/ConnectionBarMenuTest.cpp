// The tools menu as built, what each chosen id does, the about box, and a result that arrives
// after the bar is gone.
#include "ConnectionBarTestSupport.h"

#include "MidiMapper.h"

#include <cmath>

using namespace bartest;

namespace
{
// Turns the top level into one comparable list: entries with a parent are left out and a separator
// becomes "---", so a single vector comparison checks texts, order and grouping together. A
// submenu's own title has no parent and stays in the list.
std::vector<juce::String> topLevelTexts (const std::vector<MenuEntry>& entries)
{
    std::vector<juce::String> out;
    for (const auto& e : entries)
        if (e.parent.isEmpty())
            out.push_back (e.separator ? juce::String ("---") : e.text);
    return out;
}

// A plug-in processor unless told otherwise; the wrapper type is fixed at construction.
std::unique_ptr<CorvaneJuceProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    // The AudioProcessor constructor reads this setting, so it has to be in place before
    // make_unique runs.
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<CorvaneJuceProcessor>();
    // Put back at once, or a processor built later without this helper would take the type asked
    // for here.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// Goes through the open modal components from index 0 and returns the first alert window, or null
// when there is none. The about box test polls it both ways: until it finds one, then until it
// finds none.
juce::AlertWindow* findAlertWindow()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* w = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            return w;
    return nullptr;
}
} // namespace

TEST (ConnectionBarMenu, ItemsInOrder)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    ConnectionBar bar (*processor);
    ASSERT_NE (processor->midiMapper, nullptr);
    const auto entries = flatten (bar.buildToolsMenu());

    const std::vector<juce::String> expected {
        utf8 ("开启 DAW 走带同步"), utf8 ("音频传输编码"), "---", utf8 ("适配全部通道宽度"), utf8 ("界面缩放"),
        utf8 ("显示全球乐手地图"), utf8 ("显示顶部会话信息栏"), "---", utf8 ("MIDI 控制器映射..."),
        utf8 ("OSC 远程控制配置..."), utf8 ("导出调试快照日志"), "---", utf8 ("关于 Trosil（Trosil 开源项目）"),
    };
    EXPECT_EQ (topLevelTexts (entries), expected);

    // Submenu entries are collected as "parent/text" with their id, in menu order, so an item
    // under the wrong submenu, with a swapped id or out of place fails the comparison.
    std::vector<std::pair<juce::String, int>> sub;
    for (const auto& e : entries)
        if (e.parent.isNotEmpty())
            sub.emplace_back (e.parent + "/" + e.text, e.id);
    const std::vector<std::pair<juce::String, int>> expectedSub {
        { utf8 ("音频传输编码/Vorbis（默认推荐）"), 30 }, { utf8 ("音频传输编码/FLAC（无损）"), 31 },
        { utf8 ("界面缩放/100% (1x)"), 50 }, { utf8 ("界面缩放/150% (1.5x)"), 51 }, { utf8 ("界面缩放/200% (2x)"), 52 },
    };
    EXPECT_EQ (sub, expectedSub);

    for (int id : { 20, 40, 60, 61, 70, 71, 80, 90 })
        EXPECT_NE (findId (entries, id), nullptr) << id;
    for (const auto& e : entries)
        if (! e.separator)
            EXPECT_TRUE (e.enabled) << e.text;
    // Nothing carries the routing ids; the video page needs a session.
    for (int id : { 10, 11, 12, 72 })
        EXPECT_EQ (findId (entries, id), nullptr) << id;
}

TEST (ConnectionBarMenu, DawSyncItemFollowsTheStateAndIsAbsentInTheStandalone)
{
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    ConnectionBar bar (*plugin);
    struct Case
    {
        int state;
        const char* text;
        bool ticked;
    } cases[] = {
        { 0, "开启 DAW 走带同步", false },
        { 1, "DAW 走带同步（等待对齐 · 点击取消）", true },
        { 2, "DAW 走带同步（已开启 · 点击关闭）", true },
        { 3, "开启 DAW 走带同步", true }, // ticked from 1 up; the wording only knows 1 and 2
        { -1, "开启 DAW 走带同步", false },
    };
    for (const auto& c : cases)
    {
        // The menu is built anew for each state because text and tick are settled at build time.
        // The entries must stay alive while item is used, since it points into them.
        bar.setHostSyncState (c.state);
        const auto entries = flatten (bar.buildToolsMenu());
        auto* item = findId (entries, 20);
        ASSERT_NE (item, nullptr) << c.state;
        EXPECT_EQ (item->text, utf8 (c.text)) << c.state;
        EXPECT_EQ (item->ticked, c.ticked) << c.state;
    }

    // Choosing it while armed cancels.
    bar.setHostSyncState (1);
    bar.handleToolsMenuResult (20);
    const auto pushed = drainCommands (*plugin);
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (pushed[0].kind(), CommandKind::CancelHostSync);

    auto standalone = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    ConnectionBar standaloneBar (*standalone);
    const auto entries = flatten (standaloneBar.buildToolsMenu());
    EXPECT_EQ (findId (entries, 20), nullptr);
    // In the standalone the sync item is missing altogether, not just disabled, and the codec
    // submenu moves to the front with no separator before it.
    EXPECT_EQ (topLevelTexts (entries).front(), utf8 ("音频传输编码"));
}

TEST (ConnectionBarMenu, TicksFollowCodecScaleAndPanels)
{
    BarFixture f;
    // Rebuilds the menu on every call, so it reports the state of that moment. A missing item
    // counts as not ticked, so a false result alone does not show that the item exists.
    auto ticked = [&] (int id) {
        const auto entries = flatten (f.bar->buildToolsMenu());
        auto* e = findId (entries, id);
        return e != nullptr && e->ticked;
    };

    EXPECT_TRUE (ticked (30));
    EXPECT_FALSE (ticked (31));
    f.bar->handleToolsMenuResult (31);
    const auto pushed = f.commands();
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (fourccText (pushed[0].as<Command::SetEncoderFormat>()->fourcc), "FLAC");
    EXPECT_FALSE (ticked (30));
    EXPECT_TRUE (ticked (31));
    // The choice lives in the bar: a new bar ticks Vorbis again.
    ConnectionBar fresh (*f.processor);
    const auto freshEntries = flatten (fresh.buildToolsMenu());
    EXPECT_TRUE (findId (freshEntries, 30)->ticked);
    EXPECT_FALSE (findId (freshEntries, 31)->ticked);

    // The scale is matched with a small tolerance: std::nextafter (1.5f, 2.0f) lies about 1.2e-7
    // above 1.5 and still ticks item 51, while 1.5f + 1.0e-4f ticks nothing. Values between the
    // steps, such as 1.25, and 0 tick nothing either.
    struct ScaleCase
    {
        float scale;
        bool t50, t51, t52;
    } scales[] = {
        { 1.0f, true, false, false }, { 1.5f, false, true, false }, { 2.0f, false, false, true },
        { 1.25f, false, false, false }, { std::nextafter (1.5f, 2.0f), false, true, false },
        { 1.5f + 1.0e-4f, false, false, false }, { 0.0f, false, false, false },
    };
    for (const auto& c : scales)
    {
        // Written straight to the processor without telling the bar: the scale and panel ticks are
        // read from there, unlike the codec choice.
        f.processor->scaleFactor = c.scale;
        EXPECT_EQ (ticked (50), c.t50) << c.scale;
        EXPECT_EQ (ticked (51), c.t51) << c.scale;
        EXPECT_EQ (ticked (52), c.t52) << c.scale;
    }

    // The two flags get opposite values and then trade them, so a tick wired to the wrong flag
    // would show.
    f.processor->worldMapVisible = true;
    f.processor->infoStripVisible = false;
    EXPECT_TRUE (ticked (60));
    EXPECT_FALSE (ticked (61));
    f.processor->worldMapVisible = false;
    f.processor->infoStripVisible = true;
    EXPECT_FALSE (ticked (60));
    EXPECT_TRUE (ticked (61));

    // The fit item says when strips overflow, and is never ticked.
    auto fitText = [&] { return findId (flatten (f.bar->buildToolsMenu()), 40)->text; };
    EXPECT_EQ (fitText(), utf8 ("适配全部通道宽度"));
    f.bar->setStripsOverflow (true);
    EXPECT_EQ (fitText(), utf8 ("适配窗口宽度（有溢出通道）"));
    EXPECT_FALSE (ticked (40));
}

TEST (ConnectionBarMenu, ServiceItemsNeedTheirServices)
{
    BarFixture f;
    EXPECT_NE (findId (flatten (f.bar->buildToolsMenu()), 70), nullptr);
    EXPECT_NE (findId (flatten (f.bar->buildToolsMenu()), 71), nullptr);
    // The services go one at a time. Item 71 must survive the loss of the mapper, which shows that
    // each item depends on its own service.
    f.processor->midiMapper.reset();
    EXPECT_EQ (findId (flatten (f.bar->buildToolsMenu()), 70), nullptr);
    EXPECT_NE (findId (flatten (f.bar->buildToolsMenu()), 71), nullptr);
    f.processor->oscServer.reset();
    EXPECT_EQ (findId (flatten (f.bar->buildToolsMenu()), 71), nullptr);
    f.processor->videoCompanion.reset();
    // A connected player session with a tempo and an interval length is otherwise enough for item
    // 72, so only the missing companion can explain its absence.
    f.bar->setStatus (0, 1, false);
    f.processor->sessionInfo.bpm = 120.0f;
    f.processor->sessionInfo.bpi = 16;
    EXPECT_EQ (findId (flatten (f.bar->buildToolsMenu()), 72), nullptr);

    // Without them the ids do nothing.
    const auto before = desktopWindows();
    for (int id : { 70, 71, 72 })
        f.bar->handleToolsMenuResult (id);
    // A window could still open a little later through the message loop, so the loop runs for 50
    // ms before the check that none appeared.
    pumpFor (std::chrono::milliseconds (50));
    EXPECT_EQ (newDesktopWindow (before), nullptr);
    EXPECT_TRUE (f.commands().empty());
}

TEST (ConnectionBarMenu, EachResultId)
{
    BarFixture f;
    auto& p = *f.processor;
    // The callbacks append here in call order, and comparing the whole vector catches a missing
    // call, an extra one and a wrong argument. onConnect and onUserNameChanged are hooked although
    // no case expects them, so a stray call fails.
    std::vector<std::string> calls;
    f.bar->onRoutingModeChanged = [&] (int m) { calls.push_back ("routing " + std::to_string (m)); };
    f.bar->onScaleChanged = [&] (float s) { calls.push_back ("scale " + juce::String (s, 2).toStdString()); };
    f.bar->onFitWidth = [&] { calls.push_back ("fit"); };
    f.bar->onToggleWorldMap = [&] { calls.push_back ("map"); };
    f.bar->onToggleInfoStrip = [&] { calls.push_back ("strip"); };
    f.bar->onExportDebugLog = [&] { calls.push_back ("log"); };
    f.bar->onConnect = [&] (const juce::String&) { calls.push_back ("connect"); };
    f.bar->onUserNameChanged = [&] (const juce::String&) { calls.push_back ("name"); };

    struct Case
    {
        int id;
        std::vector<std::string> calls;
        int routingMode;   // -1: unchanged
        float scale;       // 0: unchanged
        CommandKind kind;  // Connect: nothing pushed
        const char* codec; // for SetEncoderFormat
    } cases[] = {
        { 10, { "routing 0" }, 0, 0, CommandKind::Connect, "" },
        { 11, { "routing 2" }, 2, 0, CommandKind::Connect, "" },
        { 12, { "routing 1" }, 1, 0, CommandKind::Connect, "" },
        { 20, {}, -1, 0, CommandKind::Connect, "" }, // no host tempo: a bubble
        { 30, {}, -1, 0, CommandKind::SetEncoderFormat, "OGGv" },
        { 31, {}, -1, 0, CommandKind::SetEncoderFormat, "FLAC" },
        { 40, { "fit" }, -1, 0, CommandKind::Connect, "" },
        { 50, { "scale 1.00" }, -1, 1.0f, CommandKind::Connect, "" },
        { 51, { "scale 1.50" }, -1, 1.5f, CommandKind::Connect, "" },
        { 52, { "scale 2.00" }, -1, 2.0f, CommandKind::Connect, "" },
        { 60, { "map" }, -1, 0, CommandKind::Connect, "" },
        { 61, { "strip" }, -1, 0, CommandKind::Connect, "" },
        { 80, { "log" }, -1, 0, CommandKind::Connect, "" },
        { 0, {}, -1, 0, CommandKind::Connect, "" },
        { 13, {}, -1, 0, CommandKind::Connect, "" },
        { 99, {}, -1, 0, CommandKind::Connect, "" },
        { -1, {}, -1, 0, CommandKind::Connect, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        calls.clear();
        // 7 and 1.25 are start values that no id sets, so an id that writes 0 or 1.0 still shows
        // as a change. Note that id 11 gives mode 2 and id 12 gives mode 1: the mode is not the id
        // minus 10.
        p.routingMode = 7;
        p.scaleFactor = 1.25f;
        f.bar->handleToolsMenuResult (c.id);
        EXPECT_EQ (calls, c.calls);
        EXPECT_EQ (p.routingMode, c.routingMode < 0 ? 7 : c.routingMode);
        EXPECT_EQ (p.scaleFactor, c.scale == 0 ? 1.25f : c.scale);
        const auto pushed = f.commands();
        if (c.kind == CommandKind::Connect)
            EXPECT_TRUE (pushed.empty());
        else
        {
            ASSERT_EQ (pushed.size(), 1u);
            EXPECT_EQ (fourccText (pushed[0].as<Command::SetEncoderFormat>()->fourcc), c.codec);
        }
    }
    EXPECT_EQ (f.bar->getBubbleText(), utf8 ("宿主 DAW 未提供走带速度信息")); // from id 20

    // Without callbacks every id only changes the processor.
    ConnectionBar bare (*f.processor);
    // Calling an empty std::function throws, so this run shows that the bar checks its callbacks
    // first. The last routing id is 12 and the last scale id is 52, which leaves mode 1 and scale
    // 2.0 for the checks below.
    for (int id : { 10, 11, 12, 40, 50, 51, 52, 60, 61, 80, 0 })
        bare.handleToolsMenuResult (id);
    EXPECT_EQ (p.routingMode, 1);
    EXPECT_EQ (p.scaleFactor, 2.0f);
}

TEST (ConnectionBarMenu, AboutBox)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    BarFixture f;
    const auto options = f.bar->aboutBoxOptions();
    EXPECT_EQ (options.getTitle(), utf8 ("关于 Trosil"));
    EXPECT_EQ (options.getIconType(), juce::MessageBoxIconType::InfoIcon);
    ASSERT_EQ (options.getNumButtons(), 1);
    EXPECT_EQ (options.getButtonText (0), utf8 ("确定"));

    const auto lines = juce::StringArray::fromLines (options.getMessage());
    ASSERT_EQ (lines.size(), 7);
    EXPECT_EQ (lines[0], utf8 ("Trosil 中文版 64 位 VST3 / AU / ASIO 实时网络合奏插件"));
    EXPECT_EQ (lines[1], "");
    EXPECT_EQ (lines[2], utf8 ("作者：Trosil 开源项目"));
    EXPECT_EQ (lines[3], utf8 ("macOS 贡献者：Trosil 开源项目"));
    EXPECT_EQ (lines[4], utf8 ("官方房间主页：https://trosil.example.org/"));
    EXPECT_EQ (lines[5], utf8 ("默认服务器：") + ServerListDefaults::server);
    EXPECT_EQ (lines[6], utf8 ("构建版本：") + JucePlugin_VersionString);
    // A version such as 1.2.3 passes; a suffix such as "-beta" would not.
    EXPECT_TRUE (juce::String (JucePlugin_VersionString).containsOnly ("0123456789."));

    // Item 90 opens it (the framework's window here), asynchronously.
    f.bar->handleToolsMenuResult (90);
    // The window appears only once the message loop has run. The predicate just says that it
    // exists, so the pointer is fetched again afterwards.
    ASSERT_TRUE (pumpUntil ([] { return findAlertWindow() != nullptr; }));
    auto* window = findAlertWindow();
    EXPECT_EQ (window->getName(), utf8 ("关于 Trosil"));
    // The box has to be gone before the test ends, or a later findAlertWindow() could pick it up.
    window->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return findAlertWindow() == nullptr; }));
}

TEST (ConnectionBarMenu, AResultAfterTheBarIsGoneDoesNothing)
{
    BarFixture f;
    int calls = 0;
    f.bar->onFitWidth = [&] { ++calls; };
    auto handler = f.bar->makeToolsMenuHandler();
    // This call with the bar alive is the control: it brings the count to 1, so an unchanged count
    // further down means the handler went quiet, not that it never worked.
    handler (40);
    EXPECT_EQ (calls, 1);

    f.bar->setLookAndFeel (nullptr);
    f.bar.reset();
    // The handler outlives the bar it came from, so a bare pointer inside it would reach freed
    // memory here. The ids cover callbacks (40), commands (30, 31) and dialogs (70, 90).
    for (int id : { 10, 20, 30, 31, 40, 50, 60, 61, 70, 80, 90 })
        handler (id);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (f.commands().empty());
    EXPECT_EQ (f.processor->routingMode, 0);
    EXPECT_EQ (f.processor->scaleFactor, 1.0f);
}

TEST (ConnectionBarMenu, AnItemChosenAfterTheBarIsGoneDoesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    // A host can close the editor while the menu is open; the framework keeps such a menu
    // open, and the user can still choose from it.
    BarFixture f;
    f.processor->hostBpm = 120.0f;
    f.processor->sessionInfo.bpm = 120.0f; // the first item (DAW sync) would arm
    // Held by pointer because the second run deletes the window while the menu is open.
    auto window = std::make_unique<juce::Component>();
    window->setSize (1120, 52);
    window->addAndMakeVisible (*f.bar);
    showOnDesktop (*window, *f.bar);

    // Opens the menu and chooses its first item with the keyboard.
    auto chooseFirstItem = [&] (const std::function<void()>& meanwhile) {
        const auto before = desktopWindows();
        f.bar->showToolsMenu();
        if (! pumpUntil ([&] { return newDesktopWindow (before) != nullptr; }))
            return false;
        // The menu window is deleted once it closes, and a plain pointer would dangle. The
        // SafePointer turns null instead, which is what the wait below watches for.
        juce::Component::SafePointer<juce::Component> menu (newDesktopWindow (before));
        pumpFor (std::chrono::milliseconds (100));
        if (menu == nullptr)
            return false;
        meanwhile();
        // Down highlights the first item and Return chooses it, after meanwhile() has had its
        // chance to delete the bar.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        const bool closed = pumpUntil ([&] { return menu.getComponent() == nullptr; });
        // The chosen id can arrive through the message loop after the menu window is gone, so a
        // little more time lets it land before the caller looks at the commands.
        pumpFor (std::chrono::milliseconds (50));
        return closed;
    };

    // The control run, with the bar alive: the same keys must arm the sync here, or the empty
    // queue after the second run would prove nothing.
    ASSERT_TRUE (chooseFirstItem ([] {}));
    auto pushed = f.commands();
    ASSERT_EQ (pushed.size(), 1u);
    EXPECT_EQ (pushed[0].kind(), CommandKind::ArmHostSync);

    ASSERT_TRUE (chooseFirstItem ([&] {
        window->removeChildComponent (f.bar.get());
        f.bar->setLookAndFeel (nullptr);
        f.bar.reset();
        window.reset();
    }));
    EXPECT_TRUE (f.commands().empty());
}
