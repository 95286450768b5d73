#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace corvane {

// A reader/writer gate that lets a waiting writer go before every reader that arrives after it, so a stream of
// submits cannot hold a start or a stop back for ever. Readers share it, a writer has it alone.
//
// The gate is not re-entrant: a thread that holds it, in either mode, must not enter it again.
class InstanceGate {
public:
    static constexpr std::uint32_t kMaxReaders = std::numeric_limits<std::uint32_t>::max();

    InstanceGate() = default;
    InstanceGate(const InstanceGate&) = delete;
    InstanceGate& operator=(const InstanceGate&) = delete;

    void acquireReader();
    void releaseReader();
    void acquireWriter();
    void releaseWriter();

    // Holds the gate as a reader for its own lifetime.
    class [[nodiscard]] Reader {
    public:
        explicit Reader(InstanceGate& gate) : gate_(gate) { gate_.acquireReader(); }
        ~Reader() { gate_.releaseReader(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

    private:
        InstanceGate& gate_;
    };

    // Holds the gate as the writer until `release` or the end of its lifetime.
    class [[nodiscard]] Writer {
    public:
        explicit Writer(InstanceGate& gate) : gate_(gate) { gate_.acquireWriter(); }
        ~Writer() { release(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        void release() {
            if (held_) gate_.releaseWriter();
            held_ = false;
        }

    private:
        InstanceGate& gate_;
        bool held_ = true;
    };

private:
    // Guards the reader count and the writer flag.
    std::mutex mutex_;
    // A writer that holds the flag waits here for the last reader to leave.
    std::condition_variable readersGone_;
    // Readers wait here while a writer holds the flag or the count is full; writers while another writer holds it.
    std::condition_variable gateOpen_;
    std::uint32_t readers_ = 0;
    bool writer_ = false;
};

}  // namespace corvane
