#include "core/crypt/aes_cbc_key.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace corvane::platform {

namespace {

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// The library's pool threads outlive the process's own exit handlers. Without this OpenSSL would tear its state
// down at exit while those threads still hold per-thread error records, which would then never be freed.
void initialiseOnce() {
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    static_cast<void>(initialised);
}

// Takes the call's first queued error and clears the rest, so that no error is left for a later call.
CryptStatus failed(const char* call) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return {call, static_cast<std::uint32_t>(code)};
}

const EVP_CIPHER* cipherFor(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// One whole pass of the cipher over `input` with a copy of the scheduled `keyed` context.
CryptStatus run(const EVP_CIPHER_CTX* keyed, std::string_view input, std::string_view iv, std::string& out) {
    const bool encrypting = EVP_CIPHER_CTX_encrypting(keyed) != 0;
    const int block = EVP_CIPHER_CTX_block_size(keyed);
    // The cipher takes int lengths and may add a block.
    if (input.size() > static_cast<std::size_t>(INT_MAX - block)) {
        return {encrypting ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate", 0};
    }
    const Context context(EVP_CIPHER_CTX_new());
    if (!context) return failed("EVP_CIPHER_CTX_new");
    if (EVP_CIPHER_CTX_copy(context.get(), keyed) != 1) return failed("EVP_CIPHER_CTX_copy");
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(context.get(), nullptr, nullptr, nullptr, ivBytes, -1) != 1) {
        return failed("EVP_CipherInit_ex");
    }
    std::string result(input.size() + static_cast<std::size_t>(block), '\0');
    auto* output = reinterpret_cast<unsigned char*>(result.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1) {
        return failed(encrypting ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate");
    }
    int last = 0;
    if (EVP_CipherFinal_ex(context.get(), output + written, &last) != 1) {
        return failed(encrypting ? "EVP_EncryptFinal_ex" : "EVP_DecryptFinal_ex");
    }
    result.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    out = std::move(result);
    return {};
}

}  // namespace

struct AesCbcKey::State {
    Context encryptor;  // keyed for encryption, no IV yet
    Context decryptor;  // keyed for decryption, no IV yet
};

CryptStatus sha256(std::string_view data, std::string& digest) {
    initialiseOnce();
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), bytes, &length, EVP_sha256(), nullptr) != 1) {
        return failed("EVP_Digest");
    }
    digest.assign(reinterpret_cast<const char*>(bytes), length);
    return {};
}

std::unique_ptr<AesCbcKey> AesCbcKey::create(std::string_view key, CryptStatus& status) {
    initialiseOnce();
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (cipher == nullptr) {
        status = {"EVP_CipherInit_ex", 0};
        return nullptr;
    }
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    auto state = std::make_unique<State>();
    state->encryptor.reset(EVP_CIPHER_CTX_new());
    state->decryptor.reset(EVP_CIPHER_CTX_new());
    if (!state->encryptor || !state->decryptor) {
        status = failed("EVP_CIPHER_CTX_new");
        return nullptr;
    }
    if (EVP_CipherInit_ex(state->encryptor.get(), cipher, nullptr, keyBytes, nullptr, 1) != 1 ||
        EVP_CipherInit_ex(state->decryptor.get(), cipher, nullptr, keyBytes, nullptr, 0) != 1) {
        status = failed("EVP_CipherInit_ex");
        return nullptr;
    }
    return std::unique_ptr<AesCbcKey>(new AesCbcKey(std::move(state)));
}

AesCbcKey::AesCbcKey(std::unique_ptr<State> state) : state_(std::move(state)) {}

AesCbcKey::~AesCbcKey() = default;

std::size_t AesCbcKey::blockLength() const {
    return static_cast<std::size_t>(EVP_CIPHER_CTX_block_size(state_->encryptor.get()));
}

CryptStatus AesCbcKey::encrypt(std::string_view plain, std::string_view iv, std::string& out) const {
    return run(state_->encryptor.get(), plain, iv, out);
}

CryptStatus AesCbcKey::decrypt(std::string_view cipher, std::string_view iv, std::string& out) const {
    return run(state_->decryptor.get(), cipher, iv, out);
}

}  // namespace corvane::platform
