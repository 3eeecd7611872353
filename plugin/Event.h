#pragma once

#include "HostSyncNotice.h"
#include "ServerListResult.h"
#include "TaggedRecord.h"

#include <cstdint>
#include <string>
#include <type_traits>

// The kind of an Event; the values are the payload's index in Event's payload list, checked
// below.
enum class EventKind : int32_t
{
    Empty = 0,
    Status = 1,
    UsersChanged = 2,
    Topic = 3,
    ServerList = 4,
    BpmChanged = 5,
    BpiChanged = 6,
    HostSync = 7,
    ListenState = 8
};

// Steps of joining a room as a listener.
enum class ListenPhase : int32_t
{
    Connecting = 0,
    Listening = 1,
    Ended = 2,
    Failed = 3
};

// The payloads of an Event, one per kind; reached as Event::Status and so on.
namespace EventPayloads
{
struct Empty { bool operator== (const Empty&) const = default; };

struct Status
{
    int32_t status = 0; // engine status code
    std::string text {};
    bool operator== (const Status&) const = default;
};

struct UsersChanged { bool operator== (const UsersChanged&) const = default; };

struct Topic
{
    std::string topic {};
    bool operator== (const Topic&) const = default;
};

struct ServerList
{
    ServerListResult result {};
    bool operator== (const ServerList&) const = default;
};

struct BpmChanged
{
    float oldBpm = 0.0f;
    float newBpm = 0.0f;
    bool operator== (const BpmChanged&) const = default;
};

struct BpiChanged
{
    int32_t oldBpi = 0;
    int32_t newBpi = 0;
    bool operator== (const BpiChanged&) const = default;
};

struct HostSync
{
    HostSyncState state = HostSyncState::Off;
    HostSyncReason reason = HostSyncReason::Armed;
    bool operator== (const HostSync&) const = default;
};

struct ListenState
{
    ListenPhase phase = ListenPhase::Connecting;
    std::string host {};
    int32_t port = 0;
    std::string text {};
    bool operator== (const ListenState&) const = default;
};
} // namespace EventPayloads

// A notification from the run thread to the editor through the EventQueue. Strings are UTF-8
// bytes. A default Event (a fresh ring slot) is Empty.
struct Event : TaggedRecord<EventKind,
                             EventPayloads::Empty,
                             EventPayloads::Status,
                             EventPayloads::UsersChanged,
                             EventPayloads::Topic,
                             EventPayloads::ServerList,
                             EventPayloads::BpmChanged,
                             EventPayloads::BpiChanged,
                             EventPayloads::HostSync,
                             EventPayloads::ListenState>
{
    using TaggedRecord::TaggedRecord;

    using Empty = EventPayloads::Empty;
    using Status = EventPayloads::Status;
    using UsersChanged = EventPayloads::UsersChanged;
    using Topic = EventPayloads::Topic;
    using ServerList = EventPayloads::ServerList;
    using BpmChanged = EventPayloads::BpmChanged;
    using BpiChanged = EventPayloads::BpiChanged;
    using HostSync = EventPayloads::HostSync;
    using ListenState = EventPayloads::ListenState;
};

static_assert (Event::kindIs<EventKind::Empty, Event::Empty>);
static_assert (Event::kindIs<EventKind::Status, Event::Status>);
static_assert (Event::kindIs<EventKind::UsersChanged, Event::UsersChanged>);
static_assert (Event::kindIs<EventKind::Topic, Event::Topic>);
static_assert (Event::kindIs<EventKind::ServerList, Event::ServerList>);
static_assert (Event::kindIs<EventKind::BpmChanged, Event::BpmChanged>);
static_assert (Event::kindIs<EventKind::BpiChanged, Event::BpiChanged>);
static_assert (Event::kindIs<EventKind::HostSync, Event::HostSync>);
static_assert (Event::kindIs<EventKind::ListenState, Event::ListenState>);
static_assert (Event::kindCount == 9);
static_assert (std::is_nothrow_move_constructible_v<Event> && std::is_nothrow_move_assignable_v<Event>);
