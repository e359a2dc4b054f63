// The number of discords asked for with -d.
#pragma once

namespace vintrel {

// `value` truncated toward zero to an int; values beyond the int range are
// clamped to its ends and a value that is not a number gives 0.
int discordCountOf(double value);

}  // namespace vintrel
