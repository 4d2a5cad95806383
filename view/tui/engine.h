/* The view engine as the back end reaches it: the language side's functions that the back end calls
   and the fields it reads and writes, each named once, by its path, in view/tui/engine.def.

   start_engine runs when the back end starts (system/view/platform/init calls _gui-init). It reads every
   path into its steps and refuses, with an error that names the path, one that leads nowhere (script
   no-value) and a callback that is no function of its row's arity (script bad-func-def): a library that
   lost or renamed one of them stops there, not silently at the first view. Each use walks the path again
   from its global word, so that a script that sets a field, or an object on the path, anew is heard.

   The view engine numbers the changes it tells by the order of the prototypes' fields: a face's facets
   by their positions in face! (the change bits of its state), a font's fields by theirs in font! (the
   change kinds of update-font). start_engine reads those positions too, refusing a facet (the facets of
   view/tui/words.def) or a font field of the look that the prototype lacks: no number is written twice.

   Rules: the back end reaches the language side by a path only through this table (tools/check-seams
   refuses a path looked up anywhere else). A call runs language code: it may allocate, raise or throw,
   and make or destroy widgets. */
#pragma once

#include <cstdint>

#include "runtime/memory.h"
#include "view/tui/words.h"

namespace oka::gui {

enum class Callback : uint8_t {
#define OKA_CALLBACK(Name, path, arity) Name,
#include "view/tui/engine.def"
};

enum class Field : uint8_t {
#define OKA_FIELD(Name, path) Name,
#include "view/tui/engine.def"
};

// Reads and checks every row of the table.
void start_engine();

// Calls the callback on its arity of cells at `arguments` (copies of them are passed); its result replaces
// arguments[0], which a callback of no arguments must still give. Raises start_engine's error when the
// path no longer leads to a function.
void call(Callback callback, Cell* arguments);

// The field's value cell; null when a script has since replaced an object on its path by one without it.
BufPtr<Cell> field(Field field);

// The change bit of a facet in a face's state (slot 2).
uint32_t changed_bit(GuiWord facet);
// Whether a change kind of update-font names a field of the font's look: its name, size, style or
// angle, or its anti-aliasing.
bool font_look_q(int32_t kind);

}  // namespace oka::gui
