#pragma once

// The panels the editor owns.
#include "BeatBar.h"
#include "ChannelStripArea.h"
#include "ChatPanel.h"
#include "ConnectionBar.h"
#include "LicenseDialog.h"
#include "ServerBrowserOverlay.h"
#include "SessionInfoStrip.h"
#include "WorldMapPanel.h"
