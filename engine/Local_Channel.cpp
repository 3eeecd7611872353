/*
 * Frees what a channel holds for uploading and puts the fields back to their starting values;
 * since each freed pointer is set to null, the destructor can run it again after a session end.
 */
#include "Local_Channel.h"

#include "I_NJEncoder.h"
#include "IntervalDownload.h"
#include "ProtocolMessage.h"
#include "WavFileWriter.h"

Local_Channel::~Local_Channel()
{
    FreeSessionState();
}

void Local_Channel::FreeSessionState()
{
    delete m_encoder;
    m_encoder = nullptr;
    m_encoder_bitrate = 0;
    m_encoder_channels = 0;
    if (m_pending_begin != nullptr)
        m_pending_begin->releaseRef();
    m_pending_begin = nullptr;
    delete m_wav;
    m_wav = nullptr;
    delete m_local_copy;
    m_local_copy = nullptr;
    m_bq.Clear();
    m_new_interval = true;
    m_samples_encoded = 0.0;
}
