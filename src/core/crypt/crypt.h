#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

namespace platform {
class AesCbcKey;
struct CryptStatus;
}  // namespace platform

// Encrypts event payloads before they are stored and decrypts them when they are read back: AES-256 in
// CBC mode with PKCS#7 padding, keyed with the SHA-256 digest of a passphrase, under one fixed
// initialisation vector, so that events stored by one process are read by a later one and equal texts
// give equal bytes. Failures are logged and answered with an empty string; the passphrase and the key
// are never logged. One object may be used by several threads at once.
class Crypt {
public:
    explicit Crypt(std::string passphrase);
    ~Crypt();
    Crypt(const Crypt&) = delete;
    Crypt& operator=(const Crypt&) = delete;

    // Raw bytes, 16 * (n / 16 + 1) of them for n bytes of plain text.
    std::string encrypt(const std::string& plain) const;
    // Empty also for a cipher text that is not whole blocks or whose padding is wrong.
    std::string decrypt(const std::string& cipher) const;

private:
    using Direction = platform::CryptStatus (platform::AesCbcKey::*)(std::string_view, std::string_view,
                                                                     std::string&) const;
    std::string apply(Direction direction, const std::string& input) const;

    // Scheduled once: every call copies it instead of deriving it again.
    std::unique_ptr<platform::AesCbcKey> key_;
    // What every call logs when the key could not be made.
    std::string keyFailure_;
};

}  // namespace corvane
