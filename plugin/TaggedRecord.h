#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

// A record holding one of several payload types, tagged by an enum whose values are the
// payloads' positions in the list. Moving a record moves its payload's strings and vectors;
// changing a record to another kind destroys the old payload first.
template <typename Kind, typename... Payloads>
struct TaggedRecord
{
    using Payload = std::variant<Payloads...>;

    // A default record holds the first payload, default-constructed.
    Payload payload;

    TaggedRecord() noexcept = default;

    // From any payload: Command (Command::SendChat { "MSG", {}, text }).
    template <typename P>
        requires (! std::is_base_of_v<TaggedRecord, std::remove_cvref_t<P>> && std::is_constructible_v<Payload, P &&>)
    TaggedRecord (P&& p) noexcept (std::is_nothrow_constructible_v<Payload, P&&>)
        : payload (std::forward<P> (p))
    {
    }

    Kind kind() const noexcept { return static_cast<Kind> (payload.index()); }

    // The payload when it is of type P, else nullptr.
    template <typename P> P* as() noexcept { return std::get_if<P> (&payload); }
    template <typename P> const P* as() const noexcept { return std::get_if<P> (&payload); }

    bool operator== (const TaggedRecord&) const = default;

    // Whether kind K carries payload P; checks the enum against the payload list.
    template <Kind K, typename P>
    static constexpr bool kindIs = std::is_same_v<std::variant_alternative_t<static_cast<size_t> (K), Payload>, P>;

    static constexpr size_t kindCount = sizeof... (Payloads);
};
