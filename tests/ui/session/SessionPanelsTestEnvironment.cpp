// Every test process of this folder gets a home, cache and configuration folder of its own,
// and a stand-in xdg-open first on PATH that only logs what it was given: no test touches the
// user's folders or opens a real browser.
#include "SessionPanelsTestEnvironment.h"

#include "PrivateTestHome.h"

namespace
{
const testsupport::PrivateTestHome& home()
{
    static const testsupport::PrivateTestHome h ("trosil-ui-session-tests", true);
    return h;
}

const testsupport::PrivateTestHome& early = home(); // before main: PATH is set before any test runs
} // namespace

std::vector<std::string> sessionPanelsBrowserOpens()
{
    std::vector<std::string> out;
    for (const auto& call : home().xdgOpenCalls())
        out.insert (out.end(), call.begin(), call.end());
    return out;
}
