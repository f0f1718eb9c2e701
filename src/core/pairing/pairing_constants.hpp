// Fixed values of device pairing: the texts a pairing code starts with, the
// PIN sealing parameters and the QR symbol settings. Every device that shares
// a vault reads and writes these, so they never change within format v2.
// Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorin::core::pairing {

// Every pairing text starts with this, then a form word and ":".
inline constexpr std::string_view kPayloadPrefix = "quorinnote-sync:v2:";
// Form words of the three pairing texts, with their ":".
inline constexpr std::string_view kFullForm = "full:";
inline constexpr std::string_view kSyncForm = "sync:";
inline constexpr std::string_view kSealedForm = "sealed:";
// Wire words of the two modes.
inline constexpr std::string_view kFullWord = "full";
inline constexpr std::string_view kSyncWord = "sync";

// The value of "v" in both pairing documents.
inline constexpr std::int64_t kDocumentVersion = 2;

// PBKDF2 rounds written when sealing, and the range accepted when opening;
// the range is checked before any derivation runs.
inline constexpr std::uint32_t kSealIterations = 200'000;
inline constexpr std::uint32_t kMinIterations = 10'000;
inline constexpr std::uint32_t kMaxIterations = 1'000'000;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;

// A PIN needs at least this many digits to seal or open; generated PINs have
// exactly kGeneratedPinDigits.
inline constexpr std::size_t kMinPinDigits = 4;
inline constexpr std::size_t kGeneratedPinDigits = 6;
inline constexpr std::uint32_t kGeneratedPinRange = 1'000'000;

// White quiet zone around a drawn QR symbol, in modules per side.
inline constexpr std::uint32_t kQuietZoneModules = 4;
// Largest side of a drawn QR image in pixels (a 177-module symbol at module
// size 88); larger requests are refused instead of allocating gigabytes.
inline constexpr std::uint64_t kMaxQrImageSide = 16'384;

}  // namespace quorin::core::pairing
