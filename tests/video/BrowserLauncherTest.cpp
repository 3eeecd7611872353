// Opening the page: xdg-open (the stand-in on PATH) gets the address as its one argument,
// nothing of ours is inherited, and addresses that are not plain URLs are refused.
#include "BrowserLauncher.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

TEST (BrowserLauncher, AcceptsOnlyHttpAddressesOfUrlCharacters)
{
    struct Case
    {
        const char* url;
        bool safe;
    };
    const Case cases[] = {
        { "https://video.example.com/video/?room=cv-40967246c3e79fcd&push=%E5%BC%A0&wsPort=7170&ad=0&autostart#password=6d15b178d3ac0e7b", true },
        { "http://127.0.0.1:8080/video/", true },
        { "https://h/p?a=(1)~!$'*+,;=@[]", true },
        { "file:///etc/passwd", false },
        { "--help", false },
        { "javascript:alert(1)", false },
        { "https://h/a b", false },
        { "https://h/a\"b", false },
        { "https://h/$(reboot)", true }, // harmless: no shell ever sees it
        { "https://h/`id`", false },
        { "https://h/a\nb", false },
        { "https://h/\xE5\xBC\xA0", false },
        { "https://h/a<b>", false },
        { "https://h/a\\b", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BrowserLauncher::isSafeUrl (c.url), c.safe) << c.url;
}

TEST (BrowserLauncher, StartsXdgOpenWithTheAddressAloneAndNoDescriptorOfOurs)
{
    videotest::clearXdgOpenCalls();
    // A descriptor without close-on-exec, as a host may have many.
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (s, 0);
    ASSERT_EQ (::dup2 (s, 57), 57);
    ::setenv ("TROSIL_XDG_PROBE_FD", "57", 1);

    const std::string url = "https://video.example.com/video/?room=cv-1&push=a%20b&ad=0&autostart#password=ab";
    {
        BrowserLauncher launcher;
        ASSERT_TRUE (launcher.open (url));
        ASSERT_TRUE (videotest::waitForXdgOpenCalls (1));
        EXPECT_FALSE (launcher.open ("https://h/a b")); // refused before anything starts
    }
    ::unsetenv ("TROSIL_XDG_PROBE_FD");
    ::close (57);
    ::close (s);

    const auto calls = videotest::xdgOpenCalls();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0], std::vector<std::string> { url });
    const auto probe = videotest::xdgOpenSawProbe();
    ASSERT_EQ (probe.size(), 1u);
    EXPECT_FALSE (probe[0]) << "xdg-open inherited a descriptor of the host";
}
