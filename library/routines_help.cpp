// The routines of the help module.
#include "datatypes/logic.h"
#include "datatypes/string.h"
#include "library/routines.h"
#include "platform/os.h"

namespace oka::library {

// A view that help would open to show an image needs someone to see and close it.
void output_terminal_q_r(Cell* arguments) { logic::make_at(arguments, platform::stdout_is_terminal()); }

// The listings show names, doc strings and values as a person may read them safely: a text that holds
// an escape sequence must not retitle or clear the terminal.
void escape_controls_r(Cell* arguments) {
    string::escape_controls(arguments, arguments->head(), logic::get(arguments[1]));
}

}  // namespace oka::library
