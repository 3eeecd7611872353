/*
 * Free functions that create a VideoCompanion and forward to it, adding no checks or locks; the
 * thread rules of the companion's methods therefore apply to callers here too.
 */
#include "VideoCompanionHooks.h"

#include "VideoCompanion.h"

ServicePtr<corvane::VideoCompanion> makeVideoCompanion (CorvaneJuceProcessor& processor)
{
    return makeService<corvane::VideoCompanion> (processor);
}

bool isVideoCompanionActive (const corvane::VideoCompanion& companion)
{
    return companion.isActive();
}

void videoCompanionRosterChanged (corvane::VideoCompanion& companion, std::vector<NJClient::RemoteUserInfo> users)
{
    companion.onRosterChanged (std::move (users));
}

void videoCompanionBufferDelay (corvane::VideoCompanion& companion, int milliseconds)
{
    companion.setBufferDelay (milliseconds);
}
