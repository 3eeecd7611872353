// Renders the mixer area to PNG files for people to look at: the lobby, the listen panel with
// its players, and a room of six strips with one player opened. The files go to
// $TROSIL_UI_GALLERY_DIR when it is set (docs/ui-gallery is made that way), else to a
// temporary folder, at twice the size as on a high-density screen.
#include "MixerTestSupport.h"
#include "UiTestSupport.h"

using namespace mixertest;

namespace
{
struct MixerGallery : MixerFixture
{
    static juce::File folder()
    {
        // An unset variable reads as an empty string here, which selects the temporary folder.
        const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
        auto f = dir.isNotEmpty() ? juce::File (dir)
                                  : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                        .getChildFile ("trosil-mixer-gallery-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }

    void save (const char* name)
    {
        const auto image = area->createComponentSnapshot (area->getLocalBounds(), true, 2.0f);
        // Without the variable, folder() makes a new random directory on each call. It is called
        // once here, and the clean-up finds the directory again through the file's parent.
        const auto file = folder().getChildFile (name);
        uitest::savePng (image, file);
        EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
        // This repeats the condition used to choose the folder. The deletion is recursive, so it
        // must not run when the variable names a directory of the user's.
        if (juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {}).isEmpty())
            file.getParentDirectory().deleteRecursively();
    }

    // Geo answers for the players' addresses, in the order they are asked.
    void locate (const std::vector<const char*>& answers)
    {
        // Replies are handed out in queue order and carry no address, so the list must match the
        // order in which the players are looked up.
        for (auto* a : answers)
            geoServer.enqueue (testsupport::HttpReply::ok (a));
    }

    bool waitForLookups (uint64_t n)
    {
        // The count is the total since the service was created, not the number since the last
        // wait.
        return pumpUntil ([&] { return processor->geoIpService->changeCounter.load() >= n; });
    }
};

const char* answer (const char* code, const char* name)
{
    // The returned pointers stay valid as more answers are added: the vector is static, and when
    // it grows it moves its strings, which at this length keep their heap buffers.
    static std::vector<std::string> keep;
    keep.push_back (std::string (R"({"status":"success","countryCode":")") + code + R"(","country":")" + name
                    + R"(","city":"","lat":0,"lon":0})");
    return keep.back().c_str();
}
} // namespace

TEST_F (MixerGallery, Lobby)
{
    area->setLocalUserName ("Bob");
    processor->sessionInfo.masterPeakLeft = 0.3f;
    processor->sessionInfo.masterPeakRight = 0.25f;
    for (int i = 0; i < 10; ++i)
        area->updateMeters();
    save ("mixer-lobby.png");
}

TEST_F (MixerGallery, ListenPanel)
{
    // Five answers serve the five players with a public address, in list order: jan gets DE, yuki
    // JP, and so on. The bot, the listener, the LAN address and the names without an address use
    // up none.
    locate ({ answer ("DE", "德国"), answer ("JP", "日本"), answer ("BR", "巴西"), answer ("US", "美国"), answer ("CN", "中国") });
    const std::vector<NJClient::RemoteUserInfo> users {
        user ("ninbot"),
        user ("jan@81.2.3.x"),
        user ("yuki@133.1.2.xx"),
        user ("joão@177.3.4.5"),
        user ("mike_the_drummer@66.1.2.3"),
        user ("\xe5\xb0\x8f\xe6\x9d\x8e@36.1.2.x"),
        user ("[listen]someone@5.6.7.8"),
        user ("a_player_with_a_really_long_name_that_does_not_fit"),
        user ("lan@192.168.1.4"),
        user ("zoe"),
    };
    area->setListenMode (true, true, juce::String (juce::CharPointer_UTF8 ("Trosil (ninbot.com:2049)")));
    area->setListenUsers (users);
    ASSERT_TRUE (waitForLookups (5));
    // The list is given a second time, after the lookups are done, so the picture shows the
    // countries that are known by now.
    area->setListenUsers (users);
    save ("mixer-listen-panel.png");

    area->setListenUsers ({});
    // The second flag is false while the connection is still being made, which gives the other
    // look of the panel.
    area->setListenMode (true, false, {});
    save ("mixer-listen-connecting.png");
}

TEST_F (MixerGallery, SixStripsWithOnePlayerOpened)
{
    locate ({ answer ("DE", "德国"), answer ("JP", "日本"), answer ("CN", "中国") });
    // Six strips of 122 pixels need 732, and the local strip, the master strip and the gaps take
    // 270, so the row fits at 1002 without scrolling.
    area->setSize (6 * 122 + 270, 454);
    area->setLocalUserName ("Bob");
    area->setConnected();
    const std::vector<NJClient::RemoteUserInfo> users {
        user ("ninbot", { { "bot", 0 } }),
        user ("jan@81.2.3.x", { { "guitar", 0, kFlac, true, 1.0f, -0.3f, false, false, 0.9f, 0.7f } }, 1.0f, -0.3f),
        user ("yuki@133.1.2.xx",
              { { "kick", 0, kVorbis, true, 1.4f, 0.0f, false, true, 1.2f, 1.1f },
                { "snare", 1, kVorbis, true, 0.7f, 0.4f, false, false, 0.4f, 0.5f },
                { "bass", 4, kFlac, true, 0.5f, -0.6f, true, false, 0.0f, 0.0f } }),
        user ("\xe5\xb0\x8f\xe6\x9d\x8e@36.1.2.x", { { "vocal", 0, kVorbis, false, 1.0f, 0.0f, false, false, 0.0f, 0.0f } }, 0.6f),
    };
    rebuild (users);
    ASSERT_TRUE (waitForLookups (3));
    // Finished lookups do not reach strips that already exist until this call passes the countries
    // on.
    area->refreshGeo();
    click (area->getRemoteStrip (1).getExpandButton());
    // The row has to hold exactly six strips once the player is opened, or the width chosen above
    // would no longer fit the picture.
    ASSERT_EQ (area->visibleRemoteStripCount(), 6);

    processor->sessionInfo.localChannelPeakLeft[0] = 0.6f;
    processor->sessionInfo.localChannelPeakRight[0] = 0.5f;
    processor->sessionInfo.masterPeakLeft = 1.3f;
    processor->sessionInfo.masterPeakRight = 1.0f;
    for (int i = 0; i < 12; ++i)
        area->updateMeters();
    save ("mixer-strips.png");

    // The same room in the editor's 852 px: the row scrolls.
    area->setSize (852, 454);
    save ("mixer-strips-scrolling.png");
}
