#include "Local_Channel.h"

#include "WavFileWriter.h"

Local_Channel::~Local_Channel()
{
    FreeSessionState();
}

void Local_Channel::FreeSessionState()
{
    delete m_wav;
    m_wav = nullptr;
    m_bq.Clear();
    m_new_interval = true;
    m_samples_encoded = 0.0;
}
