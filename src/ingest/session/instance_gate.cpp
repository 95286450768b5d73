#include "ingest/session/instance_gate.h"

namespace corvane {

void InstanceGate::acquireReader() {
    std::unique_lock lock(mutex_);
    gateOpen_.wait(lock, [this] { return !writer_ && readers_ != kMaxReaders; });
    ++readers_;
}

void InstanceGate::releaseReader() {
    bool writerWaits = false;
    std::uint32_t remaining = 0;
    {
        std::lock_guard lock(mutex_);
        remaining = --readers_;
        writerWaits = writer_;
    }
    if (writerWaits) {
        if (remaining == 0) readersGone_.notify_one();
    } else if (remaining == kMaxReaders - 1) {
        // A reader left a full gate: the readers waiting for room may enter.
        gateOpen_.notify_all();
    }
}

void InstanceGate::acquireWriter() {
    std::unique_lock lock(mutex_);
    gateOpen_.wait(lock, [this] { return !writer_; });
    // From here on no reader enters, so the readers inside drain and the writer goes before later ones.
    writer_ = true;
    readersGone_.wait(lock, [this] { return readers_ == 0; });
}

void InstanceGate::releaseWriter() {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
    }
    gateOpen_.notify_all();
}

}  // namespace corvane
