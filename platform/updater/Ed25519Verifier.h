#pragma once

#include "UpdateStatus.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Checks that bytes were signed by the holder of one Ed25519 key. Key and
// signature come as base64 text, as Info.plist and the feed carry them.
class Ed25519Verifier {
  public:
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t signatureBytes = 64;

    // NoPublicKey when publicKeyBase64 is not 32 bytes of base64.
    static UpdateStatus check(std::string_view publicKeyBase64);
    // BadSignature unless signatureBase64 is the key's signature of message.
    // what names the signed thing in the message ("the archive …").
    static UpdateStatus verify(std::string_view publicKeyBase64, std::string_view signatureBase64,
                               std::string_view message, std::string_view what);

    // Strict base64 (padding required when the length calls for it, no white
    // space inside); nullopt when text is not that.
    static std::optional<std::string> decodeBase64(std::string_view text);
};

} // namespace corvane
