/*
 * Pins down the fixed table that ties OSC addresses to parameters, ranges and channels, along with
 * the decibel and pan conversions that go with it. The table is read by row and each address is
 * looked up again, so position and address must lead to each other. Row order is part of what is
 * tested: controls come first and telemetry follows, so a row inserted in the middle shifts the
 * indices expected here. No server or socket takes part.
 */
#include <gtest/gtest.h>

#include "OscAddressMap.h"

#include <map>

TEST (OscAddressMap, TableRowsInOrder)
{
    const OscAddressMap map;
    ASSERT_EQ (map.size(), 44);
    // The controls take 7 + 4 x 5 = 27 rows, and 7 + 2 + 8 telemetry rows bring the table to 44.
    EXPECT_EQ (OscAddressMap::numControlEntries, 27);

    // Kinds by row: 7 master and metronome controls, 4 x 5 local controls, 7 session values,
    // 2 master meters, 4 x 2 local meters.
    std::map<OscEntryKind, int> kinds;
    for (int i = 0; i < map.size(); ++i)
    {
        const auto& e = map.entryAt (i);
        ++kinds[e.kind];
        // This round trip also rules out duplicates: if two rows shared an address, the lookup
        // could match just one of them.
        EXPECT_EQ (map.indexOf (e.address), i) << e.address;
        EXPECT_TRUE (e.address.startsWith ("/Corvane/")) << e.address;
        EXPECT_EQ (e.kind == OscEntryKind::Telemetry, i >= OscAddressMap::numControlEntries) << i;
    }
    // Master and metronome each give a linear and a dB volume row; each local channel gives those
    // two and a pan.
    EXPECT_EQ (kinds[OscEntryKind::ParameterValue], 4 + 4 * 3);
    EXPECT_EQ (kinds[OscEntryKind::ParameterToggle], 2 + 4);
    EXPECT_EQ (kinds[OscEntryKind::MetronomePan], 1);
    EXPECT_EQ (kinds[OscEntryKind::LocalSolo], 4);
    EXPECT_EQ (kinds[OscEntryKind::Telemetry], 7 + 2 + 8);

    struct Row
    {
        int index;
        const char* address;
        const char* paramId;
        OscEntryKind kind;
        float min, max;
        int channel;
        bool isDb, isPan;
    };
    using K = OscEntryKind;
    // Addresses count local channels from 1, while paramId and channel count from 0, with -1 for
    // rows outside a local channel. A channel's controls start at 7 + 5 x channel, so the pan of
    // channel 2 is row 7 + 10 + 2 = 19, under local/3.
    const Row rows[] = {
        { 0, "/Corvane/master/volume", "masterVol", K::ParameterValue, 0, 1, -1, false, false },
        { 1, "/Corvane/master/volume/db", "masterVol", K::ParameterValue, -100, 6, -1, true, false },
        { 2, "/Corvane/master/mute", "masterMute", K::ParameterToggle, 0, 1, -1, false, false },
        { 3, "/Corvane/metro/volume", "metroVol", K::ParameterValue, 0, 1, -1, false, false },
        { 4, "/Corvane/metro/volume/db", "metroVol", K::ParameterValue, -100, 6, -1, true, false },
        { 5, "/Corvane/metro/pan", "", K::MetronomePan, 0, 1, -1, false, true },
        { 6, "/Corvane/metro/mute", "metroMute", K::ParameterToggle, 0, 1, -1, false, false },
        { 7, "/Corvane/local/1/volume", "localVol_0", K::ParameterValue, 0, 1, 0, false, false },
        { 8, "/Corvane/local/1/volume/db", "localVol_0", K::ParameterValue, -100, 6, 0, true, false },
        { 9, "/Corvane/local/1/pan", "localPan_0", K::ParameterValue, 0, 1, 0, false, true },
        { 10, "/Corvane/local/1/mute", "localMute_0", K::ParameterToggle, 0, 1, 0, false, false },
        { 11, "/Corvane/local/1/solo", "", K::LocalSolo, 0, 1, 0, false, false },
        { 19, "/Corvane/local/3/pan", "localPan_2", K::ParameterValue, 0, 1, 2, false, true },
        { 26, "/Corvane/local/4/solo", "", K::LocalSolo, 0, 1, 3, false, false },
        { 27, "/Corvane/session/bpm", "", K::Telemetry, 0, 999, -1, false, false },
        { 30, "/Corvane/session/status", "", K::Telemetry, 0, 10, -1, false, false },
        { 32, "/Corvane/session/codec", "", K::Telemetry, 0, 0, -1, false, false },
        { 33, "/Corvane/session/samplerate", "", K::Telemetry, 0, 192000, -1, false, false },
        { 34, "/Corvane/master/vu/left", "", K::Telemetry, 0, 1, -1, false, false },
        { 36, "/Corvane/local/1/vu/left", "", K::Telemetry, 0, 1, 0, false, false },
        { 43, "/Corvane/local/4/vu/right", "", K::Telemetry, 0, 1, 3, false, false },
    };
    for (const auto& r : rows)
    {
        const auto& e = map.entryAt (r.index);
        EXPECT_EQ (e.address, juce::String (r.address)) << r.index;
        EXPECT_EQ (e.paramId, juce::String (r.paramId)) << r.index;
        EXPECT_EQ (e.kind, r.kind) << r.index;
        EXPECT_EQ (e.min, r.min) << r.index;
        EXPECT_EQ (e.max, r.max) << r.index;
        EXPECT_EQ (e.channel, r.channel) << r.index;
        EXPECT_EQ (e.isDb, r.isDb) << r.index;
        EXPECT_EQ (e.isPan, r.isPan) << r.index;
    }
}

