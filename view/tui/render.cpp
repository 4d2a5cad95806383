/*
 * Rebuilds the whole frame from the active window's widget tree whenever the screen is dirty, then
 * writes it to the terminal if there is one. refresh_screen clears the buffer and starts
 * render_tree, which calls the render function of each visible widget's kind and goes down into
 * the face's pane with an ever narrower clip. Most of those functions end in render_face, which
 * paints one face in layers. The cursor travels through the shared screen state: refresh_screen
 * resets it, and the widget that has the focus may place it while it is drawn.
 */
#include "view/tui/render.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/series.h"
#include "runtime/image_store.h"
#include "view/tui/draw.h"
#include "view/tui/faces.h"
#include "view/tui/rich_text.h"
#include "view/tui/text.h"

namespace oka::gui {

namespace {

constexpr uint32_t kLowerHalfBlock = 0x2584;
constexpr uint32_t kUpperHalfBlock = 0x2580;

Rect intersect(const Rect& a, const Rect& b) {
    // Right and bottom are exclusive. Rectangles that do not overlap give an inverted result
    // (columns 0 to 5 and 8 to 10 give left 8, right 5), over which the loops here run zero times.
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// A face colour as a colour value: the default for none.
uint32_t colour_of(const Cell& value) {
    uint32_t colour;
    return colour_word(value, colour) ? rgb_to_xterm256(colour) : 0;
}

uint32_t font_colour(const Cell& face) {
    Cell font = facet(face, GuiWord::font);
    return font.is(Type::Object) ? colour_of(facet(font, GuiWord::color)) : 0;
}

bool non_empty_string_q(const Cell& value) { return value.is(Type::String) && series::rs_length_q(value) > 0; }

// Draws the widget, then the widgets of its face's pane within its clip, inside its border.
void render_tree(WidgetId id, int x, int y, const Rect& within) {
    Widget* w = widget(id);
    // Returning here leaves out the whole subtree, so the children of a hidden widget need no flag
    // of their own.
    if (!w || (w->flags & kWidgetHidden)) return;
    Rect clip = clip_rect(x, y, *w, within);
    int border = w->kind->border;
    // With x 2, width 10 and border 1, children may draw in columns 3 to 10 (right is 11,
    // exclusive).
    Rect inside = intersect(clip, {x + border, y + border, x + w->width() - border, y + w->height() - border});
    // Copied before the kind's render, after which w is not used again; the pane is then read from
    // the face.
    Cell face = w->face;
    w->kind->render(x, y, id, clip);
    if (inside.empty()) return;
    Cell pane = facet(face, GuiWord::pane);
    if (!pane.is(Type::Block)) return;
    for (uint32_t i = pane.head(); i < series::rs_buffer_length_q(pane); i++) {
        WidgetId child = face_handle(*block::rs_abs_at(pane, i));
        Widget* c = widget(child);
        // Children are placed from the parent's outer corner, not from inside its border; the
        // border only clips them. Later items of the pane are drawn over earlier ones.
        if (c) render_tree(child, x + int(c->left), y + int(c->top), inside);
    }
}

// The cell at (column, row) of an image scaled to `width` x 2 `height` pixels: it shows two pixels,
// the upper as its background and the lower as the foreground of a lower half block.
ScreenCell image_cell(const os_image::Record& image, int width, int height, int column, int row) {
    auto pixel = [&](int px, int py) {
        // Takes the nearest pixel at or before the scaled position: an image 8 pixels wide drawn 4
        // cells wide shows pixel 2 in column 1. The product is 64-bit so that it cannot overflow,
        // and since px is below width, sx stays inside the image.
        uint32_t sx = uint32_t(int64_t(px) * image.width / width);
        uint32_t sy = uint32_t(int64_t(py) * image.height / (2 * int64_t(height)));
        return image.pixels[size_t(sy) * image.width + sx];
    };
    uint32_t upper = pixel(column, 2 * row), lower = pixel(column, 2 * row + 1);
    // Only an alpha of 0 counts as transparent; a partly transparent pixel is drawn.
    bool upper_shows = upper >> 24 != 0, lower_shows = lower >> 24 != 0;
    if (!upper_shows && !lower_shows) return {' ', 0, 0, 0};
    // A lone visible pixel is drawn as the foreground of its own half, so the other half keeps the
    // default background.
    if (!lower_shows) return {kUpperHalfBlock, 0, pixel_colour(upper), 0};
    if (!upper_shows) return {kLowerHalfBlock, 0, pixel_colour(lower), 0};
    return {kLowerHalfBlock, pixel_colour(upper), pixel_colour(lower), 0};
}

// Draws the face's image scaled to the face, the cells within the clip only; an image without pixels
// draws nothing.
void draw_image(const Widget& w, int x, int y, const Rect& clip) {
    Cell image = facet(w.face, GuiWord::image);
    if (!image.is(Type::Image) || image::pixel_count(image) == 0) return;
    const os_image::Record& record = os_image::record(image::pixels_of(image));
    if (record.width == 0 || record.height == 0) return;
    // Only the loop bounds are clipped; image_cell still gets positions counted from the face's
    // corner, so a partly hidden image keeps its scale and place.
    Rect shown = intersect(clip, {x, y, x + w.width(), y + w.height()});
    std::vector<ScreenCell> cells;
    for (int row = shown.top; row < shown.bottom; row++) {
        cells.clear();
        for (int column = shown.left; column < shown.right; column++)
            cells.push_back(image_cell(record, w.width(), w.height(), column - x, row - y));
        draw_text(styled_run_of(cells.data(), uint32_t(cells.size())), shown.left, row, clip, {});
    }
}

}  // namespace

Rect clip_rect(int x, int y, const Widget& w, const Rect& within) {
    return intersect({x, y, x + w.width(), y + w.height()}, intersect(within, screen_rect()));
}

void render_face(int x, int y, WidgetId id, uint32_t text_flags, const Rect& clip) {
    Widget* w = widget(id);
    if (!w || clip.empty()) return;
    Cell face = w->face;
    TextAttributes attributes = {text_flags, para_flags(face), font_colour(face),
                                 colour_of(facet(face, GuiWord::color))};
    if (w->flags & kMaskedText) attributes.text_flags |= kMasked;
    // The layers go from back to front: background, image, the widget's own ui text, the face's
    // text, then its draw commands.
    fill_rect(clip, attributes.bg);
    draw_image(*w, x, y, clip);
    if (w->ui.is(Type::String)) draw_text(text_run_of(w->ui), x, y, clip, attributes);
    if (!(text_flags & kNoFaceText)) {
        Cell text = facet(face, GuiWord::text);
        TextRun run;
        // Styled cells win over the text facet, and the hint shows, dimmed, only when the text is
        // empty or no string. With none of them the run stays empty.
        if (!w->styled_cells.empty()) {
            run = styled_run_of(w->styled_cells.data(), uint32_t(w->styled_cells.size()));
        } else if (non_empty_string_q(text)) {
            run = text_run_of(text);
        } else if (Cell hint = option(face, GuiWord::hint); hint.is(Type::String)) {
            run = text_run_of(hint);
            attributes.text_flags |= kDim;
        }
        int wrap_width = (attributes.para_flags & kWrap) ? w->width() : -1;
        Offset at = align_text(measure_text(run, wrap_width), w->width(), w->height(), attributes.para_flags);
        draw_text(run, x + at.x, y + at.y, clip, attributes);
    }
    // Takes the text_flags passed in, not those in attributes, so masking and the hint's dimming
    // do not reach the draw commands.
    draw::Target target = {x, y, clip, text_flags, attributes.bg, {}};
    draw::do_draw(target, facet(face, GuiWord::draw));
}

// For a kind with no picture of its own: render_tree calls render without a null check, and still
// draws the pane afterwards.
void render_nothing(int, int, WidgetId, const Rect&) {}

void render_face_widget(int x, int y, WidgetId id, const Rect& clip) {
    Widget* w = widget(id);
    if (!w) return;
    render_face(x, y, id, (w->flags & kHasFocus) ? w->kind->focused_text_flags : w->kind->text_flags, clip);
}

void render_field(int x, int y, WidgetId id, const Rect& clip) {
    render_face_widget(x, y, id, clip);
    // Looked up again rather than kept from before the drawing.
    Widget* w = widget(id);
    if (w && (w->flags & kHasFocus) && focused_widget() == id) {
        screen().cursor_x = x + w->field.column;
        screen().cursor_y = y;
    }
}

// A base that places another face's cursor is not drawn: it shows the cursor while that face has the
// focus.
void render_base(int x, int y, WidgetId id, const Rect& clip) {
    Widget* w = widget(id);
    if (!w || !(w->flags & kCaretHost)) {
        render_face_widget(x, y, id, clip);
        return;
    }
    WidgetId target = caret_target(id);
    // Set whether or not the target has the focus; only the cursor's position depends on that.
    if (Widget* shown = widget(target)) shown->flags |= kShowsCursor;
    if (target && target == focused_widget()) {
        screen().cursor_x = x;
        screen().cursor_y = y;
    }
}

void render_group_box(int x, int y, WidgetId id, const Rect& clip) {
    Widget* w = widget(id);
    if (!w) return;
    // The face's text is held back here because it becomes the title on the top edge below.
    render_face(x, y, id, kNoFaceText, clip);
    Cell face = w->face;
    bool round = word_is_q(option(face, GuiWord::border_corners), GuiWord::round);
    uint32_t colour = 0;
    colour_word(option(face, GuiWord::border_color), colour);
    // The type is tested as well because a colour of 0 is also what a black tuple gives.
    uint32_t frame_fg = option(face, GuiWord::border_color).is(Type::Tuple) ? rgb_to_xterm256(colour) : 0;
    uint32_t bg = colour_of(facet(face, GuiWord::color));
    int right = x + w->width() - 1, bottom = y + w->height() - 1;
    auto put = [&](int cx, int cy, uint32_t ch) {
        // put_cell is given no clip, so the frame is clipped here cell by cell.
        if (cx >= clip.left && cx < clip.right && cy >= clip.top && cy < clip.bottom)
            put_cell(cx, cy, {ch, bg, frame_fg, 0});
    };
    for (int cx = x + 1; cx < right; cx++) {
        put(cx, y, 0x2500);
        put(cx, bottom, 0x2500);
    }
    for (int cy = y + 1; cy < bottom; cy++) {
        put(x, cy, 0x2502);
        put(right, cy, 0x2502);
    }
    put(x, y, round ? 0x256D : 0x250C);
    put(right, y, round ? 0x256E : 0x2510);
    put(x, bottom, round ? 0x2570 : 0x2514);
    put(right, bottom, round ? 0x256F : 0x2518);
    Cell title = facet(face, GuiWord::text);
    if (title.is(Type::String)) {
        // Drawn after the edge, so the title replaces the line under it; the bounds keep both
        // corners. A box 10 wide has room for 8 cells.
        Rect line = intersect(clip, {x + 1, y, right, y + 1});
        draw_text(text_run_of(title), x + 1, y, line, {kTextEscapes, 0, font_colour(face), bg});
    }
}

void build_styled_cells(WidgetId id) {
    Widget* w = widget(id);
    if (!w) return;
    std::vector<ScreenCell> cells = draw::rich_text_cells(w->face);
    // The pointer from before the build is not relied on: if the widget is gone by now, the cells
    // are dropped.
    if ((w = widget(id))) w->styled_cells = std::move(cells);
}

void refresh_screen() {
    Screen& s = screen();
    // Moves a view that is not fullscreen up until it fits: height 10 at row 20 of a 24-row
    // console goes to row 14. One taller than the console starts at row 0. This runs even when
    // nothing is dirty.
    if (!s.fullscreen && s.top_row + s.height > s.console_height) s.top_row = std::max(s.console_height - s.height, 0);
    // Outside the screen the dirty flag is left set, so the frame is drawn once the view is back
    // in it.
    if (!s.dirty || !s.in_screen) return;
    WidgetId window = active_window();
    Widget* w = widget(window);
    if (!w) {
        s.dirty = false;
        return;
    }
    size_screen_buffer(w->width(), w->height());
    clear_screen_buffer();
    // A negative position means that no widget has placed the cursor in this frame; without the
    // reset the last frame's cursor would stay.
    s.cursor_x = s.cursor_y = -1;
    render_tree(window, 0, 0, screen_rect());
    // Without a terminal the frame is built all the same (its cells are the view's state) but not written:
    // standard output gets no escape sequence.
    if (!s.terminal) {
        s.dirty = false;
        return;
    }
    // An unwanted cursor is hidden before the frame is written, a wanted one shown only after it.
    if (s.cursor_x < 0) hide_cursor();
    flush_screen();
    if (s.cursor_x >= 0) show_cursor();
}

}  // namespace oka::gui
