/*
 * Implements SHA-256 and AES-CBC on the BCrypt functions of Windows. Creating a key opens a
 * provider, reads its sizes, selects the chaining mode and schedules the key into a buffer that
 * the State owns. Encrypting and decrypting then share one routine, which duplicates that key,
 * asks for the output size and makes the real pass. Each BCrypt status is turned into a
 * CryptStatus naming the call, and results reach the caller's string only after the last step has
 * succeeded.
 */
#include "core/crypt/aes_cbc_key.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>
#include <vector>

namespace corvane::platform {

namespace {

// Reported for input too long for a ULONG, under the name of the call that would have taken it. As
// an NTSTATUS the value is negative, so checked() treats it as a failure.
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206L);

// Success is any status of zero or above, and its value is then dropped: the result has no failed
// call and code 0.
CryptStatus checked(const char* call, NTSTATUS status) {
    if (BCRYPT_SUCCESS(status)) return {};
    return {call, static_cast<std::uint32_t>(status)};
}

// BCrypt handles are plain void pointers, so unique_ptr<void> can own them, with a separate
// deleter for each kind because each has its own closing call.
struct ProviderCloser {
    void operator()(BCRYPT_ALG_HANDLE provider) const { ::BCryptCloseAlgorithmProvider(provider, 0); }
};
using Provider = std::unique_ptr<void, ProviderCloser>;

struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};
using Hash = std::unique_ptr<void, HashDestroyer>;

struct KeyDestroyer {
    void operator()(BCRYPT_KEY_HANDLE key) const { ::BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDestroyer>;

// The handle is adopted only on success, so the deleter never sees one from a failed open.
NTSTATUS openProvider(LPCWSTR algorithm, Provider& provider) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
    if (BCRYPT_SUCCESS(status)) provider.reset(handle);
    return status;
}

// Serves properties that are a single DWORD, such as the object, block and digest lengths.
NTSTATUS readLength(BCRYPT_HANDLE object, LPCWSTR property, DWORD& value) {
    ULONG written = 0;
    return ::BCryptGetProperty(object, property, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0);
}

// BCrypt declares its input buffers without const although it only reads them, hence the cast. Use
// this overload for input only.
PUCHAR bytes(std::string_view text) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

// Chosen for a non-const string, which must already have its full size because BCrypt writes
// straight into it.
PUCHAR bytes(std::string& text) {
    return reinterpret_cast<PUCHAR>(text.data());
}

using CipherCall = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*,
                                     ULONG);

}  // namespace

// The order of the members matters: they are destroyed in reverse, so the key goes first, then the
// buffer it lives in, then the provider it came from.
struct AesCbcKey::State {
    Provider provider;
    DWORD objectLength = 0;
    DWORD blockLength = 0;
    std::vector<UCHAR> keyObject;  // the schedule; lives as long as key
    Key key;

    CryptStatus run(CipherCall call, const char* name, std::string_view input, std::string_view iv,
                    std::string& out) const;
};

CryptStatus sha256(std::string_view data, std::string& digest) {
    // BCryptHashData takes a ULONG length; a larger size would be cut by the cast below and only
    // part of the data hashed.
    if (data.size() > std::numeric_limits<ULONG>::max()) return checked("BCryptHashData", kInvalidBufferSize);
    Provider provider;
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    CryptStatus status = checked("BCryptOpenAlgorithmProvider", openProvider(BCRYPT_SHA256_ALGORITHM, provider));
    // Each step runs only while the status is good, so the status returned names the first call
    // that failed.
    if (status.ok())
        status = checked("BCryptGetProperty", readLength(provider.get(), BCRYPT_OBJECT_LENGTH, objectLength));
    if (status.ok())
        status = checked("BCryptGetProperty", readLength(provider.get(), BCRYPT_HASH_LENGTH, digestLength));
    if (!status.ok()) return status;

    // The hash keeps its working state in this buffer. It is declared before the guard that owns
    // the hash, so the hash is destroyed before the buffer is freed.
    std::vector<UCHAR> hashObject(objectLength);
    BCRYPT_HASH_HANDLE handle = nullptr;
    status = checked("BCryptCreateHash",
                     ::BCryptCreateHash(provider.get(), &handle, hashObject.data(), objectLength, nullptr, 0, 0));
    if (!status.ok()) return status;
    const Hash hash(handle);
    std::string result(digestLength, '\0');
    status = checked("BCryptHashData", ::BCryptHashData(handle, bytes(data), static_cast<ULONG>(data.size()), 0));
    if (status.ok()) status = checked("BCryptFinishHash", ::BCryptFinishHash(handle, bytes(result), digestLength, 0));
    // A failure in either hashing call leaves the caller's digest as it was.
    if (status.ok()) digest = std::move(result);
    return status;
}

