// The room actions behind the panels' callbacks and the world map's marker feed.
#include "EditorProbe.h"
#include "EditorTestSupport.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

using namespace editortest;
using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;

// A name of nothing but blanks counts as empty, and the refusal comes before any change: no
// command goes out, and the server, the label and the listening view stay as they were.
TEST (EditorActions, JoinRoomNeedsAUserName)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    e.startListening ("jam.example.org", 2050, u8 ("周末房"));
    // Drains the ConnectListen that startListening pushed; otherwise the check for an empty queue
    // below would fail.
    f.commands();
    // startListening has set this to the listened room, so a marker value no join could write
    // shows that the refused join left it alone.
    p.currentServer = "kept:1";

    probe::typeUserName (e, "   ");
    e.joinRoom ("other.example.org:2049");
    EXPECT_TRUE (f.commands().empty());
    EXPECT_EQ (p.currentServer, "kept:1");
    // The spectator view stays.
    EXPECT_TRUE (e.isListening());
    EXPECT_EQ (e.getListenHostPort(), "jam.example.org:2050");
    EXPECT_TRUE (probe::mixerListening (e));
    EXPECT_EQ (probe::barRoomText (e), u8 ("周末房"));
}

TEST (EditorActions, JoinRoomLeavesTheSpectatorViewAndConnects)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    e.startListening ("jam.example.org", 2050, u8 ("周末房"));
    // Fills the lobby's listen state by hand, so that the checks for an empty host and row -1 at
    // the end have something to clear.
    e.getRoomBrowser().setListenState (ListenPhase::Connecting, "jam.example.org", 2050);
    f.commands();

    // The name is trimmed before it is sent and remembered, while the password keeps its spaces,
    // which may be part of it.
    probe::typeUserName (e, u8 ("  小明 "));
    probe::typePassword (e, " pass word ");
    e.joinRoom ("other.example.org:2050");
    const auto connects = f.commandsOf<Command::Connect>();
    ASSERT_EQ (connects.size(), 1u);
    EXPECT_EQ (connects[0].host, "other.example.org:2050");
    EXPECT_EQ (connects[0].user, "小明");
    EXPECT_EQ (connects[0].password, " pass word ");
    EXPECT_EQ (p.currentServer, "other.example.org:2050");
    // u8 is the helper from editortest, not the literal prefix. A juce::String has to be built
    // with fromUTF8 here, because its plain const char* constructor expects ASCII.
    EXPECT_EQ (p.getLastUsername(), u8 ("小明"));

    EXPECT_FALSE (e.isListening());
    EXPECT_TRUE (e.getListenHostPort().isEmpty());
    EXPECT_TRUE (e.getListenLabel().isEmpty());
    EXPECT_TRUE (probe::barRoomText (e).isEmpty());
    EXPECT_FALSE (probe::mixerListening (e));
    EXPECT_TRUE (e.getRoomBrowser().getListenHost().empty());
    EXPECT_EQ (e.getRoomBrowser().getListenedRow(), -1);
}

TEST (EditorActions, ListeningAndLeaving)
{
    EditorFixture f;
    auto& e = f.ed();
    auto& p = f.proc();

    // An empty label shows host:port.
    e.startListening ("jam.example.org", 2050, {});
    // commandsOf drains the whole queue, including commands of other kinds, so each call in this
    // test counts only what was pushed since the one before.
    auto listens = f.commandsOf<Command::ConnectListen>();
    ASSERT_EQ (listens.size(), 1u);
    EXPECT_EQ (listens[0].host, "jam.example.org");
    EXPECT_EQ (listens[0].port, 2050);
    EXPECT_TRUE (e.isListening());
    EXPECT_EQ (e.getListenLabel(), "jam.example.org:2050");
    EXPECT_EQ (probe::barRoomText (e), "jam.example.org:2050");
    EXPECT_EQ (probe::mixerListenLabel (e), "jam.example.org:2050");
    // The listening view shows at once, but it counts as connected only when a ListenState event
    // with the Listening phase has been handled by a tick.
    EXPECT_FALSE (probe::mixerListenConnected (e));
    EXPECT_EQ (p.currentServer, "jam.example.org:2050");

    e.stopListening();
    EXPECT_EQ (f.commandsOf<Command::LeaveListen>().size(), 1u);
    EXPECT_FALSE (e.isListening());
    EXPECT_TRUE (e.getListenHostPort().isEmpty());
    EXPECT_TRUE (probe::barRoomText (e).isEmpty());
    EXPECT_FALSE (probe::mixerListening (e));

    // The lobby's default listen button.
    e.listenDefaultRoom();
    listens = f.commandsOf<Command::ConnectListen>();
    ASSERT_EQ (listens.size(), 1u);
    // ConnectListen carries host and port separately, whereas Connect takes both as one
    // "host:port" string.
    EXPECT_EQ (listens[0].host, CorvaneJuceEditor::defaultServerHost().toStdString());
    EXPECT_EQ (listens[0].port, 2049);
    EXPECT_EQ (e.getListenLabel(), "Trosil (" + CorvaneJuceEditor::defaultServerAddress() + ")");
}

