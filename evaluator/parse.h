/* The parse dialect: matching a series against a block of rules.

   The engine (parse.cpp) is one loop over explicit states. Nested rule blocks and pending commands
   (any, copy, into, collect ...) live on the rule stack, the series entered by `into` on the input
   stack: two blocks of the language memory, rooted for the collector, shared by nested parses (a
   parse run from a paren continues above the entries of the one that called it). So deep rules cost
   stack cells, never C++ stack, and a limit on those cells ends runaway rules with script
   parse-stack.

   Rules: the engine runs user code (parens, the /trace callback) and edits the input, so it may
   allocate anywhere. It holds every value it works on in data-stack cells or on its stacks, and
   positions as a node and an index, read again after anything that may allocate. */
#pragma once

#include "runtime/cell.h"

namespace oka::parse {

// The end of the input is its tail: no /part limit.
inline constexpr int64_t kNoLimit = -1;

// Makes the two stacks and the end word roots, and keeps the keyword table in every heap image
// (runtime/image_state.h).
void init();
// Makes the two stacks, the end word and the keyword table; start-up runs it once, after the internal
// words exist.
void make_stacks();

// Matches `input` from its head against `rules`: true when the rules match the input up to its tail
// (or to `limit`, an absolute index, unless kNoLimit), false otherwise, or the block a top-level
// `collect` made. With a `callback` (a function! of five arguments, or null) every step of the match is
// reported to it. Allocates; runs user code; raises the parse errors of the error catalogue.
Cell process(const Cell& input, const Cell& rules, bool case_, int64_t limit, const Cell* callback);

// ---- the dialect's copying, for code that walks a series as a rule would (split) ----

// Pushes on the data stack a new series of the input's type holding the units from `start` up to
// `end` (absolute unit indexes into the input's buffer; empty when end <= start), as copy keeps them.
// Allocates.
Cell* push_copy(const Cell& input, uint32_t start, uint32_t end);

}  // namespace oka::parse
