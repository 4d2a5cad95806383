/* Start-up: the run-time brought up in its fixed order.

   runtime::init runs once per process, on the thread that will run the language, in two steps. The
   first sets up what C++ holds alone, the same in every process (the datatypes' action tables, the
   natives, the settings read from the environment), and names what a heap image carries: the roots
   and the C++ state that names things in the language memory, in one order whichever way the process
   starts. The second makes the language memory that the boot builds on (the frames, the root block,
   the stacks, the symbol table, the global context, the run-time's words, the error catalogue); a
   start from a heap image takes the image's memory in its place (boot/image_start.h). Within each step
   every call relies on the state the earlier ones leave (the datatypes before the natives, the frames
   before any series, the blocks before the stacks). */
#pragma once

#include "runtime/root.h"

namespace oka {

namespace sys {

// The command line, copied to the tracked heap: `count` NUL-terminated UTF-8 arguments and a null.
inline int arg_count = 0;
inline char** args = nullptr;
void get_args(int argc, char** argv);

}  // namespace sys

namespace runtime {

void init_tables();
void make_memory();
// Both steps: a start without a heap image.
void init();

}  // namespace runtime

}  // namespace oka
