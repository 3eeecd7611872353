#pragma once

// The panels the editor owns. A panel that has not landed yet comes from standin/.
#include "ServerBrowserOverlay.h"
#include "WorldMapPanel.h"
#include "standin/BeatBar.h"
#include "standin/ChannelStripArea.h"
#include "standin/ChatPanel.h"
#include "standin/ConnectionBar.h"
#include "standin/LicenseDialog.h"
#include "standin/SessionInfoStrip.h"
