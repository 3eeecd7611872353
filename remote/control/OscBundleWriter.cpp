/*
 * Builds the bundles as liblo objects and turns them into bytes only when they are sent. The typed
 * adders wrap one value in a message and pass it to add, which opens a new bundle once the running
 * byte count would pass the datagram limit. writeDatagrams ends in clear, so the writer can be
 * filled again at once.
 */
#include "OscBundleWriter.h"

namespace
{
// "#bundle\0" and the time tag.
constexpr size_t kBundleHeaderBytes = 16;
// Each element carries its size in front of it.
constexpr size_t kElementSizeBytes = 4;
} // namespace

OscBundleWriter::OscBundleWriter()
{
    scratch.reserve (256);
}

OscBundleWriter::~OscBundleWriter()
{
    clear();
}

void OscBundleWriter::addFloat (const char* address, float value)
{
    lo_message m = lo_message_new();
    lo_message_add_float (m, value);
    add (address, m);
}

void OscBundleWriter::addInt (const char* address, int32_t value)
{
    lo_message m = lo_message_new();
    lo_message_add_int32 (m, value);
    add (address, m);
}

void OscBundleWriter::addString (const char* address, const char* utf8)
{
    lo_message m = lo_message_new();
    lo_message_add_string (m, utf8);
    add (address, m);
}

void OscBundleWriter::add (const char* address, lo_message message)
{
    // Size field plus encoded message: "/a" with one float takes 4 + 4 + 4 + 4 = 16 bytes, which
    // brings a fresh bundle to 32.
    const size_t element = kElementSizeBytes + lo_message_length (message, address);
    if (bundles.empty() || currentBytes + element > maxDatagramBytes)
    {
        bundles.push_back (lo_bundle_new (LO_TT_IMMEDIATE));
        currentBytes = kBundleHeaderBytes;
    }
    // The bundle takes the message (and a copy of the address).
    if (lo_bundle_add_message (bundles.back(), address, message) != 0)
    {
        lo_message_free (message);
        return;
    }
    currentBytes += element;
    ++messageCount;
}

void OscBundleWriter::writeDatagrams (const std::function<void (const void*, size_t)>& send)
{
    for (lo_bundle bundle : bundles)
    {
        size_t size = lo_bundle_length (bundle);
        scratch.resize (size);
        if (lo_bundle_serialise (bundle, scratch.data(), &size) != nullptr)
            send (scratch.data(), size);
    }
    clear();
}

void OscBundleWriter::clear()
{
    // Frees the messages along with the bundle that took them over.
    for (lo_bundle bundle : bundles)
        lo_bundle_free_recursive (bundle);
    bundles.clear();
    currentBytes = 0;
    messageCount = 0;
}