TEST (OscAddressMap, LookupIsExact)
{
    const OscAddressMap map;
    EXPECT_EQ (map.indexOf ("/Corvane/local/4/solo"), 26);
    // The lookup trims no slash, folds no case and knows no channel outside 1 to 4. Addresses of
    // remote users are not in this table either.
    for (const char* miss : { "/Corvane/local/4/solo/", "/corvane/local/4/solo", "/Corvane/Local/4/solo",
                              "/Corvane/local/5/solo", "/Corvane/local/0/volume", "Corvane/master/volume", "",
                              "/Corvane/remote/1/volume", "/Corvane/session/connect" })
        EXPECT_EQ (map.indexOf (miss), -1) << miss;
}

TEST (OscAddressMap, DecibelsAndPans)
{
    // -100 dB and below is silence, an exact zero; just above it the formula applies, 10^(-99.9 /
    // 20) = 1.0116e-5.
    EXPECT_EQ (dbToGain (-100.0f), 0.0f);
    EXPECT_EQ (dbToGain (-120.0f), 0.0f);
    EXPECT_NEAR (dbToGain (-99.9f), 1.0116e-5f, 1e-8f);
    EXPECT_FLOAT_EQ (dbToGain (0.0f), 1.0f);
    EXPECT_NEAR (dbToGain (6.0f), 1.9953f, 1e-4f);

    EXPECT_EQ (gainToDb (0.0f), -100.0f);
    // By the formula 0.0001 is -80 dB, yet it gives the floor, while a gain of 0.001 still
    // converts back to -60 dB.
    EXPECT_EQ (gainToDb (0.0001f), -100.0f);
    EXPECT_NEAR (gainToDb (dbToGain (-60.0f)), -60.0f, 1e-3f);
    EXPECT_FLOAT_EQ (gainToDb (1.0f), 0.0f);
    EXPECT_NEAR (gainToDb (2.0f), 6.0206f, 1e-4f);

    // Pan is 2 x unit - 1, so the centre 0.5 gives exactly 0.
    EXPECT_EQ (OscAddressMap::panFromUnit (0.0f), -1.0f);
    EXPECT_EQ (OscAddressMap::panFromUnit (0.5f), 0.0f);
    EXPECT_EQ (OscAddressMap::panFromUnit (1.0f), 1.0f);
    EXPECT_EQ (OscAddressMap::panToUnit (-1.0f), 0.0f);
    EXPECT_EQ (OscAddressMap::panToUnit (0.0f), 0.5f);
    EXPECT_EQ (OscAddressMap::panToUnit (1.0f), 1.0f);
}
