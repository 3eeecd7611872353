// The whole window at 1120 x 796 in its main states, saved as PNG into
// $TROSIL_UI_GALLERY_DIR when that is set (docs/ui-gallery is made that way).
#include "EditorProbe.h"
#include "EditorTestSupport.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

using namespace editortest;
using testsupport::HttpReply;
using testsupport::ScriptedHttpServer;

namespace
{
// Renders the whole editor at scale 1.0, so one image pixel is one layout unit and callers can
// compare the image size with the window's. The image is returned whether or not a folder is set;
// only the writing depends on it.
juce::Image snapshot (CorvaneJuceEditor& e, const juce::String& name)
{
    const juce::Image image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    if (dir.isNotEmpty())
    {
        const juce::File file = juce::File (dir).getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        // A juce::FileOutputStream on an existing file starts at its end, so an old picture has to
        // go first or the new PNG would land behind its bytes.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // EXPECT and not ASSERT: the function returns a value, and ASSERT needs a void one.
        EXPECT_TRUE (out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}

// Builds one JSON reply body. Country and city are appended as plain bytes, which keeps UTF-8
// names intact. Nothing is escaped, so a quote or backslash in a name would break the JSON.
// std::to_string writes six decimals: 52.52 becomes 52.520000.
std::string located (const char* code, const char* country, const char* city, double lat, double lon)
{
    return juce::String::formatted ("{\"status\":\"success\",\"countryCode\":\"%s\",\"country\":\"", code).toStdString() + country
         + "\",\"city\":\"" + city + "\",\"lat\":" + std::to_string (lat) + ",\"lon\":" + std::to_string (lon) + "}";
}
} // namespace

TEST (EditorGallery, Lobby)
{
    EditorFixture f;
    f.tick();
    const auto image = snapshot (f.ed(), "editor-lobby");
    EXPECT_EQ (image.getWidth(), 1120);
    EXPECT_EQ (image.getHeight(), 796);
}

TEST (EditorGallery, ConnectedRoom)
{
    // Declared before the fixture, so it is destroyed after it and outlives the processor that
    // asks it.
    ScriptedHttpServer geo;
    geo.setFallback (HttpReply::status (404, "Not Found"));
    geo.enqueue (HttpReply::ok (located ("DE", "德国", "Berlin", 52.52, 13.4)));
    geo.enqueue (HttpReply::ok (located ("JP", "日本", "Tokyo", 35.68, 139.69)));
    geo.enqueue (HttpReply::ok (located ("US", "美国", "Seattle", 47.6, -122.3)));
    geo.enqueue (HttpReply::ok (located ("CN", "中国", "上海", 31.23, 121.47)));

    EditorFixture f (false, geo.url ("/json/"));
    auto& p = f.proc();
    p.infoStripVisible = true;
    p.setLastUsername ("xiaoming");
    p.currentServer = "jam.example.org:2049";
    p.lastServerList = { ServerListEntry { "jam", "jam.example.org", 2049, 4, 8 } };
    f.setUsers ({ remoteUser ("jan@81.2.3.x", { { "Gitarre", 0.3f } }), remoteUser ("yuki@133.1.2.xx", { { "keys", 0.1f }, { "vox", 0.2f } }),
                  remoteUser ("sam@24.16.0.x", { { "drums", 0.6f } }), remoteUser ("ninbot@1.2.3.4", { { "bot" } }) });
    auto& s = p.sessionInfo;
    // The numbers agree with each other: 96000 / 16 gives 6000 per beat, so position 30000 is
    // exactly where beat 5 starts, counting from 0.
    s.bpm = 120.0f;
    s.bpi = 16;
    s.beat = 5;
    s.intervalLength = 96000;
    s.intervalPosition = 30000;
    s.intervalCount = 3;
    s.sessionPositionMs = 125000;
    f.setEngineStatus (0);
    f.open();
    f.postLine ({ ChatLineKind::Join, "yuki@133.1.2.xx", "yuki 加入了房间", "21:04" });
    f.postLine ({ ChatLineKind::Message, "jan@81.2.3.x", "大家好，今晚来点蓝调？", "21:05" });
    f.postLine ({ ChatLineKind::Message, "sam@24.16.0.x", "好啊，12 小节 E 调", "21:05" });
    f.postLine ({ ChatLineKind::Action, "yuki@133.1.2.xx", "调音中", "21:06" });
    f.postLine ({ ChatLineKind::Notice, {}, "[服务器] BPM 已从 110 变更为 120", "21:06" });
    f.post (Event (Event::Topic { "今晚主题：蓝调即兴" }));
    for (int i = 0; i < 12; ++i)
        f.tick();
    // Waits for the lookups before the picture is taken. The result is not used, so a timeout
    // shows only in the picture.
    pumpUntil ([&] { return p.geoIpService->changeCounter.load() >= 4; }, 8000);
    f.tick();
    const auto image = snapshot (f.ed(), "editor-connected");
    EXPECT_EQ (image.getWidth(), 1120);
}

TEST (EditorGallery, ListeningAndTerms)
{
    EditorFixture f;
    auto& e = f.ed();
    f.tick();
    e.startListening ("jam.example.org", 2049, u8 ("周末蓝调房"));
    f.proc().listenMode = true;
    f.setEngineStatus (0);
    f.setUsers ({ remoteUser ("jan@81.2.3.x"), remoteUser ("yuki@133.1.2.xx") });
    f.post (Event (Event::ListenState { ListenPhase::Listening, "jam.example.org", 2049, {} }));
    f.tick();
    snapshot (e, "editor-listening");

    f.proc().listenMode = false;
    f.setEngineStatus (-3);
    f.post (Event (Event::ListenState { ListenPhase::Ended, {}, 0, {} }));
    f.setPrompt (true, "欢迎来到本服务器。\n\n1. 请尊重其他乐手。\n2. 录音可能被公开。\n\n点击“同意并进入”即表示接受以上条款。");
    f.tick();
    // Stops here without a prompt, so that no picture without the terms is saved as editor-terms.
    ASSERT_TRUE (probe::promptShowing (e));
    snapshot (e, "editor-terms");
}
