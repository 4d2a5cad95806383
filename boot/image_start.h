/* Start-up from the heap image (boot/heap_image.h): the build writes the image of the language memory
   as finish_start_up leaves it, beside the program; start-up reads it in place of making that memory,
   decoding and running the boot data, and puts back the C++ state it carries (runtime/image_state.h).

   Rules: the image is read into the language memory before anything is made there, before the language
   thread starts; its C++ state is put back after runtime::init_tables, which names that state (and
   which every start-up runs). The image is written after runtime::init and finish_start_up. */
#pragma once

#include <string>

namespace oka::boot {

// The image of this program: its path with ".heap" added.
std::string heap_image_path();

// Writes the image of the language memory and C++ state as they are now (after finish_start_up), after
// one full collection, to a temporary file that then takes the place of `path` (platform::NewFile);
// answers why it could not, "" once written.
std::string write_heap_image(const std::string& path);

// Reads the image's pages straight into the ranges of the language memory they come from, on large
// pages where the system has them, and checks them there: true when it did. A missing image, or
// OKA_HEAP_IMAGE=off, gives false quietly; an image that is refused (made by another build,
// truncated, damaged, or anything but a regular file that bears its name: a folder, a FIFO, a link to
// nothing, a file that may not be read) is reported on the standard error with its reason, with
// nothing committed of the language memory, so that start-up goes on from the boot data. Opening it
// never waits. The file is read, never mapped: one rewritten meanwhile (truncated, or changed in
// place) is refused with its reason, or used as read whole, and never faults the program.
bool read_heap_image();
// Puts back the C++ state of the image read, after runtime::init_tables: true when it did. False when
// none was read; or when its state does not fit this program's, which is reported as a refusal, its
// memory given up.
bool start_from_heap_image();

}  // namespace oka::boot
