#include "core/crypt/crypt.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_logger.h"

namespace corvane {
namespace {

constexpr const char* kPassphrase = "kestrel at dusk";

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// Stored events must read back on every platform and in every later version, so the cipher bytes are
// fixed: AES-256-CBC, key = SHA-256 of the passphrase, IV = "corvane-queue-iv", PKCS#7 padding.
const struct {
    std::string plain;
    std::string cipherHex;
} kKnownAnswers[] = {
    {"", "d7360fa51a5d1499a8d0481c8d862d88"},
    {R"({"event":"a"})", "513998598e621c706f0845043ed037a7"},
    {"0123456789abcdef", "d4a6e5b31dc479c4af934382a69ddded449c745164f72b75bdbc834de608f1ce"},
    {R"({"environment":"prod","data":{"event.type":"click","name":"Zo)"
     "\xC3\xAB \xE2\x9C\x93"
     R"("}})",
     "37719e8912a3753e1b64ffd0b275348a8e8336effe6ba079910c64e3391ba31c10d1ae5c3c6445f409cc3d4bf25c077e7de87e54dc4779cd"
     "58ad30dd6a3d492d753bc2f15d04b3cf183368df0c86327a"},
};

TEST(Crypt, GivesTheKnownCipherBytesAndReadsThemBack) {
    const Crypt crypt(kPassphrase);
    for (const auto& [plain, cipherHex] : kKnownAnswers) {
        EXPECT_EQ(hex(crypt.encrypt(plain)), cipherHex) << plain;
        EXPECT_EQ(crypt.decrypt(unhex(cipherHex)), plain) << plain;
    }
}

TEST(Crypt, PadsEveryTextToWholeBlocks) {
    const Crypt crypt(kPassphrase);
    const Crypt sameKey(kPassphrase);
    for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 4096}) {
        std::string plain(length, '\0');
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 7);
        const std::string cipher = crypt.encrypt(plain);
        EXPECT_EQ(cipher.size(), 16 * (length / 16 + 1)) << length;
        EXPECT_EQ(sameKey.decrypt(cipher), plain) << length;
    }
}

TEST(Crypt, AnswersEmptyForWhatItCannotDecrypt) {
    const Crypt crypt(kPassphrase);
    const std::string cipher = crypt.encrypt(R"({"event":"stored"})");
    std::string damaged = cipher;
    damaged.back() = static_cast<char>(damaged.back() ^ 0x5A);
    const struct {
        const char* what;
        std::string cipher;
        const Crypt& reader;
    } cases[] = {
        {"not whole blocks", cipher.substr(0, 15), crypt},
        {"a block short", cipher.substr(0, 16), crypt},
        {"damaged padding", damaged, crypt},
        {"another passphrase", cipher, Crypt("another passphrase")},
    };
    for (const auto& [what, bytes, reader] : cases) {
        test::CaptureLogger log;
        EXPECT_EQ(reader.decrypt(bytes), "") << what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << what;
        EXPECT_EQ(lines[0].level, static_cast<int>(LogLevel::error));
        EXPECT_EQ(lines[0].module, "crypt");
        EXPECT_EQ(lines[0].message.rfind("**** Error 0x", 0), 0u) << lines[0].message;
        EXPECT_NE(lines[0].message.find(" returned by "), std::string::npos) << lines[0].message;
        EXPECT_EQ(lines[0].message.find(kPassphrase), std::string::npos);
    }
}

TEST(Crypt, ServesSeveralThreadsAtOnce) {
    const Crypt crypt(kPassphrase);
    std::vector<std::thread> threads;
    constexpr std::size_t kThreads = 8;
    std::vector<int> mismatches(kThreads, 0);
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (const auto& [plain, cipherHex] : kKnownAnswers) {
                    if (hex(crypt.encrypt(plain)) != cipherHex || crypt.decrypt(unhex(cipherHex)) != plain) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace corvane
