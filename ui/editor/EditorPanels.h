#pragma once

// The panels the editor owns. A panel that has not landed yet comes from standin/.
#include "BeatBar.h"
#include "ChannelStripArea.h"
#include "ChatPanel.h"
#include "ServerBrowserOverlay.h"
#include "WorldMapPanel.h"
#include "standin/ConnectionBar.h"
#include "standin/LicenseDialog.h"
#include "standin/SessionInfoStrip.h"
