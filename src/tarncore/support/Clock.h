#pragma once

namespace velloway {

// Seconds since an arbitrary start that never jumps: the session clock.
double uptimeSeconds();

} // namespace velloway
