#pragma once

#include "support/UUID.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// The settings the protocol core acts on: who may join a session, and the peers it keeps
// connected. The settings file keeps them inside each session's `SessionConfig`.
namespace velloway {

// Who may connect to a session from the network.
struct JoinPolicy {
    enum Case : std::uint8_t {
        anyone,      // every invitation is accepted
        listedPeers, // only invitations from the session's configured peers
        noOne,       // every invitation is declined
    };

    Case value = anyone;

    constexpr JoinPolicy(Case policy = anyone) : value(policy) {}

    static const std::array<JoinPolicy, 3> allCases;

    // The policy whose raw value is exactly `raw` (case-sensitive), or none.
    static std::optional<JoinPolicy> fromRaw(std::string_view raw);

    // "anyone", "listedPeers" or "noOne": the settings file's text, also the policy's id.
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // The wording shown in the session pane's picker.
    std::string_view title() const;

    bool operator==(const JoinPolicy&) const = default;
};

// Where a configured peer is found.
struct PeerTarget {
    // A DNS-SD service instance name of type _apple-midi._udp, looked up afresh each time.
    struct Bonjour {
        std::string name;
        bool operator==(const Bonjour&) const = default;
    };
    // A host name or numeric address (IPv6 may carry "%interface") and its control port.
    struct Address {
        std::string host;
        std::uint16_t port = 0;
        bool operator==(const Address&) const = default;
    };

    using Case = std::variant<Bonjour, Address>;

    Case value;

    static PeerTarget bonjour(std::string name) { return {Bonjour{std::move(name)}}; }
    static PeerTarget address(std::string host, std::uint16_t port) {
        return {Address{std::move(host), port}};
    }

    // The service name alone, "host:port", or "[host]:port" when the host holds a ":".
    std::string description() const;

    bool operator==(const PeerTarget&) const = default;
    std::size_t hash() const;
};

// One peer that a session keeps connected.
struct PeerConfig {
    UUID id = UUID::random();
    std::string name{};
    PeerTarget target{};

    bool operator==(const PeerConfig&) const = default;
    std::size_t hash() const;
};

} // namespace velloway

template <> struct std::hash<velloway::JoinPolicy> {
    std::size_t operator()(velloway::JoinPolicy policy) const noexcept {
        return std::hash<int>{}(policy.value);
    }
};

template <> struct std::hash<velloway::PeerTarget> {
    std::size_t operator()(const velloway::PeerTarget& target) const noexcept {
        return target.hash();
    }
};

template <> struct std::hash<velloway::PeerConfig> {
    std::size_t operator()(const velloway::PeerConfig& peer) const noexcept { return peer.hash(); }
};
