/*
 * Sets up the symbol block and the hash index over it, through which names become ids and ids
 * their canonical ids.
 */
#include "runtime/symbol_table.h"

#include "runtime/hashtable.h"
#include "runtime/image_state.h"
#include "runtime/memory.h"
#include "runtime/root.h"

namespace oka::symbol {

namespace {

constexpr uint32_t kInitialSymbols = 4000;

}  // namespace

void init_table() {
    // The block must exist first, since the index is built over a block! cell that refers to it.
    table = alloc::alloc_cells(kInitialSymbols);
    Cell symbols = Cell::of(Type::Block).set_node(table);
    index = hashtable::init(kInitialSymbols, &symbols, hashtable::kNames);
}

void keep_in_images() {
    runtime::register_root(&table);
    image_state::keep(index);
}

uint32_t lookup(const uint8_t* name, uint32_t length, bool ignore_case) {
    return hashtable::symbol_lookup(index, name, length, ignore_case);
}

uint32_t resolve(uint32_t id) {
    // Ids start at 1, so id 7 reads cell 6: alias 3 there gives 3, alias -1 gives 7 back. Only one
    // step is followed.
    int32_t alias = mem::ptr<Cell>(mem::buffer(table)->offset)[id - 1].alias();
    return alias > 0 ? uint32_t(alias) : id;
}

}  // namespace oka::symbol
