/*
 * Derives the AES key once, in the constructor, and sends both directions through one shared
 * routine that hands the platform the text and the fixed vector. A failed status while the key is
 * made is kept as a line of text instead of being thrown, and each later call logs that line and
 * returns an empty string.
 */
#include "core/crypt/crypt.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <utility>

#include "core/crypt/aes_cbc_key.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "crypt";

// Belongs to the format of stored events: changing it makes every stored event unreadable.
constexpr std::string_view kInitialisationVector = "corvane-queue-iv";
static_assert(kInitialisationVector.size() == 16);

constexpr const char* kAllocationFailure = "**** memory allocation failed";
constexpr const char* kBlockTooLong = "**** block length is longer than the provided IV length";

std::string failureLine(const platform::CryptStatus& status) {
    // Longer text is cut to fit. Code 0xC0000206 from BCryptEncrypt gives "**** Error 0xc0000206
    // returned by BCryptEncrypt".
    char line[128];
    std::snprintf(line, sizeof line, "**** Error 0x%x returned by %s", static_cast<unsigned>(status.code),
                  status.failedCall);
    return line;
}

// Replaces data with its digest; leaves it as it was when the digest cannot be had.
void hash(std::string& data) {
    std::string digest;
    if (const auto status = platform::sha256(data, digest); !status.ok()) {
        CORVANE_LOG(error, "%s", failureLine(status).c_str());
        return;
    }
    data = std::move(digest);
}

}  // namespace

Crypt::Crypt(std::string passphrase) {
    std::string key = std::move(passphrase);
    hash(key);
    platform::CryptStatus status;
    key_ = platform::AesCbcKey::create(key, status);
    if (!key_) {
        keyFailure_ = failureLine(status);
    } else if (key_->blockLength() > kInitialisationVector.size()) {
        // Dropping the key sends every call down the failure path of apply. The platform code
        // reads blockLength() bytes of the vector, so a block above 16 would read past its end.
        key_.reset();
        keyFailure_ = kBlockTooLong;
    }
}

// Defined here because the header only declares AesCbcKey, and unique_ptr needs the complete type
// to delete it.
Crypt::~Crypt() = default;

std::string Crypt::encrypt(const std::string& plain) const {
    return apply(&platform::AesCbcKey::encrypt, plain);
}

std::string Crypt::decrypt(const std::string& cipher) const {
    return apply(&platform::AesCbcKey::decrypt, cipher);
}

std::string Crypt::apply(Direction direction, const std::string& input) const {
    if (!key_) {
        CORVANE_LOG(error, "%s", keyFailure_.c_str());
        return {};
    }
    // The platform's buffers grow with the input, so exhausted memory is answered like a failed
    // status.
    try {
        std::string output;
        if (const auto status = ((*key_).*direction)(input, kInitialisationVector, output); !status.ok()) {
            CORVANE_LOG(error, "%s", failureLine(status).c_str());
            return {};
        }
        return output;
    } catch (const std::bad_alloc&) {
        CORVANE_LOG(error, "%s", kAllocationFailure);
        return {};
    }
}

}  // namespace corvane
