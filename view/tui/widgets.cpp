/*
 * Keeps the table of live widgets that stand for faces on the text screen, and carries changes
 * both ways between the two. Making a view reads a face's facets into a slot and picks its kind
 * from a table; that kind supplies the event handler, the function that remakes the look and the
 * renderer. Events change the face, remake the look, mark the screen as due for redrawing and tell
 * the script through dispatch_event. Handlers may free widgets, and making one may move the whole
 * table, so ids are passed around and looked up again after any call that can run such code.
 */
#include "view/tui/widgets.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "view/tui/engine.h"
#include "view/tui/events.h"
#include "view/tui/faces.h"
#include "view/tui/render.h"
#include "view/tui/text.h"

namespace oka::gui {

namespace {

// An id holds the slot index plus one in its low 20 bits and the slot's generation in the 11
// above. Slot 0 in generation 1 is 0x100001. The plus one keeps an id from being 0, and 31 bits in
// all keep it positive as the int32_t of a handle.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF;

// Slots are reused and not removed, so an index stays good; a Widget pointer or reference does not
// once the vector grows.
std::vector<Widget> slots;
std::vector<uint32_t> free_slots;
// In the order the windows were made; when the active one goes, the last in this list is shown.
std::vector<WidgetId> window_list;
WidgetId active = kNoWidget;
WidgetId last_window = kNoWidget;
// The widget being made: its face has no state yet, but what make_view runs (the focus events, the
// helpers that build its ui) finds the widget through the face.
WidgetId being_made = kNoWidget;
bool marking_registered = false;

// The collector keeps what the widgets hold.
void mark_widgets() {
    for (const Widget& w : slots) {
        // A freed slot has nothing to keep. A live one has had its three cells set to none or a
        // real value since new_widget.
        if (!w.live) continue;
        collector::mark_value(w.face);
        collector::mark_value(w.ui);
        collector::mark_value(w.caret_face);
    }
}

WidgetId id_of(uint32_t index) { return (slots[index].generation & kGenerationMask) << kIndexBits | (index + 1); }

// Takes the slot freed last, or adds one. Adding can move the table, which leaves earlier Widget
// pointers dangling. The mark function is registered with the first widget, before there is
// anything to keep.
WidgetId new_widget() {
    if (!marking_registered) {
        collector::register_(mark_widgets);
        marking_registered = true;
    }
    uint32_t index;
    if (!free_slots.empty()) {
        index = free_slots.back();
        free_slots.pop_back();
    } else {
        index = uint32_t(slots.size());
        slots.emplace_back();
        slots.back().generation = 1;
    }
    // The generation outlives the reset: it is what tells ids of this slot's earlier widgets from
    // the new one.
    uint32_t generation = slots[index].generation;
    slots[index] = Widget{};
    slots[index].generation = generation;
    slots[index].live = true;
    slots[index].face = slots[index].ui = slots[index].caret_face = none::value;
    return id_of(index);
}

// The id must be that of a live widget, as nothing is checked here. Moving the generation on (1 to
// 2, 2047 back to 1) makes the ids already handed out fail in widget().
void free_widget(WidgetId id) {
    uint32_t index = (id & kIndexMask) - 1;
    Widget& w = slots[index];
    uint32_t generation = w.generation % kGenerationMask + 1;  // 1 to 2047, never 0
    w = Widget{};
    w.generation = generation;
    free_slots.push_back(index);
}

// Frees a widget and lets go of every reference to it: the pointer's, the timers', the window list's.
void drop_widget(WidgetId id) {
    // The slot is freed last, while the id still resolves for the calls before it. Clearing
    // `active` is how destroy_view learns that another window has to be shown.
    forget_widget(id);
    std::erase(window_list, id);
    if (active == id) active = kNoWidget;
    if (last_window == id) last_window = kNoWidget;
    free_widget(id);
}

// ---- reading faces

bool true_q(const Cell& value) { return value.is(Type::Logic) && logic::get(value); }

// The widget flags that follow the face's flags facet.
uint32_t flags_from_face(uint32_t face_flags) {
    // make_view takes the whole result; update_view takes just the all-over and password flags
    // from it.
    uint32_t flags = 0;
    if (face_flags & kFlagAllOver) flags |= kAllOverEvents;
    if (face_flags & kFlagFocusable) flags |= kFocusable;
    if (face_flags & kFlagPassword) flags |= kMaskedText;
    if (face_flags & kFlagFullscreen) flags |= kFullscreenWindow;
    return flags;
}

// ---- the looks that the language side makes

// The callback makes the look of the widget's face.
void make_look(Callback callback, WidgetId id) {
    Widget* w = widget(id);
    if (!w) return;
    // The face is passed as a copy on the language stack, and setting the top back drops it with
    // whatever the callback left above. `w` is not used after the call, which may have moved or
    // freed it.
    Cell* face = stack::push(w->face);
    call(callback, face);
    stack::top = face;
}

// ---- the kinds of widgets

void update_progress(WidgetId id) { make_look(Callback::make_progress_ui, id); }
void update_check(WidgetId id) { make_look(Callback::make_checkbox_ui, id); }
void update_radio(WidgetId id) { make_look(Callback::make_radio_ui, id); }
// The look of rich text is built as styled cells and not through a callback.
void update_rich_text(WidgetId id) { build_styled_cells(id); }

// A handler answers true when it has used the event up, false to let it go on.
bool no_events(WidgetId, int, const EventData&) { return false; }

bool button_event(WidgetId id, int type, const EventData& event) {
    // Named keys share the `key` field with characters, so the flag has to be tested before the
    // code is taken for a space.
    if (type != int(EventType::key) || event.key != ' ' || (event.flags & kNamedKey)) return false;
    dispatch_event(id, EventType::click, EventData{});
    return true;
}

// Space or a click toggles a check box (none becomes true, any other value but a logic! false) and
// sets a radio button; the face then gets change.
bool toggle_event(WidgetId id, int type, const EventData& event, bool radio) {
    bool space = type == int(EventType::key) && event.key == ' ' && !(event.flags & kNamedKey);
    if (!space && type != int(EventType::click)) return false;
    Widget* w = widget(id);
    if (!w) return false;
    // A copy, since the widget may be gone or moved by the time the later calls run.
    Cell face = w->face;
    Cell data = facet(face, GuiWord::data);
    // None and false become true, true and a value such as 5 become false. A radio button that is
    // on stays on, and still sends change.
    bool on = radio || data.is(Type::None) || (data.is(Type::Logic) && !logic::get(data));
    set_facet_quiet(face, GuiWord::data, on ? logic::true_value : logic::false_value);
    (radio ? update_radio : update_check)(id);
    redraw(id);
    // Sent last, so that handlers find the new value and look in place.
    dispatch_event(id, EventType::change, EventData{});
    return true;
}

bool check_event(WidgetId id, int type, const EventData& event) { return toggle_event(id, type, event, false); }
bool radio_event(WidgetId id, int type, const EventData& event) { return toggle_event(id, type, event, true); }

// ---- fields

// The characters of the face's text, from its head. A face without a text is given an empty one, as a
// script's assignment gives it, so that the face hears of what is typed into it.
Cell field_text(const Cell& face) {
    Cell text = facet(face, GuiWord::text);
    if (text.is(Type::String)) return text;
    // The new string stays in a stack cell while set_facet runs; the copy to return is taken
    // before that cell is given back.
    Cell* made = string::rs_make_at(stack::push_next(), 16);
    set_facet(face, GuiWord::text, *made);
    text = *made;
    stack::top--;
    return text;
}

// Types a character into the text at a character index, or with none removes the character there, as
// a script's insert or remove does: the text's owner, the face, hears of the change before and after
// it, and keeps its data in step with its text.
void edit_field_text(const Cell& text, uint32_t index, const Cell* typed) {
    // The text and the character are kept on the stack across the calls to the owner, and the top
    // is put back at the end.
    Cell* saved = stack::top;
    Cell* kept = stack::push(text);
    Cell* character = typed ? stack::push(*typed) : nullptr;
    // the index within the text as it is: the owner may change it before the change
    auto at = [&] { return std::min(kept->head() + index, series::rs_buffer_length_q(*kept)); };
    bool owned = ownership::check(*kept, typed ? Word::insert : Word::remove, character, int32_t(at()), 1);
    // Worked out again after the owner was told, since its answer to the first call may have
    // shortened the text. With the head at 2, index 1 means buffer position 3, or the buffer's end
    // if that is nearer.
    uint32_t changed = at();
    if (typed)
        string::insert_char(kept->node(), changed, character->code_point());
    else
        string::remove_char(kept->node(), changed);
    // The second notice goes out only if the first found an owner.
    if (owned) ownership::check(*kept, typed ? Word::inserted : Word::removed, character, int32_t(changed), 1);
    stack::top = saved;
}

// `from` and `to` count characters from the text's head, `to` excluded, and must lie within the
// text.
int text_width(const Cell& text, uint32_t from, uint32_t to) {
    int width = 0;
    for (uint32_t i = from; i < to; i++) width += char_width_q(string::rs_abs_at(text, text.head() + i));
    return width;
}

// Brings the field's cursor record in step with its text, the cursor kept inside it.
void measure_field(Widget& w, const Cell& text) {
    uint32_t length = series::rs_length_q(text);
    // The index is cut back first because the column is measured up to it. It counts characters
    // while column and width count cells: a double-width character and then "ab", with the index
    // at 2, give column 3 and width 4.
    w.field.index = std::min(w.field.index, length);
    w.field.column = text_width(text, 0, w.field.index);
    w.field.width = text_width(text, 0, length);
}

// A key is first turned into a new cursor index and at most one edit; then the text is edited, the
// cursor set and change sent. Calls that reach the face are followed by a fresh lookup, and a
// widget gone by then ends the event as used.
bool field_event(WidgetId id, int type, const EventData& event) {
    Widget* w = widget(id);
    if (!w) return false;
    Cell face = w->face;
    if (type == int(EventType::click)) {
        Cell text = field_text(face);
        if (!(w = widget(id))) return true;
        uint32_t length = series::rs_length_q(text);
        uint32_t index = 0;
        // Stops at the character whose right edge lies beyond the click, so the cursor goes before
        // the character clicked. In "abc" a click at x 1 gives index 1; one past the text gives 3.
        for (int column = 0; index < length; index++) {
            column += char_width_q(string::rs_abs_at(text, text.head() + index));
            if (column > event.x) break;
        }
        w->field.index = index;
        measure_field(*w, text);
        redraw(id);
        return true;
    }
    if (type != int(EventType::key)) return false;
    int32_t key = event.key;
    bool named = event.flags & kNamedKey;
    if (!named && (key == 0 || key == 9 || key == 13)) return false;  // the script's handlers take them
    Cell text = field_text(face);
    if (!(w = widget(id))) return true;
    uint32_t length = series::rs_length_q(text);
    uint32_t index = w->field.index;
    std::optional<uint32_t> removed;  // the index of the character removed
    Cell typed = none::value;
    // The control characters 2 and 6 (Ctrl-B and Ctrl-F) move the cursor like the left and right
    // arrows.
    if ((named && key == kKeyLeft) || (!named && key == 2)) {
        if (index > 0) index--;
    } else if ((named && key == kKeyRight) || (!named && key == 6)) {
        if (index < length) index++;
    } else if (named && key == kKeyHome) {
        index = 0;
    } else if (named && key == kKeyEnd) {
        index = length;
    } else if (!named && (key == 8 || key == 127)) {
        // Nothing to remove before the first character, yet the key counts as used.
        if (index == 0) return true;
        // Removes the character before the cursor and leaves the cursor in its place: from index
        // 3, character 2 goes and the cursor ends at 2.
        removed = --index;
    } else if (named && key == kKeyDelete) {
        if (index == length) return true;
        // Removes the character after the cursor, whose index does not change.
        removed = index;
    } else if (named || key < 32) {
        return !named;  // other control characters are swallowed; other named keys go on
    } else {
        // the field does not scroll: its text keeps within its width
        if (w->field.width + char_width_q(uint32_t(key)) > w->width()) return true;
        // The index is already the one after the insertion, so the edit below goes in at `index -
        // 1`: with the cursor at 2 it becomes 3 and the character goes in at 2.
        char_::make_at(&typed, uint32_t(key));
        index++;
    }
    // A mere cursor movement skips the edit and the change event.
    bool edited = removed || typed.is(Type::Char);
    // The face redraws the field as its text changes, before and after: the cursor moves once the
    // text is what it counts in.
    if (edited) edit_field_text(text, removed ? *removed : index - 1, removed ? nullptr : &typed);
    if (!(w = widget(id))) return true;
    w->field.index = index;
    // Read from the face again, because a handler may have put another string there; measure_field
    // then keeps the index within it.
    if (Cell now = facet(face, GuiWord::text); now.is(Type::String)) measure_field(*w, now);
    redraw(id);
    // the face's handlers hear of the change: on-change, and the field's data loaded from its text
    if (edited) dispatch_event(id, EventType::change, EventData{});
    return true;
}

// ---- text-lists

uint32_t list_length(const Cell& face) {
    // Data of another type counts as a list without rows.
    Cell data = facet(face, GuiWord::data);
    return data.is(Type::Block) || data.is(Type::Hash) || data.is(Type::Map) ? series::rs_length_q(data) : 0;
}

// The rows shown start where the selected line shows (the first line without a selection) and run not
// past the end of the data: a list whose data was replaced or cut, or whose selection was set, while it
// was scrolled would show rows of nothing, or none of them its selection.
void keep_selection_shown(Widget& w) {
    int32_t count = int32_t(list_length(w.face));
    // With `visible` and `line` at least 1, the lower bound of the clamp below cannot pass the
    // upper one, as std::clamp requires, even for an empty list.
    int32_t visible = std::max(w.height(), 1);
    Cell selected = facet(w.face, GuiWord::selected);
    int32_t line = selected.is(Type::Integer) ? std::clamp(integer::get(selected), 1, std::max(count, 1)) : 1;
    w.first_line = std::clamp(w.first_line, std::max(line - visible, 0), line - 1);
    w.first_line = std::min(w.first_line, std::max(count - visible, 0));
}

void update_text_list(WidgetId id) {
    // The rows are settled before the callback makes the look that shows them.
    if (Widget* w = widget(id)) keep_selection_shown(*w);
    make_look(Callback::make_text_list_ui, id);
}

// Selects line `line` (from 1): select goes to the face (picked: the line), and change unless select
// was stopped.
void select_line(WidgetId id, int32_t line, int32_t old) {
    Widget* w = widget(id);
    // Choosing the line already selected sends no events.
    if (!w || line == old) return;
    Cell face = w->face;
    EventData select;
    integer::make_at(&select.picked, line);
    // select goes out before the facet changes, with the new line in `picked`. Stopping it holds
    // back just the change event; the line is still selected.
    bool stopped = dispatch_event(id, EventType::select, select);
    w = widget(id);
    if (!w) return;
    Cell selected = facet(face, GuiWord::selected);
    // If a handler has set `selected` itself, it no longer equals `old` and the handler's choice
    // stands.
    if (selected.is(Type::Integer) && integer::get(selected) == old) {
        Cell value;
        set_facet_quiet(face, GuiWord::selected, *integer::make_at(&value, line));
        update_text_list(id);
    }
    redraw(id);
    if (!stopped) dispatch_event(id, EventType::change, EventData{});
}

bool text_list_event(WidgetId id, int type, const EventData& event) {
    Widget* w = widget(id);
    if (!w) return false;
    Cell face = w->face;
    int32_t count = int32_t(list_length(face));
    Cell selected = facet(face, GuiWord::selected);
    int32_t old = selected.is(Type::Integer) ? integer::get(selected) : 0;
    int32_t line = old;
    // the rows shown follow the selection as its look is made anew (keep_selection_shown)
    if (type == int(EventType::click)) {
        line = std::min(w->first_line + event.y + 1, count);
        if (!selected.is(Type::Integer)) {
            Cell value;
            // Stores `old` so that the comparison in select_line finds it there and lets the new
            // line be set.
            set_facet_quiet(face, GuiWord::selected, *integer::make_at(&value, old));
        }
    } else if (type == int(EventType::key) && (event.flags & kNamedKey) && event.key == kKeyUp) {
        line = std::max(old - 1, 1);
    } else if (type == int(EventType::key) && (event.flags & kNamedKey) && event.key == kKeyDown) {
        line = std::min(old + 1, count);
    } else {
        return false;
    }
    if (line < 1) return true;
    select_line(id, line, old);
    return true;
}

// Redraws a widget whose look depends on the focus.
bool redraw_on_focus(WidgetId id, int type, const EventData&) {
    if (type == int(EventType::focus) || type == int(EventType::unfocus)) redraw(id);
    // False even after a redraw, so that the `||` in the callers goes on to the widget's own
    // handler.
    return false;
}

bool check_events(WidgetId id, int type, const EventData& event) {
    return redraw_on_focus(id, type, event) || check_event(id, type, event);
}
bool radio_events(WidgetId id, int type, const EventData& event) {
    return redraw_on_focus(id, type, event) || radio_event(id, type, event);
}
bool text_list_events(WidgetId id, int type, const EventData& event) {
    if (type == int(EventType::focus)) update_text_list(id);  // the selection shows once it has the focus
    return redraw_on_focus(id, type, event) || text_list_event(id, type, event);
}

struct KindRow {
    GuiWord type;
    WidgetKind kind;
};

constexpr uint32_t kFaceText = kTextEscapes;
constexpr uint32_t kOwnText = kTextEscapes | kNoFaceText;

// Each row ends with the event handler, the function that remakes the look, and the renderer. The
// update function may be null, and its callers test for that; the handler may not, since
// tell_focus calls it untested, hence no_events. Widgets point at these rows and kind_q compares
// the addresses, so a type needs a single row.
const KindRow kKinds[] = {
    {GuiWord::window, {0, 0, 0, no_events, nullptr, render_nothing}},
    {GuiWord::base, {kFaceText, kFaceText, 0, no_events, nullptr, render_base}},
    {GuiWord::field, {kFaceText, kFaceText, 0, field_event, nullptr, render_field}},
    {GuiWord::button, {kFaceText, kFaceText | kReverse, 0, button_event, nullptr, render_face_widget}},
    {GuiWord::check, {kOwnText, kOwnText | kReverse, 0, check_events, update_check, render_face_widget}},
    {GuiWord::radio, {kOwnText, kOwnText | kReverse, 0, radio_events, update_radio, render_face_widget}},
    {GuiWord::progress, {0, 0, 0, no_events, update_progress, render_face_widget}},
    {GuiWord::text_list, {kFaceText, kFaceText, 0, text_list_events, update_text_list, render_face_widget}},
    {GuiWord::group_box, {kNoFaceText, kNoFaceText, 1, no_events, nullptr, render_group_box}},
    {GuiWord::rich_text, {kFaceText, kFaceText, 0, no_events, update_rich_text, render_face_widget}},
};
// For a type without a row. kind_q answers false for such a widget whatever type is asked for.
const WidgetKind kDefaultKind = {kFaceText, kFaceText, 0, no_events, nullptr, render_face_widget};

const WidgetKind* kind_of_face(const Cell& face) {
    uint32_t type = face_type(face);
    for (const KindRow& row : kKinds)
        if (type && same_word_q(type, id(row.type))) return &row.kind;
    return &kDefaultKind;
}

// Goes by the row chosen when the widget was made, not by the face's type as it is now.
bool kind_q(const Widget& w, GuiWord type) {
    for (const KindRow& row : kKinds)
        if (row.type == type) return w.kind == &row.kind;
    return false;
}

// ---- windows and focus

WindowRecord* record_of(WidgetId window) {
    // Null for a dead id or a widget that is no window, so callers need no check of their own
    // beforehand. The pointer leads into the slot table and lasts no longer than a Widget pointer.
    Widget* w = widget(window);
    return w && kind_q(*w, GuiWord::window) ? &w->window : nullptr;
}

// The content box is left, top, right, bottom, and it can only widen: a right edge of 40 becomes
// 50 with a child that ends at 50, and stays 40 with one that ends at 30.
void grow_content(WidgetId window, const Widget& child) {
    WindowRecord* record = record_of(window);
    if (!record) return;
    record->content[0] = std::min(record->content[0], child.left);
    record->content[1] = std::min(record->content[1], child.top);
    record->content[2] = std::max(record->content[2], child.right);
    record->content[3] = std::max(record->content[3], child.bottom);
}

// A font or para lists the faces that use it in its parent block. The entry is found by its object
// context, so an equal but separate face is left alone, and one entry at most is taken out.
void remove_from_parent_block(const Cell& sub, const Cell& face) {
    Cell parents = facet(sub, GuiWord::parent);
    if (!parents.is(Type::Block)) return;
    for (uint32_t i = parents.head(); i < series::rs_buffer_length_q(parents); i++) {
        Cell entry = *block::rs_abs_at(parents, i);
        if (entry.is(Type::Object) && entry.context() == face.context()) {
            series::resize_range(parents.node(), i, 1, 0);
            return;
        }
    }
}

// Frees the widget of a face and those of its pane, depth first.
void destroy_tree(const Cell face) {
    // The face is taken by value because it may be the copy inside the widget freed below. The
    // pane is walked even if this face has no widget, and children go first, while their parent's
    // id still resolves.
    Cell pane = facet(face, GuiWord::pane);
    if (pane.is(Type::Block)) {
        for (uint32_t i = pane.head(); i < series::rs_buffer_length_q(pane); i++) {
            Cell child = *block::rs_abs_at(pane, i);
            if (child.is(Type::Object)) destroy_tree(child);
        }
    }
    WidgetId id = face_handle(face);
    if (!widget(id)) return;
    remove_timer(id);
    remove_from_parent_block(facet(face, GuiWord::font), face);
    remove_from_parent_block(facet(face, GuiWord::para), face);
    drop_widget(id);
    // Without a state the face no longer leads to a widget, and face_handle answers that it has
    // none.
    set_facet_quiet(face, GuiWord::state, none::value);
}

void start_timer(WidgetId id) {
    Widget* w = widget(id);
    if (!w) return;
    Cell rate = facet(w->face, GuiWord::rate);
    // The old timer goes first, so a new rate replaces it and a rate of none just stops it.
    remove_timer(id);
    if (!rate.is(Type::None)) add_timer(id, rate_millis(rate));
}

void read_rect(Widget& w, const Cell& face, bool window) {
    Cell offset = facet(face, GuiWord::offset);
    Cell size = facet(face, GuiWord::size);
    if (size.is(Type::Pair)) w.flags |= kSizeIsPair;
    // A window starts at (0, 0) whatever its offset. Right and bottom are excluded: offset 3x2
    // with size 10x4 gives right 13 and bottom 6.
    w.left = window ? 0 : coordinate(offset, 0);
    w.top = window ? 0 : coordinate(offset, 1);
    w.right = w.left + coordinate(size, 0);
    w.bottom = w.top + coordinate(size, 1);
}

}  // namespace

// ---- handles

Widget* widget(WidgetId id) {
    // Low bits of 0 wrap round to a huge index, which the size test turns away. The generation
    // test turns away the id of a widget whose slot has been freed or reused. Use the pointer only
    // until the next call that may make or free widgets.
    uint32_t index = (id & kIndexMask) - 1;
    if (id == kNoWidget || index >= slots.size()) return nullptr;
    Widget& w = slots[index];
    return w.live && (w.generation & kGenerationMask) == id >> kIndexBits ? &w : nullptr;
}

WidgetId face_handle(const Cell& face) {
    // Comes first because a face still being made has no handle in its state yet.
    if (Widget* w = widget(being_made); w && face.is(Type::Object) && w->face.context() == face.context())
        return being_made;
    Cell state = facet(face, GuiWord::state);
    if (!state.is(Type::Block) || series::rs_length_q(state) < 1) return kNoWidget;
    Cell handle = *block::rs_abs_at(state, state.head());
    if (!handle.is(Type::Handle) || handle.handle_class() != uint32_t(HandleClass::window)) return kNoWidget;
    WidgetId id = handle.handle_value();
    Widget* w = widget(id);
    // The widget must belong to this very face: another face that carries the same state block
    // gets no handle from it.
    return w && w->face.context() == face.context() ? id : kNoWidget;
}

Cell* make_handle(Cell* cell, WidgetId id) { return handle::make_at(cell, int32_t(id), HandleClass::window); }

WidgetId window_of(WidgetId id) {
    // The step limit ends the walk even if the parents form a ring. A freed parent gives no
    // window.
    for (int depth = 0; depth < 1000; depth++) {
        Widget* w = widget(id);
        if (!w) return kNoWidget;
        if (kind_q(*w, GuiWord::window)) return id;
        id = w->parent;
    }
    return kNoWidget;
}

const std::vector<WidgetId>& windows() { return window_list; }
WidgetId active_window() { return active; }

WidgetId focused_widget() {
    WindowRecord* record = record_of(active);
    // The record may still hold the id of a widget freed since, so it is checked before it is
    // given out.
    return record && widget(record->focused) ? record->focused : kNoWidget;
}

WidgetId caret_target(WidgetId host) {
    Widget* w = widget(host);
    return w && (w->flags & kCaretHost) ? face_handle(w->caret_face) : kNoWidget;
}

// ---- focus

bool has_focus_q(WidgetId id) {
    Widget* w = widget(id);
    return w && (w->flags & kHasFocus);
}

namespace {

// The script hears of a focus change, and then the widget itself: a text-list shows its selection.
void tell_focus(WidgetId id, EventType type) {
    dispatch_event(id, type, EventData{});
    // Looked up after the dispatch, in which a handler may have freed the widget.
    if (Widget* w = widget(id)) w->kind->on_event(id, int(type), EventData{});
}

}  // namespace

void set_focus(WidgetId id) {
    WidgetId window = window_of(id);
    WindowRecord* record = record_of(window);
    if (!record || record->focused == id) return;
    WidgetId old = record->focused;
    // Recorded before any event goes out: handlers that ask see the new focus, and a nested call
    // for the same widget returns at once. The record is not touched after the events, which may
    // have moved it.
    record->focused = id;
    if (Widget* w = widget(old)) {
        w->flags &= ~kHasFocus;
        tell_focus(old, EventType::unfocus);
    }
    if (Widget* w = widget(id)) {
        w->flags |= kHasFocus;
        tell_focus(id, EventType::focus);
    }
    redraw(id);
}

void set_widget_ui(WidgetId id, const Cell& string) {
    if (Widget* w = widget(id)) w->ui = string.is(Type::String) ? string : none::value;
}

void redraw(WidgetId id) {
    // Just marks the screen; the drawing comes later. The first test is needed when no window is
    // active: a widget without a window would otherwise match.
    if (window_of(id) != kNoWidget && window_of(id) == active) screen().dirty = true;
}

// ---- making, updating, destroying

WidgetId make_view(const Cell& face, WidgetId parent) {
    // Fills the slot from the face first and then does what can run other code: focus, timer and
    // look. `w` refers into the slot table, so the later steps use a copy or look the id up again.
    uint32_t face_flags = get_flags(face);
    bool window = face_type_q(face, GuiWord::window);
    WidgetId id = new_widget();
    // A widget whose making raised (a rate that is no rate, an error in a helper) is freed again.
    struct BeingMade {
        // Restores the widget that was being made before, so calls may nest, and drops this one if
        // an exception leaves the function before `made` is set.
        WidgetId id, outer;
        bool made = false;
        ~BeingMade() {
            being_made = outer;
            if (!made && widget(id)) drop_widget(id);
        }
    } making{id, being_made};
    being_made = id;
    Widget& w = *widget(id);
    w.face = face;
    w.kind = kind_of_face(face);
    w.flags = flags_from_face(face_flags);
    // A value other than true counts as hidden, and below as disabled; none does too.
    if (!true_q(facet(face, GuiWord::visible_q))) w.flags |= kWidgetHidden;
    if (!true_q(facet(face, GuiWord::enabled_q))) w.flags |= kWidgetDisabled;
    read_rect(w, face, window);
    w.parent = widget(parent) ? parent : kNoWidget;
    if (kind_q(w, GuiWord::field)) {
        // A field is one row high whatever its size facet says, and its cursor starts after the
        // last character.
        w.bottom = w.top + 1;
        w.flags |= kShowsCursor;
        Cell text = facet(face, GuiWord::text);
        if (text.is(Type::String)) {
            w.field.index = series::rs_length_q(text);
            measure_field(w, text);
        }
    }
    if (kind_q(w, GuiWord::base)) {
        Cell target = option(face, GuiWord::caret);
        if (target.is(Type::Object)) {
            w.flags |= kCaretHost;
            w.caret_face = target;
            // The target is marked only if its widget already exists.
            if (Widget* shown = widget(face_handle(target))) shown->flags |= kShowsCursor;
        }
    }
    if (window) {
        window_list.push_back(id);
        last_window = id;
        if (w.flags & kFullscreenWindow) screen().fullscreen = true;
        // The content box starts out as large as the window and grows with each child added.
        w.window.content[2] = w.right;
        w.window.content[3] = w.bottom;
    }
    WidgetId window_id = window_of(id);
    if (parent && !window) {
        // A copy, because set_focus below runs handlers that may move or free the slot.
        Widget child = *widget(id);
        grow_content(window_id, child);
        if (WindowRecord* record = record_of(window_id)) {
            if (child.flags & kShowsCursor) record->cursor_widgets++;
            // The first child that is focusable, visible and enabled gets the focus, as long as
            // the window has no live focused widget.
            if (!widget(record->focused) && (child.flags & kFocusable) &&
                !(child.flags & (kWidgetHidden | kWidgetDisabled)))
                set_focus(id);
        }
    }
    start_timer(id);
    // The look is made last, when the other fields are set.
    if (Widget* made = widget(id); made && made->kind->update) made->kind->update(id);
    making.made = true;
    return id;
}

void update_view(const Cell& face) {
    WidgetId id = face_handle(face);
    if (!widget(id)) return;
    Cell state = facet(face, GuiWord::state);
    // The second item of the state is a mask of the facets changed since the last update; if it is
    // no integer, no facet counts as changed.
    Cell bits_cell = series::rs_length_q(state) >= 2 ? *block::rs_abs_at(state, state.head() + 1) : none::value;
    uint32_t bits = bits_cell.is(Type::Integer) ? uint32_t(integer::get(bits_cell)) : 0;
    bool window = face_type_q(face, GuiWord::window);
    if (bits & changed_bit(GuiWord::rate)) start_timer(id);
    Widget* w = widget(id);
    if (!w) return;
    if (bits & changed_bit(GuiWord::offset) && !window) {
        Cell offset = facet(face, GuiWord::offset);
        // Moving keeps the size: left 3 and right 13 with a new x of 5 give 5 and 15. The offset
        // comes before the size, which is measured from the new left and top.
        float width = w->right - w->left, height = w->bottom - w->top;
        w->left = coordinate(offset, 0);
        w->top = coordinate(offset, 1);
        w->right = w->left + width;
        w->bottom = w->top + height;
    }
    if (bits & changed_bit(GuiWord::size)) {
        Cell size = facet(face, GuiWord::size);
        w->right = w->left + coordinate(size, 0);
        w->bottom = kind_q(*w, GuiWord::field) ? w->top + 1 : w->top + coordinate(size, 1);
        // The buffer belongs to the active window; another one gets its size in show_window.
        if (window && id == active) size_screen_buffer(w->width(), w->height());
    }
    if ((bits & changed_bit(GuiWord::selected)) && window) {
        Cell selected = facet(face, GuiWord::selected);
        // A window's `selected` names the face with the focus. A value that is no object gives the
        // focus to the window itself.
        WidgetId target = selected.is(Type::Object) ? face_handle(selected) : id;
        if (widget(target)) set_focus(target);
    }
    // Looked up again, since the focus handlers may have freed the widget.
    w = widget(id);
    if (!w) return;
    if (bits & changed_bit(GuiWord::enabled_q)) {
        w->flags &= ~kWidgetDisabled;
        if (!true_q(facet(face, GuiWord::enabled_q))) w->flags |= kWidgetDisabled;
    }
    if (bits & changed_bit(GuiWord::visible_q)) {
        w->flags &= ~kWidgetHidden;
        if (!true_q(facet(face, GuiWord::visible_q))) w->flags |= kWidgetHidden;
    }
    if (bits & changed_bit(GuiWord::flags)) {
        uint32_t face_flags = get_flags(face);
        w = widget(id);
        // The focusable and fullscreen flags stay as they were when the widget was made.
        w->flags &= ~(kAllOverEvents | kMaskedText);
        w->flags |= flags_from_face(face_flags) & (kAllOverEvents | kMaskedText);
    }
    // Done whatever the mask says, so that the cursor record fits the text at the end of each
    // update.
    if (kind_q(*widget(id), GuiWord::field)) {
        Cell text = facet(face, GuiWord::text);
        if (text.is(Type::String)) measure_field(*widget(id), text);
    }
    if (auto update = widget(id)->kind->update) {
        // The auto-sync field is false while the look is made. The destructor puts the old value
        // back, also when the update throws, and asks for the field again instead of keeping the
        // first pointer.
        BufPtr<Cell> auto_sync = field(Field::auto_sync_q);
        Cell saved = auto_sync ? *auto_sync : none::value;
        struct Restore {
            Cell saved;
            ~Restore() {
                if (BufPtr<Cell> cell = field(Field::auto_sync_q)) *cell = saved;
            }
        } restore{saved};
        if (auto_sync) *auto_sync = logic::false_value;
        update(id);
    }
    redraw(id);
    // Cleared at the end, along with bits that the update itself may have set.
    if (series::rs_length_q(state) >= 2) {
        Cell zero;
        block::rs_store(state, state.head() + 1, *integer::make_at(&zero, 0));
    }
}

void update_facet(const Cell& owner, const Cell& word, const Cell&, const Cell& action, const Cell*, int32_t index,
                  int32_t part) {
    WidgetId id = face_handle(owner);
    Widget* w = widget(id);
    if (!w) return;
    if (word_is_q(word, GuiWord::data) && kind_q(*w, GuiWord::text_list) && action.is(Type::Word)) {
        // A change above the first row shown scrolls up to it: with first_line 5, a change at
        // index 2 gives 2. One that covers the whole list goes back to the top.
        // keep_selection_shown, run by the update below, has the last word.
        if (index < w->first_line) w->first_line = index;
        if (index == 0 && part >= int32_t(list_length(owner))) w->first_line = 0;
    }
    if ((face_type_q(owner, GuiWord::drop_list) || face_type_q(owner, GuiWord::drop_down)) && part == 0) return;
    update_view(owner);
}

void destroy_view(const Cell& face_given, bool) {
    Cell face = face_given;  // it may be a widget's own copy, which goes with the widget
    WidgetId id = face_handle(face);
    // What is needed from the widget and the state is read now, as destroy_tree frees the one and
    // sets the other to none.
    bool window = widget(id) && kind_q(*widget(id), GuiWord::window);
    Cell state = facet(face, GuiWord::state);
    bool owns_loop = window && series::rs_length_q(state) >= 4 && true_q(*block::rs_abs_at(state, state.head() + 3));
    destroy_tree(face);
    // Dropping the active window has cleared `active`; the window made last takes its place.
    if (window && !widget(active) && !window_list.empty()) show_window(window_list.back());
    // Only a window that a blocking loop runs for ends that loop: a face removed from a panel does not.
    if (owns_loop) post_quit_msg();
    if (window_list.empty()) {
        show_cursor();
        screen().cursor_x = screen().cursor_y = -1;
    } else {
        screen().dirty = true;
    }
}

void show_window(WidgetId id) {
    if (!record_of(id)) return;
    // Set first, because redraw and focused_widget go by it. Showing a window sends no focus
    // events: its focused widget just has its flag set again.
    active = id;
    Widget& w = *widget(id);
    if (w.flags & kFullscreenWindow) screen().fullscreen = true;
    WindowRecord* record = record_of(id);
    if (Widget* focused = widget(record->focused)) focused->flags |= kHasFocus;
    // A window without widgets that show a cursor hides it, but an escape is written only while
    // the terminal is in the views' modes.
    if (record->cursor_widgets == 0 && screen().in_screen) hide_cursor();
    forget_pointer();
    size_screen_buffer(w.width(), w.height());
    screen().dirty = true;
}

void release_all() {
    // Frees the slots directly, without clearing the faces' states or telling handlers, which is
    // why the list, the pointer and the timers are cleared as a whole below. The slots keep their
    // new generations, so handles left in faces no longer resolve.
    for (uint32_t i = 0; i < slots.size(); i++)
        if (slots[i].live) free_widget(id_of(i));
    window_list.clear();
    active = last_window = kNoWidget;
    forget_pointer();
    clear_timers();
}

}  // namespace oka::gui
