// Benchmark cases of the machine itself: how far its hardware threads scale.
#pragma once

namespace vintrel::bench {

// Registers "cores/<work>/threads:{1,default}": every thread runs the same
// fixed integer loop, one dependent chain ("chain") or eight independent
// ones ("chains8"). Items per second count loop steps of all threads, so the
// default figure over the one-thread figure is how much the hardware threads
// add for each kind of work. Hardware threads that share a core's execution
// units add little to the eight chains, which keep a core's units busy, and
// nearly all to the one chain, which leaves them mostly idle.
void registerMachineBenchmarks();

}  // namespace vintrel::bench
