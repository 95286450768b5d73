#pragma once

#include "fake_host.h"

namespace corvane::test {

// The transfer layer as the fake host reaches it without the shared library: the callback slots and the entry
// handlers that the exports forward to.
HostEntryPoints handlerEntryPoints();

}  // namespace corvane::test
