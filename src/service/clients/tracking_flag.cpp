#include "service/clients/tracking_flag.h"

#include "core/utils/string_utils.h"

namespace corvane::service::vosk {

bool TrackingFlag::isPII() const {
    std::string flag = tracking_flag;
    return toLower(flag) == "pii";
}

void TrackingFlagParser::onString(const std::string& key, const std::string& value) {
    if (key == "tracking_flag") flag_->tracking_flag = value;
}

}  // namespace corvane::service::vosk