TEST (EditorActions, JoinListenedRoomAfterItEnded)
{
    EditorFixture f;
    auto& e = f.ed();
    // Needed for every join below: without a user name joinRoom sends nothing.
    probe::typeUserName (e, "bob");

    // Nothing listened: the default server.
    e.joinListenedRoom();
    auto connects = f.commandsOf<Command::Connect>();
    ASSERT_EQ (connects.size(), 1u);
    EXPECT_EQ (connects[0].host, CorvaneJuceEditor::defaultServerAddress().toStdString());
    EXPECT_EQ (CorvaneJuceEditor::defaultServerAddress(), "ninbot.com:2049");

    e.startListening ("jam.example.org", 2050, u8 ("周末房"));
    f.post (Event (Event::ListenState { ListenPhase::Connecting, "jam.example.org", 2050, {} }));
    f.tick();
    EXPECT_TRUE (probe::mixerListening (e));
    // The Ended event carries no host and port 0, so the join below can only work from the address
    // the editor kept. stopListening, in contrast, clears that address.
    f.post (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
    f.tick();
    EXPECT_FALSE (e.isListening());
    EXPECT_TRUE (probe::barRoomText (e).isEmpty());
    f.commands();

    e.joinListenedRoom();
    connects = f.commandsOf<Command::Connect>();
    ASSERT_EQ (connects.size(), 1u);
    EXPECT_EQ (connects[0].host, "jam.example.org:2050");
}

TEST (EditorActions, LobbyJoinAndOtherForwards)
{
    EditorFixture f;
    auto& e = f.ed();
    probe::typeUserName (e, "bob");

    e.openRoomBrowser();
    f.commands();
    // Joining from the lobby also closes it; the connection itself is the same Connect command as
    // in joinRoom.
    e.joinFromBrowser ("room.example.org:2051");
    EXPECT_FALSE (e.getRoomBrowser().isOpen());
    EXPECT_FALSE (e.getRoomBrowser().isVisible());
    auto connects = f.commandsOf<Command::Connect>();
    ASSERT_EQ (connects.size(), 1u);
    EXPECT_EQ (connects[0].host, "room.example.org:2051");

    e.pushRoutingMode (2);
    const auto modes = f.commandsOf<Command::ClearClientMode>();
    ASSERT_EQ (modes.size(), 1u);
    EXPECT_EQ (modes[0].routingMode, 2);

    // The lobby's listen buttons react while not connected, or while a spectator session runs.
    f.setEngineStatus (0);
    e.openRoomBrowser();
    // Status 0 without listenMode is a player's session, so listening is off. No tick runs between
    // these steps: openRoomBrowser itself has to work out the availability each time.
    EXPECT_FALSE (e.getRoomBrowser().isListenAvailable());
    f.proc().listenMode = true;
    e.openRoomBrowser();
    EXPECT_TRUE (e.getRoomBrowser().isListenAvailable());
}

TEST (EditorActions, DebugLogReport)
{
    // createTempFile only picks an unused name and creates nothing on disk, hence the
    // createDirectory here and the replaceWithText below.
    const auto dir = juce::File::createTempFile ("editor-dir");
    ASSERT_TRUE (dir.createDirectory());
    const auto file = juce::File::createTempFile (".log");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const juce::String failed = u8 ("调试日志保存失败（无法创建日志文件）");

    // Success is judged by the file being there: an empty path, a directory and a missing file all
    // give the failure text.
    EXPECT_EQ (CorvaneJuceEditor::debugLogReport (""), failed);
    EXPECT_EQ (CorvaneJuceEditor::debugLogReport (dir.getFullPathName().toStdString()), failed);
    EXPECT_EQ (CorvaneJuceEditor::debugLogReport ("/nonexistent/trosil-debug.log"), failed);
    EXPECT_EQ (CorvaneJuceEditor::debugLogReport (file.getFullPathName().toStdString()),
               u8 ("调试日志已保存：") + file.getFullPathName());
    dir.deleteRecursively();
    file.deleteFile();

    // The real one writes into this test's private home and reports in the chat.
    EditorFixture f;
    f.ed().exportDebugLog();
    // Has to stop the test when it fails, since back() on an empty history is undefined.
    ASSERT_FALSE (f.proc().chatHistory.empty());
    const ChatLine& line = f.proc().chatHistory.back();
    EXPECT_EQ (line.kind, ChatLineKind::Notice);
    EXPECT_TRUE (line.user.empty());
    EXPECT_TRUE (line.time.empty());
    const juce::String text = u8 (line.text.c_str());
    ASSERT_TRUE (text.startsWith (u8 ("调试日志已保存："))) << line.text;
    // The separator is the full-width colon, so an ordinary colon inside the path does not cut it.
    const juce::File written (text.fromFirstOccurrenceOf (u8 ("："), false, false));
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_TRUE (written.getFileName().startsWith ("trosil-debug-"));
}

TEST (EditorNames, BotsAndDisplayNames)
{
    struct Case
    {
        const char* name;
        bool bot;
        const char* shown;
    } cases[] = {
        { "NinBot@1.2.3.4", true, "NinBot" },
        { "JAMBOT", true, "JAMBOT" },
        { "ninjam_bob@1.2.3.x", true, "ninjam_bob" },
        { "ninja@1.2.3.4", false, "ninja" },
        { "bob@ninbot", false, "bob" },
        { "alice@81.2.3.4", false, "alice" },
        { "a@b@81.2.3.4", false, "a@b" },
        { "@81.2.3.4", false, "@81.2.3.4" },
        { "plain", false, "plain" },
    };
    for (const auto& c : cases)
    {
        // Only the part before the @ decides, whatever its case: "bob@ninbot" is no robot, and
        // "ninja" falls short of the prefix that "ninjam_bob" matches.
        EXPECT_EQ (CorvaneJuceEditor::isBotUserName (c.name), c.bot) << c.name;
        EXPECT_EQ (CorvaneJuceEditor::displayNameOf (c.name), c.shown) << c.name;
    }
}

namespace
{
// Builds a successful geo-IP reply as JSON. The texts go in unescaped, so they must not contain
// quotes or backslashes.
std::string located (const char* code, const char* country, const char* city, double lat, double lon)
{
    return std::string ("{\"status\":\"success\",\"countryCode\":\"") + code + "\",\"country\":\"" + country
         + "\",\"city\":\"" + city + "\",\"lat\":" + std::to_string (lat) + ",\"lon\":" + std::to_string (lon) + "}";
}
} // namespace

TEST (EditorMap, OwnLocationIsAskedOnTheTwelfthTick)
{
    // Declared before the fixture and so destroyed after it: the server outlives the service that
    // asks it.
    ScriptedHttpServer server;
    // The own-location request gets this 404, so the count at the end also shows that a failed
    // request is not repeated by later ticks.
    server.setFallback (HttpReply::status (404, "Not Found"));
    EditorFixture f (true, server.url ("/json/"));
    // pumpFor runs the message loop, where the editor's own timer would add ticks to the eleven
    // counted here.
    f.ed().stopTimer(); // only the test's ticks count
    for (int i = 0; i < 11; ++i)
        f.tick();
    // Gives a request sent too early the time to arrive; checking at once could miss it.
    pumpFor (100);
    EXPECT_EQ (server.connectionsAccepted(), 0);
    f.tick();
    ASSERT_TRUE (server.waitForRequests (1));
    // No address stands between "/json/" and the query: the service then locates the caller
    // itself.
    EXPECT_NE (server.request (0).find ("GET /json/?fields="), std::string::npos);
    for (int i = 0; i < 40; ++i)
        f.tick();
    pumpFor (300);
    EXPECT_EQ (server.connectionsAccepted(), 1) << "asked once";
}

TEST (EditorMap, MarkersFromTheGeoCache)
{
    // A scripted geo-IP service on 127.0.0.1, answering in the order of the first requests,
    // which the test makes itself (the service asks each address once, whoever asks again).
    ScriptedHttpServer server;
    server.setFallback (HttpReply::status (404, "Not Found"));
    server.enqueue (HttpReply::ok (located ("DE", "德国", "", 52.52, 13.4)));
    server.enqueue (HttpReply::ok (located ("FR", "法国", "Paris", 48.86, 2.35)));
    server.enqueue (HttpReply::ok (located ("JP", "日本", "Tokyo", 35.68, 139.69)));
    server.enqueue (HttpReply::ok (located ("CN", "中国", "上海", 31.23, 121.47)));
    server.enqueue (HttpReply::ok (located ("KR", "韩国", "Seoul", 37.57, 126.98)));

    // The editor stays closed for now, so that its own requests cannot take the queued replies out
    // of order.
    EditorFixture f (false, server.url ("/json/"));
    auto& geo = *f.proc().geoIpService;
    for (const char* ip : { "81.2.3.1", "82.2.3.4", "133.1.2.1" })
        geo.request (ip);
    geo.requestOwnLocation();
    // The counter rises with each answer: three addresses and the own location make 4.
    ASSERT_TRUE (pumpUntil ([&] { return geo.changeCounter.load() == 4; }));

    f.setUsers ({ remoteUser ("ninbot@1.2.3.4"), remoteUser ("jan@81.2.3.x"), remoteUser ("[Listen]ghost@82.2.3.4"),
                  remoteUser ("lan@192.168.1.5"), remoteUser ("yuki@133.1.2.xx"), remoteUser ("a@b@134.1.2.3") });
    f.setEngineStatus (0);
    f.open();
    auto& e = f.ed();
    probe::typeUserName (e, "  Bob ");
    e.userNameChanged ("Bob");

    // A copy, so it has to be fetched again after each change. No tick has run yet: opening the
    // editor and the name change must have built these markers.
    auto markers = e.getWorldMap().getMarkers();
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[0].name, u8 ("(Bob) 我"));
    EXPECT_EQ (markers[0].place, u8 ("上海"));
    EXPECT_TRUE (markers[0].isSelf);
    // A robot, a spectator (located or not), a private address and a name without an address
    // get no marker.
    EXPECT_EQ (markers[1].name, "jan");
    EXPECT_EQ (markers[1].countryCode, "DE");
    EXPECT_EQ (markers[1].place, u8 ("德国")); // no city: the country
    EXPECT_FALSE (markers[1].isSelf);
    EXPECT_EQ (markers[2].name, "yuki");
    EXPECT_EQ (markers[2].place, "Tokyo");

    // A new player is asked about, and placed once the answer is in.
    f.setUsers ({ remoteUser ("jan@81.2.3.x"), remoteUser ("kim@83.2.3.4") });
    f.post (Event (Event::UsersChanged {}));
    f.tick();
    // The own marker and jan, whose place is already cached; kim waits for the answer.
    EXPECT_EQ (e.getWorldMap().getMarkers().size(), 2u);
    ASSERT_TRUE (pumpUntil ([&] { return geo.changeCounter.load() == 5; }));
    // No event is posted this time: the tick has to notice the new answer by itself.
    f.tick();
    markers = e.getWorldMap().getMarkers();
    ASSERT_EQ (markers.size(), 3u);
    EXPECT_EQ (markers[2].name, "kim");
    EXPECT_EQ (markers[2].countryCode, "KR");
    EXPECT_NE (server.request (4).find ("GET /json/83.2.3.4?"), std::string::npos);
    EXPECT_EQ (server.connectionsAccepted(), 5);

    // Disconnected: only the own marker; an empty name gives "我" alone.
    probe::typeUserName (e, "");
    e.userNameChanged ("");
    // The user snapshot still holds jan and kim, so it is the status, not an empty roster, that
    // removes their markers.
    f.setEngineStatus (-3);
    f.tick();
    markers = e.getWorldMap().getMarkers();
    ASSERT_EQ (markers.size(), 1u);
    EXPECT_EQ (markers[0].name, u8 ("我"));
}

TEST (EditorMap, NoGeoServiceKeepsTheMarkers)
{
    EditorFixture f;
    auto& e = f.ed();
    const auto before = e.getWorldMap().getMarkers();
    // With the service gone, the connected status, the new roster and its event would all call for
    // new markers, yet the tick must leave the list as it is, not empty it.
    f.proc().geoIpService.reset();
    f.setEngineStatus (0);
    f.setUsers ({ remoteUser ("jan@81.2.3.4") });
    f.post (Event (Event::UsersChanged {}));
    f.tick();
    EXPECT_EQ (e.getWorldMap().getMarkers(), before);
}
