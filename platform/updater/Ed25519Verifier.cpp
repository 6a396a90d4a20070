/*
 * Decodes base64 with OpenSSL's EVP encoding routines and checks Ed25519 signatures with
 * EVP_DigestVerify. check only validates the installed key; verify calls it first, then decodes
 * the signature, builds a raw public key and checks the whole message in one call. Each kind of
 * failure becomes an UpdateStatus with its own code and wording. The deleters tie each OpenSSL
 * object to a unique_ptr so every early return frees it.
 */
#include "Ed25519Verifier.h"

#include <cctype>
#include <memory>
#include <openssl/evp.h>

namespace corvane {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EncodeCtxDeleter {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// Removes white space only at the two ends; white space inside is left for decodeBase64 to refuse.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Outer white space is trimmed; the length must be a multiple of 4 and only letters, digits, "+",
// "/" and "=" may appear. A 44-character key ending in one "=" decodes to 32 bytes.
std::optional<std::string> Ed25519Verifier::decodeBase64(std::string_view textIn) {
    const std::string_view text = trim(textIn);
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
            return std::nullopt;
    }
    std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxDeleter> context(EVP_ENCODE_CTX_new());
    if (!context)
        return std::nullopt;
    // Three bytes per four characters plus a margin: 44 characters reserve 36 bytes.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    EVP_DecodeInit(context.get());
    // EVP_DecodeUpdate returns a negative value on bad input; 0 and 1 both mean it decoded.
    if (EVP_DecodeUpdate(context.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0)
        return std::nullopt;
    if (EVP_DecodeFinal(context.get(), outBytes + written, &last) != 1)
        return std::nullopt;
    // Shrinks to what was actually written: 33 from the groups less the padding, 32 for a
    // 44-character key with one "=".
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

// The decoded key must be exactly 32 bytes; an empty string gets the "holds no key" message, any
// other bad text the second one.
UpdateStatus Ed25519Verifier::check(std::string_view publicKeyBase64) {
    const std::optional<std::string> key = decodeBase64(publicKeyBase64);
    if (!key || key->size() != keyBytes)
        return UpdateStatus::failure(
            UpdateStatus::Code::NoPublicKey,
            publicKeyBase64.empty()
                ? "This installation holds no key to verify updates with, so none can be "
                  "installed."
                : "This installation's key to verify updates with is not a base64 Ed25519 "
                  "public key, so no update can be installed.");
    return UpdateStatus::success();
}

UpdateStatus Ed25519Verifier::verify(std::string_view publicKeyBase64,
                                     std::string_view signatureBase64, std::string_view message,
                                     std::string_view what) {
    // The key is checked first, so a missing key is reported as NoPublicKey even when the
    // signature is also bad.
    if (UpdateStatus keyStatus = check(publicKeyBase64); !keyStatus.ok())
        return keyStatus;
    auto bad = [&](std::string why) {
        return UpdateStatus::failure(UpdateStatus::Code::BadSignature,
                                     std::string(what) + " " + std::move(why) +
                                         " It was not installed.");
    };
    // An empty signature gets its own message rather than the decoding one.
    if (signatureBase64.empty())
        return bad("carries no signature.");
    const std::optional<std::string> signature = decodeBase64(signatureBase64);
    if (!signature || signature->size() != signatureBytes)
        return bad("carries a signature that is not a base64 Ed25519 signature.");
    // check has just decoded this same text to 32 bytes, so the optional holds a value.
    const std::string key = *decodeBase64(publicKeyBase64);
    // The 32 decoded bytes are used as a raw key, with no encoding around them.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest is null and the message goes through one
    // EVP_DigestVerify call.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return bad("could not be checked: the cryptography library refused the key.");
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // Anything but 1 fails: 0 for a mismatch, a negative value for an error.
    if (verified != 1)
        return bad("does not match its signature: it is damaged or was not published by "
                   "corvane's makers.");
    return UpdateStatus::success();
}

} // namespace corvane
