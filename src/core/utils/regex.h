#pragma once

// The library's one way to the regex library. Patterns are built and matched on the host's threads and on the
// library's own, side by side, and every construction goes through caches that the regex library keeps for the
// whole process: they are safe only with its thread support, which its configuration turns on when it sees the
// platform's threads. A build that loses it must not pass for a working one.
#include <boost/regex.hpp>

#ifndef BOOST_HAS_THREADS
#error "the regex library is configured without its thread support; patterns built at once would corrupt its caches"
#endif
