/*
 * Keeps outside objects in one array of slots, threaded into two singly linked lists, free and in
 * use, that share the next field. alloc moves a slot from the free list to the head of the used
 * list; free and sweep move it back. Links are indices, so they survive the array being moved when
 * it grows, while a Slot reference does not. init must run before the first alloc, and a
 * collection marks the reachable slots before it calls sweep.
 */
#include "runtime/handles.h"

#include <algorithm>
#include <iterator>

#include "runtime/base.h"
#include "runtime/image_state.h"
#include "runtime/memory.h"

namespace oka::handles {

namespace {

struct Kind {
    const char* name;
    Release release;
};

// Kind id k sits at kinds[k - 1]; id 0 means no kind and has no callback.
Kind kinds[kMaxKinds];
int kind_count = 0;

Slot* slots = nullptr;
uint32_t slot_count = 0;
// Once init has run this is never -1, because alloc grows the table while one free slot is still
// left.
int32_t free_head = -1;
int32_t used_head = -1;

void reset(Slot& s) {
    s.kind = kSlotFree;
    s.object = nullptr;
}

// Threads slots [first, slot_count) into a free list in index order, ending at -1.
void link_free(uint32_t first) {
    for (uint32_t i = first; i < slot_count; i++) {
        reset(slots[i]);
        slots[i].next = i + 1 < slot_count ? int32_t(i + 1) : -1;
    }
}

void double_table() {
    uint32_t old = slot_count;
    slot_count *= 2;
    slots = static_cast<Slot*>(sys::resize(slots, slot_count * sizeof(Slot)));
    link_free(old);
    // alloc calls this when free_head is the last free slot, so the new slots are hung behind it.
    // With 1000 slots and only slot 999 free, 999 now leads to 1000, and the list ends at 1999.
    slots[free_head].next = int32_t(old);
}

void push_free(int32_t index) {
    reset(slots[index]);
    slots[index].next = free_head;
    free_head = index;
}

}  // namespace

void init() {
    slot_count = kInitialSlots;
    slots = static_cast<Slot*>(sys::allocate(slot_count * sizeof(Slot)));
    link_free(0);
    free_head = 0;
    used_head = -1;
}

// The kinds' callbacks are the same in every process of a build, which an image is made for.
void keep_in_images() { image_state::keep(kinds, kind_count, slots, slot_count, free_head, used_head); }

int register_kind(const char* name, Release release) {
    if (kind_count == kMaxKinds) assertion_failed("room for another handle kind", __FILE__, __LINE__);
    kinds[kind_count] = {name, release};
    return ++kind_count;
}

const char* kind_name(int kind) { return kind >= 1 && kind <= kind_count ? kinds[kind - 1].name : nullptr; }

int32_t alloc(void* object, int kind) {
    if (slots[free_head].next == -1) double_table();
    int32_t index = free_head;
    // Taken only after a possible doubling, which may move the array.
    Slot& s = slots[index];
    free_head = s.next;
    s = {uint32_t(kind), object, used_head};
    used_head = index;
    return index;
}

void release(uint32_t kind_word, void* object) {
    // The mask drops the mark and free bits. A free slot's kind has a zero low byte, so releasing
    // through it does nothing.
    int kind = int(kind_word & kKindMask);
    if (kind >= 1 && kind <= kind_count && kinds[kind - 1].release) kinds[kind - 1].release(object);
}

void set_object(int32_t index, void* object) {
    Slot& s = slots[index];
    // Setting the object already held must not release it, or the slot would keep a dead object.
    if (s.object != object) release(s.kind, s.object);
    s.object = object;
}

void free(int32_t index, bool release_object) {
    if (release_object) release(slots[index].kind, slots[index].object);
    if (used_head == index) {
        used_head = slots[index].next;
    } else {
        // The list has no back links, so the predecessor is found by walking from the head; the
        // cost grows with the number of slots in use.
        for (int32_t i = used_head; i != -1; i = slots[i].next) {
            if (slots[i].next == index) {
                slots[i].next = slots[index].next;
                break;
            }
        }
    }
    push_free(index);
}

const Slot& slot(int32_t index) { return slots[index]; }

uint32_t capacity() { return slot_count; }

bool mark(int32_t index, void* object) {
    Slot& s = slots[index];
    bool fresh = !(s.kind & kSlotMarked);
    s.kind |= kSlotMarked;
    // The old object is overwritten without a release, unlike in set_object.
    if (object) s.object = object;
    return fresh;
}

void for_each(int kind, void (*callback)(int kind, void* object)) {
    // The next link is read after the callback returns, so a callback must not free the slot it is
    // given: the walk would go on into the free list.
    for (int32_t i = used_head; i != -1; i = slots[i].next)
        if (int(slots[i].kind & kKindMask) == kind) callback(kind, slots[i].object);
}

void sweep() {
    // kept is the last surviving slot, or -1 while none has been met. With used list 5, 3, 1 and
    // only 3 marked, dropping 5 moves used_head to 3, and dropping 1 sets the link of 3 to -1.
    int32_t kept = -1;
    for (int32_t i = used_head; i != -1;) {
        // Read first, because push_free overwrites the link.
        int32_t next = slots[i].next;
        if (slots[i].kind & kSlotMarked) {
            slots[i].kind &= ~kSlotMarked;
            kept = i;
        } else {
            release(slots[i].kind, slots[i].object);
            if (kept == -1)
                used_head = next;
            else
                slots[kept].next = next;
            push_free(i);
        }
        i = next;
    }
}

struct FreshTableForTests::Saved {
    Kind kinds[kMaxKinds];
    int kind_count;
    Slot* slots;
    uint32_t slot_count;
    int32_t free_head, used_head;
};

FreshTableForTests::FreshTableForTests() : saved_(new Saved{{}, kind_count, slots, slot_count, free_head, used_head}) {
    std::copy(std::begin(kinds), std::end(kinds), saved_->kinds);
    // The old entries stay in the array but are out of reach, since ids above kind_count are
    // refused.
    kind_count = 0;
    init();
}

FreshTableForTests::~FreshTableForTests() {
    // Frees only the fresh array; objects still held in its slots are not released.
    sys::free(slots);
    std::copy(std::begin(saved_->kinds), std::end(saved_->kinds), kinds);
    kind_count = saved_->kind_count;
    slots = saved_->slots;
    slot_count = saved_->slot_count;
    free_head = saved_->free_head;
    used_head = saved_->used_head;
    delete saved_;
}

}  // namespace oka::handles
