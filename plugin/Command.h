#pragma once

#include "TaggedRecord.h"

#include <cstdint>
#include <string>
#include <type_traits>

// What a Command asks the run thread to do. The values are the payload's index in
// Command's payload list, checked below.
enum class CommandKind : int32_t
{
    Connect = 0,
    Disconnect = 1,
    SetLocalChannelInfo = 2,
    SetLocalChannelMonitoring = 3,
    SetRemoteUserState = 4,
    SetRemoteChannelState = 5,
    RequestServerList = 6,
    SendChat = 7,
    SetEncoderFormat = 8,
    ClearClientMode = 9,
    ArmHostSync = 10,
    CancelHostSync = 11,
    StopHostSync = 12,
    ConnectListen = 13,
    LeaveListen = 14
};

// The payloads of a Command, one per kind; reached as Command::Connect and so on. Each
// "setX" flag says whether the field after it is to be applied; the others keep their engine
// value.
namespace CommandPayloads
{
struct Connect
{
    std::string host {}; // "name:port"
    std::string user {};
    std::string password {};
    bool operator== (const Connect&) const = default;
};

struct Disconnect { bool operator== (const Disconnect&) const = default; };

struct SetLocalChannelInfo
{
    int32_t channel = 0;
    std::string name {}; // empty keeps the channel's name
    bool setBitrate = false;
    int32_t bitrate = 0;
    bool setBroadcast = false;
    bool broadcast = false;
    bool setSource = false;
    int32_t source = 0;
    bool operator== (const SetLocalChannelInfo&) const = default;
};

struct SetLocalChannelMonitoring
{
    int32_t channel = 0;
    bool setVolume = false;
    float volume = 0.0f;
    bool setPan = false;
    float pan = 0.0f;
    bool setMute = false;
    bool mute = false;
    bool setSolo = false;
    bool solo = false;
    bool operator== (const SetLocalChannelMonitoring&) const = default;
};

// Remote users are addressed by their index in the engine's user list, which shifts when
// somebody leaves. The sender also names the user it meant, as NJClient::RemoteUserInfo
// gives the name (the user snapshot's form, at most 128 bytes): the run thread applies the
// command only when the user now at that index has exactly that name in that same form,
// and drops it otherwise, so a queued change never lands on somebody else.
struct SetRemoteUserState
{
    int32_t user = -1;
    std::string userName {};
    bool setVolume = false;
    float volume = 0.0f;
    bool setPan = false;
    float pan = 0.0f;
    bool setMute = false;
    bool mute = false;
    bool operator== (const SetRemoteUserState&) const = default;
};

struct SetRemoteChannelState
{
    int32_t user = -1;
    std::string userName {}; // checked as for SetRemoteUserState
    int32_t channel = 0;
    bool setSubscribe = false;
    bool subscribe = false;
    bool setVolume = false;
    float volume = 0.0f;
    bool setPan = false;
    float pan = 0.0f;
    bool setMute = false;
    bool mute = false;
    bool setSolo = false;
    bool solo = false;
    bool setOutput = false;
    int32_t output = 0;
    bool operator== (const SetRemoteChannelState&) const = default;
};

struct RequestServerList
{
    std::string url {}; // empty: the default list address
    bool operator== (const RequestServerList&) const = default;
};

struct SendChat
{
    std::string command {}; // NINJAM chat verb: "MSG", "PRIVMSG", "TOPIC", ...
    std::string target {};  // recipient of "PRIVMSG"
    std::string text {};
    bool operator== (const SendChat&) const = default;
};

struct SetEncoderFormat
{
    uint32_t fourcc = 0; // "OGGv" or "FLAC"
    bool operator== (const SetEncoderFormat&) const = default;
};

struct ClearClientMode
{
    int32_t routingMode = 0; // 0 to 2
    bool operator== (const ClearClientMode&) const = default;
};

struct ArmHostSync { bool operator== (const ArmHostSync&) const = default; };
struct CancelHostSync { bool operator== (const CancelHostSync&) const = default; };
struct StopHostSync { bool operator== (const StopHostSync&) const = default; };

struct ConnectListen
{
    std::string host {}; // host name only
    int32_t port = 0;
    bool operator== (const ConnectListen&) const = default;
};

struct LeaveListen { bool operator== (const LeaveListen&) const = default; };
} // namespace CommandPayloads

