// The lobby shows the rooms of a list served over HTTP, and the map places the players whose
// addresses a (scripted) geo-IP service located. Everything stays on 127.0.0.1.
#include <gtest/gtest.h>

#include "GeoIpService.h"
#include "ScriptedHttpServer.h"
#include "ServerBrowserOverlay.h"
#include "ServerListFetcher.h"
#include "WorldMapPanel.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;

namespace
{
// Reads the whole file as raw bytes through TROSIL_SOURCE_DIR, so the result does not depend on
// the working directory. A file that cannot be opened ends in a failed test later on, not here.
std::string fixture (const char* name)
{
    std::ifstream in (std::string (TROSIL_SOURCE_DIR) + "/tests/discovery/fixtures/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls on the test's own thread and sleeps 2 ms between tries, so it gives up after 10 seconds at
// the earliest. done is not called again once it has returned true, which lets a predicate hand
// over a result as a side effect.
bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}
} // namespace

TEST (LobbyEndToEnd, ListsTheRoomsOfTheServedList)
{
    ScriptedHttpServer server;
    // Queued before the fetch starts, so that the reply is there when the request arrives.
    server.enqueue (HttpReply::ok (fixture ("serverlist.txt")));
    ServerListFetcher fetcher;
    fetcher.start (server.url ("/serverlist.php"));
    ServerListResult result;
    ASSERT_TRUE (waitFor ([&] { return fetcher.poll (result); }));
    ASSERT_TRUE (result.error.empty()) << result.error;
    ASSERT_FALSE (result.entries.empty());

    trosil::ServerBrowserOverlay overlay;
    overlay.showLoading();
    overlay.setRooms (result.entries, result.error);
    EXPECT_FALSE (overlay.isStatusVisible());
    ASSERT_EQ (overlay.getNumRows(), (int) result.entries.size());
    EXPECT_EQ (overlay.addressForRow (0), juce::String ("jam.example.org:2049"));
    EXPECT_EQ (trosil::ServerBrowserOverlay::detailsLine (overlay.getRooms()[0]),
               juce::String::fromUTF8 ("jam.example.org   ·   3/8 人   ·   120 BPM / 16 BPI"));
}

TEST (MapEndToEnd, PlacesThePlayersTheServiceLocated)
{
    ScriptedHttpServer server;
    server.enqueue (HttpReply::ok (R"({"status":"success","countryCode":"DE","country":"德国","city":"Berlin","lat":52.52,"lon":13.4})"));
    server.enqueue (HttpReply::ok (R"({"status":"success","countryCode":"JP","country":"日本","city":"Tokyo","lat":35.68,"lon":139.69})"));
    trosil::GeoIpService::Settings settings;
    settings.baseAddress = server.url ("/json/");
    trosil::GeoIpService geo (settings);

    // The third address lies in a private range. Two scripted replies have to be enough for three
    // players, and the connection count below shows that this one caused no request.
    const juce::String players[] = { "jan@81.2.3.x", "yuki@133.1.2.xx", "lan@192.168.1.5" };
    for (const auto& p : players)
        geo.request (trosil::GeoIpService::ipFromUserName (p));
    ASSERT_TRUE (waitFor ([&] { return geo.changeCounter.load() == 2; }));
    EXPECT_EQ (server.connectionsAccepted(), 2);

    // The markers as the editor builds them: the own one first, then every player.
    std::vector<trosil::MapMarker> markers;
    // Two connections were all there were, so the own location comes without one; it still has to
    // count as located for the total of 3 below.
    const auto own = geo.ownLocation();
    markers.push_back ({ juce::String::fromUTF8 ("我"), own.countryCode, own.countryName, own.lat, own.lon, true });
    for (const auto& p : players)
    {
        // The private address has no located answer, so its marker is in the list but not in the
        // scene: 4 markers, 3 placed, 2 links.
        const auto r = geo.lookupCached (trosil::GeoIpService::ipFromUserName (p));
        markers.push_back ({ p.upToFirstOccurrenceOf ("@", false, false), r.countryCode, r.city.isNotEmpty() ? r.city : r.countryName,
                             r.lat, r.lon, false });
    }

    trosil::WorldMapPanel panel;
    panel.setSize (900, 240);
    panel.setMarkers (markers);
    EXPECT_EQ (trosil::WorldMapPanel::countLocated (markers), 3);
    const auto map = trosil::WorldMapPanel::mapArea (900, 240);
    const auto view = panel.computeViewBounds (map.getWidth(), map.getHeight());
    const auto scene = trosil::WorldMapPanel::layoutScene (markers, view, map);
    ASSERT_EQ (scene.markers.size(), 3u);
    EXPECT_EQ (scene.links.size(), 2u);

    const juce::Image image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    for (const auto& placed : scene.markers)
    {
        // The snapshot has scale 1 and the scene was laid out in panel coordinates, so drawAt is
        // directly a pixel. placed.index leads back to the list, since skipped markers shift the
        // positions in scene.markers.
        const auto p = placed.drawAt.roundToInt();
        EXPECT_EQ (image.getPixelAt (p.x, p.y), juce::Colour (markers[(size_t) placed.index].isSelf ? 0xfff59e0b : 0xff10b981))
            << markers[(size_t) placed.index].name;
    }
}
