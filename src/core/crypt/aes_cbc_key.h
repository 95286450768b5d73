#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The platform's cryptography, as the stored-event encryption needs it.
namespace corvane::platform {

// The outcome of a call into the platform's cryptography: on failure the name of the call that failed
// and the status it gave.
struct CryptStatus {
    const char* failedCall = nullptr;
    std::uint32_t code = 0;

    bool ok() const { return failedCall == nullptr; }
};

// The SHA-256 digest of `data`, as raw bytes; `digest` is written only on success.
CryptStatus sha256(std::string_view data, std::string& digest);

// An AES key (16, 24 or 32 bytes) for CBC mode with PKCS#7 padding, scheduled once at creation.
// Every call works on its own copy of the schedule, so calls may run on several threads at once.
class AesCbcKey {
public:
    static std::unique_ptr<AesCbcKey> create(std::string_view key, CryptStatus& status);
    ~AesCbcKey();
    AesCbcKey(const AesCbcKey&) = delete;
    AesCbcKey& operator=(const AesCbcKey&) = delete;

    std::size_t blockLength() const;
    // `iv` holds at least one block. `out` is written only on success.
    CryptStatus encrypt(std::string_view plain, std::string_view iv, std::string& out) const;
    CryptStatus decrypt(std::string_view cipher, std::string_view iv, std::string& out) const;

private:
    struct State;
    explicit AesCbcKey(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace corvane::platform