// A user action on its way from the message thread to the run thread through the
// CommandQueue. Strings are UTF-8 bytes. A default Command (a fresh ring slot) is a Connect
// with empty strings.
struct Command : TaggedRecord<CommandKind,
                             CommandPayloads::Connect,
                             CommandPayloads::Disconnect,
                             CommandPayloads::SetLocalChannelInfo,
                             CommandPayloads::SetLocalChannelMonitoring,
                             CommandPayloads::SetRemoteUserState,
                             CommandPayloads::SetRemoteChannelState,
                             CommandPayloads::RequestServerList,
                             CommandPayloads::SendChat,
                             CommandPayloads::SetEncoderFormat,
                             CommandPayloads::ClearClientMode,
                             CommandPayloads::ArmHostSync,
                             CommandPayloads::CancelHostSync,
                             CommandPayloads::StopHostSync,
                             CommandPayloads::ConnectListen,
                             CommandPayloads::LeaveListen>
{
    using TaggedRecord::TaggedRecord;

    using Connect = CommandPayloads::Connect;
    using Disconnect = CommandPayloads::Disconnect;
    using SetLocalChannelInfo = CommandPayloads::SetLocalChannelInfo;
    using SetLocalChannelMonitoring = CommandPayloads::SetLocalChannelMonitoring;
    using SetRemoteUserState = CommandPayloads::SetRemoteUserState;
    using SetRemoteChannelState = CommandPayloads::SetRemoteChannelState;
    using RequestServerList = CommandPayloads::RequestServerList;
    using SendChat = CommandPayloads::SendChat;
    using SetEncoderFormat = CommandPayloads::SetEncoderFormat;
    using ClearClientMode = CommandPayloads::ClearClientMode;
    using ArmHostSync = CommandPayloads::ArmHostSync;
    using CancelHostSync = CommandPayloads::CancelHostSync;
    using StopHostSync = CommandPayloads::StopHostSync;
    using ConnectListen = CommandPayloads::ConnectListen;
    using LeaveListen = CommandPayloads::LeaveListen;
};

static_assert (Command::kindIs<CommandKind::Connect, Command::Connect>);
static_assert (Command::kindIs<CommandKind::Disconnect, Command::Disconnect>);
static_assert (Command::kindIs<CommandKind::SetLocalChannelInfo, Command::SetLocalChannelInfo>);
static_assert (Command::kindIs<CommandKind::SetLocalChannelMonitoring, Command::SetLocalChannelMonitoring>);
static_assert (Command::kindIs<CommandKind::SetRemoteUserState, Command::SetRemoteUserState>);
static_assert (Command::kindIs<CommandKind::SetRemoteChannelState, Command::SetRemoteChannelState>);
static_assert (Command::kindIs<CommandKind::RequestServerList, Command::RequestServerList>);
static_assert (Command::kindIs<CommandKind::SendChat, Command::SendChat>);
static_assert (Command::kindIs<CommandKind::SetEncoderFormat, Command::SetEncoderFormat>);
static_assert (Command::kindIs<CommandKind::ClearClientMode, Command::ClearClientMode>);
static_assert (Command::kindIs<CommandKind::ArmHostSync, Command::ArmHostSync>);
static_assert (Command::kindIs<CommandKind::CancelHostSync, Command::CancelHostSync>);
static_assert (Command::kindIs<CommandKind::StopHostSync, Command::StopHostSync>);
static_assert (Command::kindIs<CommandKind::ConnectListen, Command::ConnectListen>);
static_assert (Command::kindIs<CommandKind::LeaveListen, Command::LeaveListen>);
static_assert (Command::kindCount == 15);
static_assert (std::is_nothrow_move_constructible_v<Command> && std::is_nothrow_move_assignable_v<Command>);
