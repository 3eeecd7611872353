#pragma once

#include <string>
#include <vector>

// The addresses the stand-in xdg-open of this test process was given, oldest first.
std::vector<std::string> sessionPanelsBrowserOpens();
