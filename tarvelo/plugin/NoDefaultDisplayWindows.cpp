#include "NoDefaultDisplay.h"

namespace qv
{

// Windows has no display server to pick: nothing to keep away.
NoDefaultDisplay::NoDefaultDisplay() {}
NoDefaultDisplay::~NoDefaultDisplay() {}

} // namespace qv
