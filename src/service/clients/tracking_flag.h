#pragma once

#include <string>

#include "core/json/json_parser.h"

namespace corvane::service::vosk {

// The user's tracking flag as the permission service answers it.
struct TrackingFlag {
    std::string tracking_flag;

    // Whether the flag is "PII", in any letter case.
    bool isPII() const;
};

// Reads the string member "tracking_flag" of the answer's top-level object.
class TrackingFlagParser : public JsonDefaultParser {
public:
    explicit TrackingFlagParser(TrackingFlag* flag) : flag_(flag) {}

    void onString(const std::string& key, const std::string& value) override;

private:
    TrackingFlag* flag_;
};

}  // namespace corvane::service::vosk