std::unique_ptr<AesCbcKey> AesCbcKey::create(std::string_view key, CryptStatus& status) {
    auto state = std::make_unique<State>();
    Provider& provider = state->provider;
    status = checked("BCryptOpenAlgorithmProvider", openProvider(BCRYPT_AES_ALGORITHM, provider));
    if (status.ok()) {
        status = checked("BCryptGetProperty", readLength(provider.get(), BCRYPT_OBJECT_LENGTH, state->objectLength));
    }
    if (status.ok()) {
        status = checked("BCryptGetProperty", readLength(provider.get(), BCRYPT_BLOCK_LENGTH, state->blockLength));
    }
    // The mode is set on the provider before the key is generated, because a key takes over its
    // provider's chaining mode.
    if (status.ok()) {
        // The size of the mode's name includes its terminating NUL.
        auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC));
        status = checked("BCryptSetProperty", ::BCryptSetProperty(provider.get(), BCRYPT_CHAINING_MODE, mode,
                                                                  sizeof(BCRYPT_CHAIN_MODE_CBC), 0));
    }
    if (!status.ok()) return nullptr;

    // BCrypt builds the key inside this buffer, so it gets its final size now and must not be
    // resized while the key exists.
    state->keyObject.resize(state->objectLength);
    BCRYPT_KEY_HANDLE handle = nullptr;
    status = checked("BCryptGenerateSymmetricKey",
                     ::BCryptGenerateSymmetricKey(provider.get(), &handle, state->keyObject.data(), state->objectLength,
                                                  bytes(key), static_cast<ULONG>(key.size()), 0));
    if (!status.ok()) return nullptr;
    state->key.reset(handle);
    return std::unique_ptr<AesCbcKey>(new AesCbcKey(std::move(state)));
}

AesCbcKey::AesCbcKey(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined where State is complete, so that its unique_ptr can delete it.
AesCbcKey::~AesCbcKey() = default;

std::size_t AesCbcKey::blockLength() const {
    return state_->blockLength;
}

// One whole pass of `call` over `input` with a copy of the scheduled key, so that no two calls share the
// key's chaining state.
CryptStatus AesCbcKey::State::run(CipherCall call, const char* name, std::string_view input, std::string_view iv,
                                  std::string& out) const {
    // Leaves room for one block of padding in a ULONG: with 16-byte blocks the longest input
    // accepted is 4294967279 bytes.
    if (input.size() > std::numeric_limits<ULONG>::max() - blockLength) return checked(name, kInvalidBufferSize);
    // The duplicate needs a buffer of its own, as large as the original's. Being declared before
    // the copy's guard, it also outlives the copy on every early return.
    std::vector<UCHAR> copyObject(objectLength);
    BCRYPT_KEY_HANDLE handle = nullptr;
    CryptStatus status =
        checked("BCryptDuplicateKey", ::BCryptDuplicateKey(key.get(), &handle, copyObject.data(), objectLength, 0));
    if (!status.ok()) return status;
    Key copy(handle);

    // The call updates the vector it is given, so each pass starts from a fresh one.
    std::vector<UCHAR> vector(iv.begin(), iv.begin() + blockLength);
    // The check at the top ensures that this cast loses nothing.
    const auto length = static_cast<ULONG>(input.size());
    ULONG needed = 0;
    // With a null output the call only reports the size needed. Both calls must get the same
    // input, vector and padding flag for that size to fit.
    status = checked(name, call(handle, bytes(input), length, nullptr, vector.data(), blockLength, nullptr, 0, &needed,
                                BCRYPT_BLOCK_PADDING));
    if (!status.ok()) return status;
    std::string result(needed, '\0');
    ULONG written = 0;
    status = checked(name, call(handle, bytes(input), length, nullptr, vector.data(), blockLength, bytes(result),
                                needed, &written, BCRYPT_BLOCK_PADDING));
    // Destroyed by hand so that a failure can be reported; release() keeps the guard from
    // destroying it again. After a failed pass this is skipped and the guard does it.
    if (status.ok()) status = checked("BCryptDestroyKey", ::BCryptDestroyKey(copy.release()));
    if (!status.ok()) return status;
    // The pass may write less than the size asked for: 20 bytes of plain text encrypt to 32, and
    // decrypting those writes 20 again.
    result.resize(written);
    out = std::move(result);
    return {};
}

CryptStatus AesCbcKey::encrypt(std::string_view plain, std::string_view iv, std::string& out) const {
    return state_->run(::BCryptEncrypt, "BCryptEncrypt", plain, iv, out);
}

CryptStatus AesCbcKey::decrypt(std::string_view cipher, std::string_view iv, std::string& out) const {
    return state_->run(::BCryptDecrypt, "BCryptDecrypt", cipher, iv, out);
}

}  // namespace corvane::platform
