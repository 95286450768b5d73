#include "core/system/uuid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace corvane {

std::string generateUUID() {
    // Draws straight from the operating system's random source, so it keeps no state between calls and threads.
    boost::uuids::random_generator_pure generate{};
    return boost::uuids::to_string(generate());
}

}  // namespace corvane
